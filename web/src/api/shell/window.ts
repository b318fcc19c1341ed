// Operations on the page's own window, loaded on first use.

import { invoke } from './core';

export function hideWindow(): Promise<unknown> {
  return invoke('plugin:window|hide', {});
}

export function closeWindow(): Promise<unknown> {
  return invoke('plugin:window|close', {});
}

export function startDragging(): Promise<unknown> {
  return invoke('plugin:window|start_dragging', {});
}

export function toggleMaximize(): Promise<unknown> {
  return invoke('plugin:window|internal_toggle_maximize', {});
}

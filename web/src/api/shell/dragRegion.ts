// Makes an element the window's drag region: a press anywhere in its subtree moves the window
// and a double click toggles the maximised state, except on clickable elements and inside
// blocks marked with data-no-drag.

import { isDesktopShell } from './globals';
import { loadShellWindow } from './index';

const CLICKABLE =
  'button, a, input, textarea, select, label, [role="button"], [contenteditable], [data-no-drag]';

function excluded(target: EventTarget | null, region: HTMLElement): boolean {
  if (!(target instanceof Element)) return true;
  const hit = target.closest(CLICKABLE);
  return hit !== null && region.contains(hit);
}

function report(err: unknown): void {
  console.debug('[shell] window drag failed', err);
}

/** Installs the handlers; returns the function that removes them. */
export function installDragRegion(region: HTMLElement): () => void {
  const onMouseDown = (ev: MouseEvent) => {
    if (ev.button !== 0 || ev.detail > 1 || !isDesktopShell() || excluded(ev.target, region))
      return;
    loadShellWindow()
      .then((w) => w.startDragging())
      .catch(report);
  };
  const onDoubleClick = (ev: MouseEvent) => {
    if (!isDesktopShell() || excluded(ev.target, region)) return;
    loadShellWindow()
      .then((w) => w.toggleMaximize())
      .catch(report);
  };
  region.addEventListener('mousedown', onMouseDown);
  region.addEventListener('dblclick', onDoubleClick);
  return () => {
    region.removeEventListener('mousedown', onMouseDown);
    region.removeEventListener('dblclick', onDoubleClick);
  };
}

// Makes an element the window's drag region: pressing anywhere in its subtree and moving the
// pointer moves the window, and a double click toggles the maximised state, except on clickable
// elements and inside blocks marked with data-no-drag.
//
// The move starts only once the pointer has gone a few pixels with the button held: handed to
// the window manager at the press, the pointer would be its until the release, and the page
// would never see the second click of a double click.

import { isDesktopShell } from './globals';
import { loadShellWindow } from './index';

const CLICKABLE =
  'button, a, input, textarea, select, label, [role="button"], [contenteditable], [data-no-drag]';

/** How far (CSS pixels) the pointer goes with the button held before the window follows it. */
export const DRAG_THRESHOLD = 4;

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
  const view = region.ownerDocument.defaultView ?? window;
  let pressedAt: { x: number; y: number } | null = null;

  const stopWatching = () => {
    pressedAt = null;
    view.removeEventListener('mousemove', onMouseMove, true);
    view.removeEventListener('mouseup', stopWatching, true);
  };
  const onMouseMove = (ev: MouseEvent) => {
    if (!pressedAt) return;
    if ((ev.buttons & 1) === 0) {
      stopWatching();
      return;
    }
    const moved = Math.hypot(ev.clientX - pressedAt.x, ev.clientY - pressedAt.y);
    if (moved < DRAG_THRESHOLD) return;
    stopWatching();
    loadShellWindow()
      .then((w) => w.startDragging())
      .catch(report);
  };
  const onMouseDown = (ev: MouseEvent) => {
    if (ev.button !== 0 || ev.detail > 1 || !isDesktopShell() || excluded(ev.target, region))
      return;
    stopWatching();
    pressedAt = { x: ev.clientX, y: ev.clientY };
    view.addEventListener('mousemove', onMouseMove, true);
    view.addEventListener('mouseup', stopWatching, true);
  };
  const onDoubleClick = (ev: MouseEvent) => {
    if (!isDesktopShell() || excluded(ev.target, region)) return;
    stopWatching();
    loadShellWindow()
      .then((w) => w.toggleMaximize())
      .catch(report);
  };
  region.addEventListener('mousedown', onMouseDown);
  region.addEventListener('dblclick', onDoubleClick);
  return () => {
    stopWatching();
    region.removeEventListener('mousedown', onMouseDown);
    region.removeEventListener('dblclick', onDoubleClick);
  };
}

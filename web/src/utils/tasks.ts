// When work runs beside the page's own: in a task of its own as soon as the page lets it (no
// timer, which the browser holds back by 4 ms once timers nest), or once the page is idle.

/** Runs `fn` in a task of its own, after the tasks already queued. */
export function nextTask(fn: () => void): void {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => {
    channel.port1.close();
    fn();
  };
  channel.port2.postMessage(null);
}

/** Runs `fn` in the first task after the next frame's paint. */
export function afterNextPaint(fn: () => void): void {
  requestAnimationFrame(() => nextTask(fn));
}

/** Runs `fn` when the page is idle (in a task of its own where it has no idle callback). */
export function whenIdle(fn: () => void): void {
  if (typeof requestIdleCallback === 'function') requestIdleCallback(fn, { timeout: 1000 });
  else nextTask(fn);
}

// The Enter that confirms an input method's composition (choosing the characters of a Chinese
// input method) is not the user's Enter: it must not submit a form or run an Enter handler.
// Browsers mark it on the keydown with `isComposing`, or, where the composition has already
// ended when the key is reported (WebKit), only with the key code 229.

/** Whether the key event belongs to an input method's composition. */
export function isImeEnter(ev: KeyboardEvent): boolean {
  return ev.isComposing || ev.keyCode === 229;
}

/** An Enter handler that runs `action` for the user's own Enter only. */
export function plainEnter(action: (ev: KeyboardEvent) => void): (ev: KeyboardEvent) => void {
  return (ev) => {
    if (!isImeEnter(ev)) action(ev);
  };
}

/**
 * Keeps every form of the page from being submitted by a composing Enter: a composing key in a
 * field marks its form, and a submission of that form within the same task (the browser's
 * implicit submission) is stopped before any handler sees it. Returns the removal.
 */
export function installImeEnterGuard(doc: Document): () => void {
  const held = new WeakSet<HTMLFormElement>();
  const onKeyDown = (ev: KeyboardEvent) => {
    // Chromium names a composing key "Process" whatever it was, so the key name is not asked.
    if (!isImeEnter(ev)) return;
    const target = ev.target;
    const form = target instanceof Element ? target.closest('form') : null;
    if (!form) return;
    held.add(form);
    setTimeout(() => held.delete(form), 0);
  };
  const onSubmit = (ev: Event) => {
    const form = ev.target;
    if (!(form instanceof HTMLFormElement) || !held.has(form)) return;
    held.delete(form);
    ev.preventDefault();
    ev.stopImmediatePropagation();
  };
  doc.addEventListener('keydown', onKeyDown, true);
  doc.addEventListener('submit', onSubmit, true);
  return () => {
    doc.removeEventListener('keydown', onKeyDown, true);
    doc.removeEventListener('submit', onSubmit, true);
  };
}

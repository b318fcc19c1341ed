// The browser asks before it leaves the page (Back, another address, a closed tab) while a screen
// holds text the user typed. In the web shell a page that has gone cannot find its way back to
// the app on its own (only the address the app printed lets a new page in), so what it held
// would stay out of reach. The desktop window never leaves its page, so it asks nothing.

import { isWebShellPage } from '@/api/shell';

const holders = new Set<() => boolean>();
let listening = false;

function onBeforeUnload(event: BeforeUnloadEvent): void {
  if (![...holders].some((holds) => holds())) return;
  event.preventDefault();
  // Older engines ask only when a return value is set.
  event.returnValue = '';
}

/**
 * While `holds()` answers true, leaving the page asks first. Returns the function that stops it.
 */
export function guardTypedText(holds: () => boolean): () => void {
  if (typeof window === 'undefined' || !isWebShellPage()) return () => {};
  holders.add(holds);
  if (!listening) {
    window.addEventListener('beforeunload', onBeforeUnload);
    listening = true;
  }
  return () => {
    holders.delete(holds);
  };
}

/**
 * Whether `value` holds typed text that `blank` (the same form before anything was typed) does
 * not: a string, anywhere in it, that is not blank and differs from the blank form's there.
 */
export function holdsTypedText(value: unknown, blank: unknown): boolean {
  if (typeof value === 'string') return value.trim() !== '' && value !== blank;
  if (value === null || typeof value !== 'object') return false;
  const other =
    blank !== null && typeof blank === 'object' ? (blank as Record<string, unknown>) : {};
  return Object.entries(value as Record<string, unknown>).some(([key, v]) =>
    holdsTypedText(v, other[key]),
  );
}

// The objects through which a page reaches the desktop shell. Both back ends speak the same
// frames (see core.ts); they differ only in how a frame travels:
// - the native web view injects `__TANDREL_INTERNALS__` with a `postMessage` function before
//   the page's own scripts run, and delivers frames by calling its `onmessage`;
// - the web shell prints an address with a ticket in its fragment; the page adopts it at start
//   (adoptWebShellTicket) and opens one WebSocket back to the same host.

export interface ShellInternals {
  /** Native web view: sends one frame (JSON text) to the shell. */
  postMessage?: (frame: string) => void;
  /**
   * Native web view: the window cannot show through (no compositor), so the page fills it with
   * its own colour instead of leaving parts of it clear.
   */
  opaqueWindow?: boolean;
  /** Set by the page: the shell calls it with each frame (JSON text) for this page. */
  onmessage?: ((frame: string) => void) | null;
  /**
   * Web shell: the ticket the page opens its socket with (the printed address's, then the reload
   * ticket the shell handed over); the page proves it holds it and never sends it.
   */
  ticket?: string;
  /** Web shell: the WebSocket address; by default the page's own host at WEB_SHELL_SOCKET_PATH. */
  socketUrl?: string;
}

declare global {
  interface Window {
    __TANDREL_INTERNALS__?: ShellInternals;
    __TANDREL__?: unknown;
  }
}

export const WEB_SHELL_SOCKET_PATH = '/ipc';

/** Whether the page runs inside the desktop shell: one of the two bridge objects is present. */
export function isDesktopShell(): boolean {
  if (typeof window === 'undefined') return false;
  return window.__TANDREL_INTERNALS__ !== undefined || window.__TANDREL__ !== undefined;
}

// Where a tab keeps its ticket, so that a reload of the tab still connects.
const TICKET_KEY = 'tandrel:web-shell-ticket';

function keptTicket(win: Window): string | null {
  try {
    return win.sessionStorage.getItem(TICKET_KEY);
  } catch {
    return null;
  }
}

/** Keeps the ticket for a reload of the tab, in place of the one kept before. */
export function keepTicket(win: Window, ticket: string): void {
  try {
    win.sessionStorage.setItem(TICKET_KEY, ticket);
  } catch {
    // A tab without storage connects once; a reload then needs the newest printed address.
  }
}

/**
 * The ticket in the page address (`#ticket=...`), taken out of the address in place; null when
 * the address has none.
 */
export function takeAddressTicket(win: Window): string | null {
  const fragment = new URLSearchParams(win.location.hash.replace(/^#/, ''));
  const given = fragment.get('ticket');
  if (!given) return null;
  fragment.delete('ticket');
  const rest = fragment.toString();
  const { pathname, search } = win.location;
  win.history.replaceState(win.history.state, '', `${pathname}${search}${rest ? `#${rest}` : ''}`);
  return given;
}

/**
 * Takes the web shell's ticket from the page address (`#ticket=...`) when no bridge was
 * injected, else the one this tab kept from an earlier load. Returns whether a ticket was
 * adopted. The fragment never reaches the server in a request, and the page never sends the
 * ticket (it proves it holds it, see core.ts). The browser's history and saved sessions keep the
 * address as it was opened, but a ticket opens one page only: the one there is spent.
 */
export function adoptWebShellTicket(win: Window): boolean {
  if (win.__TANDREL_INTERNALS__ !== undefined || win.__TANDREL__ !== undefined) return false;
  const given = takeAddressTicket(win);
  if (given) keepTicket(win, given);
  const ticket = given || keptTicket(win);
  if (!ticket) return false;
  win.__TANDREL_INTERNALS__ = { ticket };
  return true;
}

/**
 * Whether the page talks to the web shell (a browser tab over its WebSocket) rather than to a
 * native web view. The web shell opens no second window, so what the bubble window shows on
 * the desktop has to be shown inside the page.
 */
export function isWebShellPage(): boolean {
  if (typeof window === 'undefined') return false;
  const internals = window.__TANDREL_INTERNALS__;
  return (
    internals !== undefined &&
    typeof internals.postMessage !== 'function' &&
    window.__TANDREL__ === undefined
  );
}

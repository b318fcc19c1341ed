// The objects through which a page reaches the desktop shell. Both back ends speak the same
// frames (see core.ts); they differ only in how a frame travels:
// - the native web view injects `__TANDREL_INTERNALS__` with a `postMessage` function before
//   the page's own scripts run, and delivers frames by calling its `onmessage`;
// - the web shell serves the page with a per-run token in the URL fragment; the page adopts it
//   at start (adoptWebShellToken) and opens one WebSocket back to the same host.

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
  /** Web shell: the per-run token to send as the first WebSocket frame. */
  token?: string;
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

// Where a tab keeps the token once it is gone from the address, so that a reload still connects.
const TOKEN_KEY = 'tandrel:web-shell-token';

function keptToken(win: Window): string | null {
  try {
    return win.sessionStorage.getItem(TOKEN_KEY);
  } catch {
    return null;
  }
}

function keepToken(win: Window, token: string): void {
  try {
    win.sessionStorage.setItem(TOKEN_KEY, token);
  } catch {
    // A tab without storage connects once; a reload then needs the address the app printed.
  }
}

/**
 * The token in the page address (`#token=...`), kept for a reload of the tab and taken out of the
 * address in place; null when the address has none.
 */
export function takeAddressToken(win: Window): string | null {
  const fragment = new URLSearchParams(win.location.hash.replace(/^#/, ''));
  const given = fragment.get('token');
  if (!given) return null;
  keepToken(win, given);
  fragment.delete('token');
  const rest = fragment.toString();
  const { pathname, search } = win.location;
  win.history.replaceState(win.history.state, '', `${pathname}${search}${rest ? `#${rest}` : ''}`);
  return given;
}

/**
 * Takes the web shell's token from the page address (`#token=...`) when no bridge was
 * injected, else the one this tab kept from an earlier load. Returns whether a token was
 * adopted. The fragment never reaches the server in a request, and the page never sends the
 * token (it proves it holds it, see core.ts). It is taken out of the address bar in place, but
 * the browser's history and its saved sessions keep the address as it was opened.
 */
export function adoptWebShellToken(win: Window): boolean {
  if (win.__TANDREL_INTERNALS__ !== undefined || win.__TANDREL__ !== undefined) return false;
  const token = takeAddressToken(win) || keptToken(win);
  if (!token) return false;
  win.__TANDREL_INTERNALS__ = { token };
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

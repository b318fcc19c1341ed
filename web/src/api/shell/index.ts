// The shell's script interface. The channel (./core) is part of the page itself, since the page
// asks for its first snapshot before anything else; the other parts are loaded as modules of
// their own on first use.

export { isDesktopShell, isWebShellPage, adoptWebShellToken } from './globals';

export const loadShellEvent = () => import('./event');
export const loadShellWindow = () => import('./window');
export const loadShellMailFrame = () => import('./mailFrame');

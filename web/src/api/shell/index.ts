// The shell's script interface, each part loaded as its own module on first use.

export { isDesktopShell, isWebShellPage, adoptWebShellToken } from './globals';

export const loadShellCore = () => import('./core');
export const loadShellEvent = () => import('./event');
export const loadShellWindow = () => import('./window');
export const loadShellMailFrame = () => import('./mailFrame');

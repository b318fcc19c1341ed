// The shell's script interface. Every part of it comes with the page's first load: a module
// fetched later would come from whatever answers at the page's address then, which may be
// another program that took the port while the app was down. The loaders keep the shape callers
// await.

import * as shellEvent from './event';
import * as shellMailFrame from './mailFrame';
import * as shellWindow from './window';

export { isDesktopShell, isWebShellPage, adoptWebShellTicket } from './globals';

export const loadShellEvent = () => Promise.resolve(shellEvent);
export const loadShellWindow = () => Promise.resolve(shellWindow);
export const loadShellMailFrame = () => Promise.resolve(shellMailFrame);

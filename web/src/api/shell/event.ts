// Listening to shell events, loaded on first use.

import { listenToShell } from './core';

export type UnlistenFn = () => void;

/**
 * Listens to a named event; the handler gets the payload alone, also once the page is back on a
 * restarted back end. Completes with the function that ends this listener once the shell has
 * accepted it, and fails with the shell's error.
 */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  return listenToShell(event, handler as (payload: unknown) => void);
}

// Listening to shell events, loaded on first use.

import { addEventHandler, invoke } from './core';

export type UnlistenFn = () => void;

/**
 * Listens to a named event; the handler gets the payload alone. Completes with the function
 * that ends this listener once the shell has accepted it, and fails with the shell's error.
 */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<UnlistenFn> {
  const remove = addEventHandler(event, handler as (payload: unknown) => void);
  let listenerId: unknown;
  try {
    listenerId = await invoke('plugin:event|listen', { event });
  } catch (err) {
    remove();
    throw err;
  }
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    remove();
    invoke('plugin:event|unlisten', { event, eventId: listenerId }).catch((err) =>
      console.debug('[shell] unlisten failed', err),
    );
  };
}

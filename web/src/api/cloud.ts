// The cloud account client's commands. Failures pass through unchanged.

import { invokeCommand } from './ipc';

export const cloudApi = {
  /** Opens an address in the system's default handler, never inside the app window. */
  openExternalUrl: (url: string) => invokeCommand<void>('cmd_open_external_url', { url }),
};

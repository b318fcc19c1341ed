// The cloud account client: one method per cloud command. Failures pass through unchanged.

import { invokeCommand } from './ipc';
import type { SyncKind } from './types';

const call = invokeCommand;

export const cloudApi = {
  status: () => call('cmd_cloud_status'),
  syncNow: (enabledKinds: SyncKind[]) => call('cmd_cloud_sync_now', { enabledKinds }),
  syncStatus: () => call('cmd_cloud_sync_status'),
  startDeviceCode: () => call('cmd_cloud_start_device_code'),
  waitAuthorized: (deviceCode: string, intervalSecs: number, deadlineSecs: number) =>
    call('cmd_cloud_wait_authorized', { deviceCode, intervalSecs, deadlineSecs }),
  me: () => call('cmd_cloud_me'),
  refresh: () => call('cmd_cloud_refresh'),
  registerDevice: (name: string, platform: string, appVersion: string) =>
    call('cmd_cloud_register_device', { name, platform, appVersion }),
  /** Opens an address in the system's default handler, never inside the app window. */
  openExternalUrl: (url: string) => call('cmd_open_external_url', { url }),
  startPkce: () => call('cmd_cloud_start_pkce'),
  waitPkce: (sessionId: string, deadlineSecs: number) =>
    call('cmd_cloud_wait_pkce', { sessionId, deadlineSecs }),
};

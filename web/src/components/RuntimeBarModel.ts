// The runtime bar's cells: local data health, the last cloud sync, the sentinel heartbeat and
// the sentence naming the source of truth.

import { agoText, syncState, type CloudStripSource } from './AppTopbarModel';

export type CellTone = 'ok' | 'warn' | 'bad' | 'off';

export interface RuntimeSource extends CloudStripSource {
  hasSnapshot: boolean;
  /** Why the last read of the local state failed; null after one that worked. */
  localDataError: string | null;
  /** Why the page lost the back end; null (or absent) while it has it. */
  connectionLost?: string | null;
}

/** The local cell once the page has lost the back end: nothing it shows is live any more. */
export const LOCAL_DISCONNECTED = '已断开';

export interface RuntimeCells {
  local: { text: string; tone: CellTone };
  sync: { text: string; tone: CellTone };
  heartbeat: { text: string; tone: CellTone };
  source: string;
}

export const COLLAPSED_KEY = 'tandrel.runtimeBarCollapsed';

export function runtimeCells(s: RuntimeSource, nowMs: number): RuntimeCells {
  const healthy = s.hasSnapshot && !s.localDataError;
  const state = syncState(s.report);
  // Unlike the top bar, an idle report counts as healthy here.
  const tone: CellTone =
    !s.cloudOn || !s.report
      ? 'off'
      : state === 'stale'
        ? 'warn'
        : state === 'disconnected'
          ? 'bad'
          : 'ok';
  const at = s.report?.lastSyncedMs ?? null;
  const ago = at === null ? null : agoText(at, nowMs);

  let source = '本地为准';
  if (s.connectionLost) {
    source = s.connectionLost;
  } else if (s.cloudOn) {
    if (s.report && state === 'disconnected') source = '本地为准 · 云端断连';
    else if (s.report && state === 'stale') source = '本地为准 + 云同步滞后';
    else source = '本地为准 + 云协同';
  }

  const local: RuntimeCells['local'] = s.connectionLost
    ? { text: LOCAL_DISCONNECTED, tone: 'bad' }
    : { text: healthy ? '正常' : '异常', tone: healthy ? 'ok' : 'bad' };
  return {
    local,
    sync: {
      text: !s.cloudOn ? '云同步未开启' : ago === null ? '尚未同步' : `last_push ${ago}`,
      tone,
    },
    heartbeat: {
      text: !s.cloudOn ? '哨兵未启用' : ago === null ? '心跳尚未上报' : `心跳 ${ago}`,
      tone,
    },
    source,
  };
}

/** The stored collapse choice; anything unreadable or unknown means expanded. */
export function readCollapsed(storage: () => Storage | null): boolean {
  try {
    return storage()?.getItem(COLLAPSED_KEY) === '1';
  } catch {
    return false;
  }
}

/** Stores the choice; a failed write leaves it for this page only. */
export function writeCollapsed(storage: () => Storage | null, collapsed: boolean): void {
  try {
    storage()?.setItem(COLLAPSED_KEY, collapsed ? '1' : '0');
  } catch {
    // Nothing to report: the toggled state still applies to this page.
  }
}

// The cloud channel's state as the top bar's chips show it, and the relative time that the
// top bar and the runtime bar share.

import type { AiRuntimeStatusDto, CloudSyncReportDto, CloudSyncState } from '@/api/types';
import { smartMailTime } from '@/utils/datetime';
import { isLocalTier } from '@/utils/settingsForm';

export type ChipTone = 'ok' | 'warn' | 'bad' | 'mute';

/** What both status strips read of the store. */
export interface CloudStripSource {
  cloudOn: boolean;
  report: CloudSyncReportDto | null;
}

/** How long ago an instant in epoch milliseconds was; a future instant is "刚刚". */
export function agoText(instantMs: number, nowMs: number): string {
  const delta = nowMs - instantMs;
  if (delta < 0) return '刚刚';
  if (delta < 60_000) return `${Math.max(1, Math.floor(delta / 1000))} 秒前`;
  if (delta < 3_600_000) return `${Math.floor(delta / 60_000)} 分钟前`;
  if (delta < 86_400_000) return `${Math.floor(delta / 3_600_000)} 小时前`;
  return `${Math.floor(delta / 86_400_000)} 天前`;
}

/** The top bar's form: nothing for a missing or zero instant. */
export function agoOrEmpty(instantMs: number | null | undefined, nowMs: number): string {
  return instantMs ? agoText(instantMs, nowMs) : '';
}

export function syncState(report: CloudSyncReportDto | null): CloudSyncState {
  const state = report?.state;
  return state === 'synced' || state === 'stale' || state === 'disconnected' ? state : 'idle';
}

export interface Chip {
  tone: ChipTone;
  label: string;
  title: string;
}

export function syncChip(s: CloudStripSource, nowMs: number): Chip {
  if (!s.cloudOn) return { tone: 'mute', label: '云同步未开启', title: '云同步未开启' };
  const state = syncState(s.report);
  const tone: ChipTone =
    state === 'synced'
      ? 'ok'
      : state === 'stale'
        ? 'warn'
        : state === 'disconnected'
          ? 'bad'
          : 'mute';
  let label: string;
  if (state === 'disconnected') label = '断连';
  else if (state === 'stale') label = '滞后';
  else if (state === 'idle') label = '未同步';
  else label = agoOrEmpty(s.report?.lastSyncedMs, nowMs) || '同步中';
  return { tone, label, title: `云同步：${label}` };
}

/** The sentinel chip, shown only while the cloud channel is on. */
export function sentinelChip(s: CloudStripSource): Chip | null {
  if (!s.cloudOn) return null;
  const bad = syncState(s.report) === 'disconnected';
  return {
    tone: bad ? 'bad' : 'ok',
    label: bad ? '哨兵 · 连接异常' : '哨兵守护中',
    title: '云哨兵已开启（实时心跳上报待接入）',
  };
}

/**
 * The AI chip, shown only while a model tier's breaker keeps it out of use: which tier, until
 * when, and that a successful probe ends it sooner. A tier on the local rule engine calls no
 * model, so its breaker pauses no AI and shows no chip. The lock's end is compared with `nowMs`, so
 * the chip goes away when the window passes, without waiting for the next snapshot.
 */
export function aiLockChip(
  status: AiRuntimeStatusDto | null | undefined,
  nowMs: number,
): Chip | null {
  if (!status) return null;
  const locked = (
    [
      ['快速模型', status.fast],
      ['高级模型', status.capable],
    ] as const
  ).filter(
    ([, t]) =>
      !isLocalTier(t) &&
      t.circuitOpen &&
      t.circuitOpensUntil &&
      Date.parse(t.circuitOpensUntil) > nowMs,
  );
  if (locked.length === 0) return null;
  const until = Math.max(...locked.map(([, t]) => Date.parse(t.circuitOpensUntil as string)));
  const names = locked.map(([name]) => name).join('、');
  const at = smartMailTime(new Date(until).toISOString());
  return {
    tone: 'bad',
    label: `AI 暂停 · ${at} 恢复`,
    title: `${names}连续失败 3 次，暂时停用到 ${at}；在系统设置里「检测 AI 是否可用」成功可提前恢复`,
  };
}

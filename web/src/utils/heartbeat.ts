// The cloud sentinel's heartbeat banner and its action summary: their states and texts, kept
// apart from the components so that they can be checked as tables.

import type { AuditEntryDto, CloudSyncReportDto } from '@/api/types';

export type HeartbeatTone = 'off' | 'ok' | 'warn' | 'bad';

export function heartbeatTone(cloudOn: boolean, report: CloudSyncReportDto | null): HeartbeatTone {
  if (!cloudOn) return 'off';
  const state = report?.state ?? 'idle';
  if (state === 'disconnected') return 'bad';
  if (state === 'stale') return 'warn';
  return 'ok';
}

/** "{n} 秒前" and its kin, against `now`; empty without a time. */
export function formatRelative(ms: number | null | undefined, now: number = Date.now()): string {
  if (typeof ms !== 'number' || ms === 0 || !Number.isFinite(ms)) return '';
  const delta = now - ms;
  if (delta < 0) return '刚刚';
  if (delta < 60_000) return `${Math.max(1, Math.floor(delta / 1000))} 秒前`;
  if (delta < 3_600_000) return `${Math.floor(delta / 60_000)} 分钟前`;
  if (delta < 86_400_000) return `${Math.floor(delta / 3_600_000)} 小时前`;
  return `${Math.floor(delta / 86_400_000)} 天前`;
}

export interface HeartbeatText {
  tone: HeartbeatTone;
  headline: string;
  detail: string;
}

export function heartbeatText(
  cloudOn: boolean,
  report: CloudSyncReportDto | null,
  relative: string,
): HeartbeatText {
  const tone = heartbeatTone(cloudOn, report);
  switch (tone) {
    case 'off':
      return {
        tone,
        headline: '开启云哨兵以查看接管状态',
        detail: '在「邮箱账户」屏的云账号卡片里开启雀窝云，桌面离线时哨兵会替你看着',
      };
    case 'bad':
      return {
        tone,
        headline: '哨兵已断连',
        detail: report?.error ? report.error : '请检查网络或重新登录奥斯蒂凡账号',
      };
    case 'warn':
      return {
        tone,
        headline: '哨兵心跳滞后',
        detail: relative ? `上次心跳 ${relative} · 桌面在线时会重新接管` : '上次同步未完成',
      };
    default:
      return {
        tone,
        headline: relative ? `哨兵替你看着 · 心跳 ${relative}` : '哨兵替你看着 · 等待首次心跳',
        detail:
          (report?.state ?? 'idle') === 'idle' ? '哨兵已就绪（等待首条事件）' : '本地为准 + 云协同',
      };
  }
}

const SENTINEL_WORDS = ['cloud', 'sentinel', 'lease', '哨兵', '云端'];

/** The newest six audit entries that concern the cloud or the sentinel. */
export function sentinelActionRows(audit: AuditEntryDto[] | null | undefined): AuditEntryDto[] {
  const rows: AuditEntryDto[] = [];
  for (const entry of audit ?? []) {
    const text = `${entry.category} ${entry.action} ${entry.target}`.toLowerCase();
    if (SENTINEL_WORDS.some((w) => text.includes(w))) rows.push(entry);
    if (rows.length === 6) break;
  }
  return rows;
}

export type ActionTone = 'block' | 'protect' | 'allow' | 'info';

export function actionRowTone(action: string): ActionTone {
  const a = action.toLowerCase();
  if (['failed', 'fail', 'blocked', '被阻断'].some((w) => a.includes(w))) return 'block';
  if (['warn', 'stale', '滞后'].some((w) => a.includes(w))) return 'protect';
  if (['notified', 'sent', 'archive', '已'].some((w) => a.includes(w))) return 'allow';
  return 'info';
}

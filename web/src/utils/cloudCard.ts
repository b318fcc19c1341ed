// What the cloud account card and the first-sync bar show, derived from the store's cloud state
// alone, and the per-device list of sync kinds.

import type { CloudMeDto, CloudStatusDto, CloudSyncReportDto, SyncKind } from '@/api/types';
import { cloudAuthDesc, cloudAuthLabel, formatRelativeTime, type TagTone } from '@tandrel/ui';

/** Where the cloud sign-in stands. */
export type CloudStep = 'unknown' | 'unavailable' | 'idle' | 'authorizing' | 'connected' | 'error';

/** Every kind the native side syncs, in this order; a kind it adds fails the type check here. */
export const ALL_CLOUD_SYNC_KINDS: readonly SyncKind[] = Object.keys({
  rule: true,
  reminder: true,
  settings: true,
  memory: true,
  mail_event: true,
} satisfies Record<SyncKind, true>) as SyncKind[];
export const DEFAULT_CLOUD_SYNC_KINDS: readonly SyncKind[] = [
  'settings',
  'rule',
  'reminder',
  'memory',
];

/**
 * The stored list of sync kinds: the defaults when nothing (or no array) is stored, else the
 * entries that name a kind, in their order, duplicates kept.
 */
export function parseCloudSyncKinds(raw: string | null | undefined): SyncKind[] {
  if (raw) {
    try {
      const parsed: unknown = JSON.parse(raw);
      if (Array.isArray(parsed)) {
        return parsed.filter(
          (k): k is SyncKind =>
            typeof k === 'string' && (ALL_CLOUD_SYNC_KINDS as readonly string[]).includes(k),
        );
      }
    } catch {
      // Text that does not parse: the defaults apply.
    }
  }
  return [...DEFAULT_CLOUD_SYNC_KINDS];
}

/** The list with the kind switched on (moved to the end) or off. */
export function withSyncKind(kinds: readonly SyncKind[], kind: SyncKind, on: boolean): SyncKind[] {
  const rest = kinds.filter((k) => k !== kind);
  return on ? [...rest, kind] : rest;
}

export interface CloudStepView {
  tag: string;
  tone: TagTone;
}

const STEP_TAGS: Record<CloudStep, CloudStepView> = {
  unknown: { tag: '检测中', tone: 'info' },
  unavailable: { tag: '未启用', tone: 'info' },
  idle: { tag: '未连接', tone: 'info' },
  authorizing: { tag: '等待授权', tone: 'protect' },
  connected: { tag: '已就绪', tone: 'allow' },
  error: { tag: '异常', tone: 'block' },
};

export function cloudStepTag(step: CloudStep): CloudStepView {
  return STEP_TAGS[step];
}

export function cloudHeadline(
  step: CloudStep,
  status: CloudStatusDto | null,
  me: CloudMeDto | null,
): string {
  switch (step) {
    case 'unknown':
      return '云服务状态检测中…';
    case 'unavailable':
      return status?.featureCompiled ? '云服务暂不可用' : '当前版本暂不支持云同步';
    case 'idle':
      return '未连接云服务';
    case 'authorizing':
      return '请在浏览器中完成授权';
    case 'connected':
      return `已连接：${me?.nickname || me?.id || '奥斯蒂凡云账号'}`;
    case 'error':
      return '云服务连接失败';
  }
}

export function cloudUnavailableHint(status: CloudStatusDto | null): string {
  return status?.featureCompiled
    ? '云同步入口暂未配置完成，请联系管理员后重试。'
    : '当前版本暂不支持云同步，请安装支持云服务的版本。';
}

export interface CloudProgressStep {
  n: number;
  text: string;
  state: 'pending' | 'active' | 'done';
}

export function cloudProgressSteps(step: CloudStep): CloudProgressStep[] {
  const first: CloudProgressStep['state'] =
    step === 'idle'
      ? 'active'
      : step === 'authorizing' || step === 'connected'
        ? 'done'
        : 'pending';
  const second: CloudProgressStep['state'] =
    step === 'authorizing' ? 'active' : step === 'connected' ? 'done' : 'pending';
  return [
    { n: 1, text: '开启云通道', state: first },
    { n: 2, text: '浏览器完成奥斯蒂凡账号授权', state: second },
  ];
}

export interface SyncStateView {
  label: string;
  tone: TagTone;
}

export function syncStateView(report: CloudSyncReportDto | null): SyncStateView {
  switch (report?.state) {
    case undefined:
      return { label: '尚未同步', tone: 'info' };
    case 'synced':
      return { label: '已同步', tone: 'allow' };
    case 'stale':
      return { label: '同步未完成', tone: 'protect' };
    case 'disconnected':
      return { label: '未连接云端', tone: 'block' };
    default:
      return { label: '已就绪（曾同步）', tone: 'info' };
  }
}

export function lastSyncedText(report: CloudSyncReportDto | null, nowMs?: number): string {
  const at = report?.lastSyncedMs;
  return !at ? '从未同步' : formatRelativeTime(at, nowMs);
}

export const SCOPE_ROWS = (['C0', 'C1', 'C2', 'C3'] as const).map((key) => ({
  key,
  required: key === 'C0',
  label: cloudAuthLabel(key),
  desc: cloudAuthDesc(key),
}));

export const SYNC_KIND_ROWS: ReadonlyArray<{ kind: SyncKind; label: string; desc: string }> = [
  { kind: 'rule', label: '邮件规则', desc: '白/黑/受保护规则，跨设备隐私边界一致' },
  { kind: 'settings', label: '偏好设置', desc: 'AI 档位 / 通知 / UI 偏好' },
  { kind: 'reminder', label: '提醒与待办状态', desc: '一端处理，多端不再重复打扰' },
  {
    kind: 'memory',
    label: '长期记忆',
    desc: '联系人 / 项目 / 承诺 / 风险线索（脱敏，机密项不上行）',
  },
  {
    kind: 'mail_event',
    label: '重要邮件元数据',
    desc: '仅哈希字段，本设备单独授权（默认关，不随设置跨设备打开）',
  },
];

/** The ticked scopes in their fixed order; the required one always among them. */
export function pickedScopes(selected: Readonly<Record<string, boolean>>): string[] {
  return SCOPE_ROWS.filter((r) => r.required || selected[r.key]).map((r) => r.key);
}

// ------------------------------------------------------------------ first-sync bar

export interface SyncProgressView {
  total: number;
  done: number;
  /** Whole percent, 0 to 100. */
  percent: number;
  label: string;
  finished: boolean;
}

export function syncProgressView(report: CloudSyncReportDto | null): SyncProgressView {
  const kinds = report?.kinds ?? [];
  const total = kinds.length;
  const done = kinds.filter((k) => !k.skipped).length;
  const ratio = total === 0 ? 0 : Math.min(1, done / total);
  const state = report?.state;
  const label =
    state === 'synced'
      ? '完成'
      : state === 'stale'
        ? '部分滞后'
        : state === 'disconnected'
          ? '断连'
          : '准备中';
  return {
    total,
    done,
    percent: Math.round(ratio * 100),
    label,
    finished: state === 'synced' && total > 0,
  };
}

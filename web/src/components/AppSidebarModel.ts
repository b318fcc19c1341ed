// What the sidebar shows, derived from the store alone: navigation entries with their live
// counts, the brand's mode chip, the cloud account card and the cloud sync panel. Clicks are
// returned as intents, which the component turns into store actions.

import type { AppSnapshot, CloudMeDto, CloudStatusDto, OutgoingMessageDto } from '@/api/types';
import type { ScreenId } from '@/stores/navigation';
import type { CloudStep } from '@/utils/cloudCard';
import { inboxCount } from '@/utils/mailLabels';

/** The part of the store the sidebar reads. */
export interface SidebarSource {
  snapshot: AppSnapshot | null;
  screen: ScreenId;
  draftMessages: OutgoingMessageDto[];
  cloudOn: boolean;
  cloudAuthed: boolean;
  cloudStep: CloudStep;
  cloudStatus: CloudStatusDto | null;
  cloudMe: CloudMeDto | null;
  cloudError: string;
  cloudBusy: boolean;
}

export interface NavEntry {
  key: string;
  id?: ScreenId;
  icon: string;
  label: string;
  group: string;
  badge?: (s: SidebarSource) => number | null;
  /** What the badge counts, said on hover; {n} is the count. */
  badgeTitle?: string;
}

const count = (list: unknown[] | undefined) => (list ? list.length : null);

/**
 * What the memory screen holds for the user: the saved memories it lists (done todos aside) and
 * the suggestions waiting for review. Null without a snapshot.
 */
export function memoryBadge(snapshot: AppSnapshot | null): number | null {
  if (!snapshot) return null;
  const m = snapshot.memory;
  const saved =
    m.contacts.length +
    m.projects.length +
    m.todos.length +
    m.commitments.length +
    m.risks.length +
    m.hints.length;
  return saved + (snapshot.memoryMetrics?.candidatesPending ?? 0);
}

export const NAV_ENTRIES: readonly NavEntry[] = [
  {
    key: 'tandchat',
    id: 'tandchat',
    icon: 'send',
    label: '雀语',
    group: '主控',
    badge: (s) => s.snapshot?.activeChatSession?.turnCount ?? null,
    badgeTitle: '当前会话里问过 {n} 个问题；开始新会话后从 0 重新计数',
  },
  {
    key: 'sentinel',
    id: 'sentinel',
    icon: 'sentinel',
    label: '雀窝哨兵',
    group: '主控',
    badge: (s) => count(s.snapshot?.threadLines.filter((t) => t.state === 'active')),
    badgeTitle: 'AI 正在跟踪的主线：{n} 条',
  },
  {
    key: 'dashboard',
    id: 'dashboard',
    icon: 'log',
    label: '价值看板',
    group: '主控',
    badge: (s) => s.snapshot?.dashboardOverview?.periodMonth?.privacy?.aiUntouched ?? null,
    badgeTitle: '本月 AI 没碰过的邮件：{n} 封（看板「本月」同一数字）',
  },
  {
    key: 'log',
    id: 'log',
    icon: 'log',
    label: '待处理',
    group: '主控',
    badge: (s) => count(s.snapshot?.decisionItems),
    badgeTitle: '等你决定的事项：{n} 项',
  },
  {
    key: 'inbox',
    id: 'inbox',
    icon: 'inbox',
    label: '收件箱',
    group: '邮件',
    // The rows the inbox lists, so that the badge and the list agree: mail an allow rule let
    // through counts while it still waits for the AI, and protected mail the list shows counts.
    badge: (s) => (s.snapshot ? inboxCount(s.snapshot.decisions) : null),
    badgeTitle: '收件箱列出的邮件：{n} 封',
  },
  {
    key: 'outbox',
    id: 'outbox',
    icon: 'send',
    label: '草稿箱',
    group: '邮件',
    badge: (s) => (s.draftMessages.length > 0 ? s.draftMessages.length : null),
    badgeTitle: '还没发出的草稿：{n} 封',
  },
  {
    key: 'accounts',
    id: 'accounts',
    icon: 'settings',
    label: '邮箱账户',
    group: '邮件',
    badge: (s) => count(s.snapshot?.mailboxAccounts),
    badgeTitle: '已添加的邮箱：{n} 个',
  },
  { key: 'rules', id: 'rules', icon: 'rules', label: '规则雀窝', group: '配置' },
  {
    key: 'memory',
    id: 'memory',
    icon: 'memory',
    label: '记忆体',
    group: '智能',
    badge: (s) => memoryBadge(s.snapshot),
    badgeTitle: '已保存的记忆和待你审核的建议：{n} 条',
  },
  { key: 'notify', id: 'notify', icon: 'notify', label: '通知通道', group: '通知' },
  { key: 'audit', id: 'audit', icon: 'audit', label: '审计日志', group: '审计' },
  { key: 'settings', id: 'settings', icon: 'settings', label: '系统设置', group: '系统' },
  { key: 'feedback', icon: 'send', label: '联系我们', group: '系统' },
];

export interface NavGroup {
  label: string;
  entries: NavEntry[];
}

/** The entries by group, the groups in the order of their first entries. */
export function navGroups(entries: readonly NavEntry[] = NAV_ENTRIES): NavGroup[] {
  const groups: NavGroup[] = [];
  for (const entry of entries) {
    let group = groups.find((g) => g.label === entry.group);
    if (!group) {
      group = { label: entry.group, entries: [] };
      groups.push(group);
    }
    group.entries.push(entry);
  }
  return groups;
}

/** What an entry's badge counts, for its hover title; null without a badge. */
export function badgeTitle(entry: NavEntry, s: SidebarSource): string | null {
  const text = badgeText(entry, s);
  if (text === null || !entry.badgeTitle) return null;
  return entry.badgeTitle.replace('{n}', text);
}

/** The badge text of an entry, or null for no badge. */
export function badgeText(entry: NavEntry, s: SidebarSource): string | null {
  if (!entry.badge || !s.snapshot) return null;
  const value = entry.badge(s);
  return value === null || value === undefined ? null : String(value);
}

export function isActive(entry: NavEntry, screen: ScreenId): boolean {
  return entry.id !== undefined && entry.id === screen;
}

export type NavIntent = { kind: 'screen'; id: ScreenId } | { kind: 'feedback' };

export function navIntent(entry: NavEntry): NavIntent {
  return entry.id === undefined ? { kind: 'feedback' } : { kind: 'screen', id: entry.id };
}

// ------------------------------------------------------------------ brand

export function versionText(s: SidebarSource): string {
  return s.snapshot?.version ? `v${s.snapshot.version}` : '—';
}

export function modeChip(s: SidebarSource): { text: string; tone: 'ok' | 'idle' } {
  return s.cloudAuthed && s.cloudOn
    ? { text: '云同步中', tone: 'ok' }
    : { text: '本机模式', tone: 'idle' };
}

// ------------------------------------------------------------------ account card

export type CardVariant = 'login' | 'error' | 'busy' | 'ok' | 'warn' | 'disabled';

export function cardVariant(s: SidebarSource): CardVariant {
  switch (s.cloudStep) {
    case 'idle':
      return 'login';
    case 'error':
      return 'error';
    case 'authorizing':
      return 'busy';
    case 'connected':
      return s.cloudOn ? 'ok' : 'warn';
    default:
      return 'disabled';
  }
}

const compiled = (s: SidebarSource) => s.cloudStatus?.featureCompiled === true;

export function cardTitle(s: SidebarSource): string {
  switch (s.cloudStep) {
    case 'unknown':
      return '云服务状态检测中…';
    case 'unavailable':
      return compiled(s) ? '云服务暂不可用' : '当前版本未开启云同步';
    case 'idle':
      return '登录奥斯蒂凡云';
    case 'authorizing':
      return '正在授权…';
    case 'error':
      return '登录失败，点击重试';
    case 'connected': {
      const nickname = s.cloudMe?.nickname?.trim() ?? '';
      return nickname || s.cloudMe?.id || '已登录';
    }
  }
}

export function cardSubtitle(s: SidebarSource): string {
  switch (s.cloudStep) {
    case 'connected':
      return s.cloudOn ? '云同步中' : '本机模式';
    case 'authorizing':
      return '等待浏览器授权';
    case 'unavailable':
      return compiled(s) ? '云服务尚未准备完成' : '当前版本暂不支持云同步';
    case 'error':
      return s.cloudError || '点击重试登录';
    case 'unknown':
      return '正在检测…';
    case 'idle':
      return '同步规则、提醒与记忆';
  }
}

export function cardTooltip(s: SidebarSource): string | null {
  const variant = cardVariant(s);
  if (variant === 'ok' || (variant === 'warn' && s.cloudAuthed)) return '查看账号详情';
  if (variant === 'busy') return '点击重新打开授权页';
  if (variant === 'login') return '登录奥斯蒂凡账号，开启云同步';
  return null;
}

export type CardAvatar =
  | { kind: 'image'; src: string }
  | { kind: 'letter'; text: string }
  | { kind: 'icon'; name: 'memory' | 'settings' };

export function cardAvatar(s: SidebarSource): CardAvatar {
  const variant = cardVariant(s);
  if (variant === 'ok' || variant === 'warn') {
    if (s.cloudMe?.avatarUrl) return { kind: 'image', src: s.cloudMe.avatarUrl };
    const source = s.cloudMe?.nickname?.trim() || s.cloudMe?.id || '云';
    return { kind: 'letter', text: Array.from(source)[0] };
  }
  return { kind: 'icon', name: variant === 'login' ? 'memory' : 'settings' };
}

export type CloudIntent = 'none' | 'reopen' | 'accounts' | 'signin' | 'toggle';

export function cardIntent(s: SidebarSource): CloudIntent {
  if (cardVariant(s) === 'disabled') return 'none';
  if (s.cloudStep === 'authorizing') return 'reopen';
  if (s.cloudAuthed) return 'accounts';
  return 'signin';
}

// ------------------------------------------------------------------ cloud sync panel

export function panelButtonText(s: SidebarSource): string {
  if (s.cloudStep === 'unknown') return '检测中…';
  if (s.cloudStep === 'unavailable') return compiled(s) ? '云同步暂不可用' : '当前版本不支持云同步';
  if (s.cloudBusy) return '处理中…';
  if (s.cloudStep === 'authorizing') return '继续浏览器授权';
  if (!s.cloudAuthed) return '启用云同步 · 立即登录';
  if (s.cloudOn) return '云同步已开启 · 点击关闭';
  return '启用云同步';
}

export function panelDescription(s: SidebarSource): string {
  if (s.cloudStep === 'unavailable')
    return compiled(s) ? '云服务正在准备中，请稍后再试' : '请安装支持云同步的版本';
  if (!s.cloudAuthed) return '登录奥斯蒂凡账号即可同步邮件 / 推送至手机 / 离线回放';
  if (s.cloudOn) return '邮件 / 决策 / 记忆体正在多端同步';
  return '开启后邮件、决策与记忆体将在多端实时同步';
}

export function panelDisabled(s: SidebarSource): boolean {
  return s.cloudStep === 'unknown' || s.cloudStep === 'unavailable' || s.cloudBusy;
}

export function panelActive(s: SidebarSource): boolean {
  return s.cloudAuthed && s.cloudOn;
}

export function panelIntent(s: SidebarSource): CloudIntent {
  if (panelDisabled(s)) return 'none';
  if (s.cloudStep === 'authorizing') return 'reopen';
  if (!s.cloudAuthed) return 'signin';
  return 'toggle';
}

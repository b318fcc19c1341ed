// The dashboard's metric tiles, one description each in the order they show: the grid it sits
// in, its label, how its figure and the line under it are read from the period, the raw figure
// on hover, and the trend a click opens. The screen renders each grid's tiles from this one list.

import type { AiCostDto, DashboardPeriodDto } from '@/api/types';
import {
  formatCount,
  formatDecimal,
  formatDurationSeconds,
  formatMoneyMicros,
  formatPercent,
  formatRelativeTime,
  formatTokenCount,
} from '@tandrel/ui';
import { privacySubs, rawTitle, tierTooltip, tierTotal } from './dashboard';

export type DashboardGrid =
  'privacy' | 'synthesis' | 'memory' | 'rules' | 'cost' | 'syncHealth' | 'guardHealth' | 'notify';

/** The trend panel a tile opens: the metric it loads and the panel's title. */
export interface DashboardTrend {
  metric: string;
  title: string;
}

/** A tile as the screen shows it. */
export interface DashboardTile {
  label: string;
  value: string;
  sub: string;
  /** True while the figure is not there yet: the tile shows a skeleton, not a 0. */
  pending: boolean;
  title?: string;
  trend?: DashboardTrend;
}

type Period = DashboardPeriodDto | null;

interface TileSpec {
  grid: DashboardGrid;
  label: string;
  value: (p: Period) => string;
  sub: string | ((p: Period) => string);
  title?: (p: Period) => string;
  trend?: DashboardTrend;
}

const n = (value: number | null | undefined) => value ?? 0;

// The period's parts that hold figures, each tile's figure named by part and member.
type Parts = Pick<
  DashboardPeriodDto,
  | 'privacy'
  | 'aiEfficiency'
  | 'aiSynthesis'
  | 'memoryLoop'
  | 'ruleAuthoring'
  | 'systemHealth'
  | 'notifyResponse'
> & { aiCost: AiCostDto };
type Part = keyof Parts;
type FigureKey<P extends Part> = {
  [K in keyof Parts[P]]: Parts[P][K] extends number | null ? K : never;
}[keyof Parts[P]];

function figure<P extends Part>(period: Period, part: P, key: FigureKey<P>): number | null {
  const holder = period?.[part] as Parts[P] | null | undefined;
  return (holder?.[key] as number | null | undefined) ?? null;
}

type Figure = <P extends Part>(part: P, key: FigureKey<P>) => (p: Period) => string;
const written =
  (format: (value: number) => string): Figure =>
  (part, key) =>
  (p) =>
    format(n(figure(p, part, key)));
const count = written(formatCount);
const percent = written(formatPercent);
const money = written(formatMoneyMicros);
const duration = written(formatDurationSeconds);
/** A privacy tile's line: how the period's scan divides. */
const privacyLine = (which: 'untouched' | 'touched') => (p: Period) =>
  privacySubs(p?.privacy)[which];
/** The hover text with the raw figure. */
const raw =
  <P extends Part>(label: string, part: P, key: FigureKey<P>) =>
  (p: Period) =>
    rawTitle(label, figure(p, part, key));

const TILES: readonly TileSpec[] = [
  {
    grid: 'privacy',
    label: 'AI 没碰过的邮件',
    value: count('privacy', 'aiUntouched'),
    sub: privacyLine('untouched'),
    title: raw('AI 未触达邮件', 'privacy', 'aiUntouched'),
    trend: { metric: 'ai_untouched', title: 'AI 未触达邮件' },
  },
  {
    grid: 'privacy',
    label: 'AI 实际触达',
    value: count('privacy', 'aiTouched'),
    sub: privacyLine('touched'),
    title: raw('AI 实际触达邮件', 'privacy', 'aiTouched'),
    trend: { metric: 'ai_touched', title: 'AI 实际触达' },
  },
  {
    grid: 'privacy',
    label: '重要邮件',
    value: count('aiEfficiency', 'important'),
    sub: (p) => `自动化率 ${formatPercent(n(p?.aiEfficiency.automationRate))}`,
    title: raw('重要邮件', 'aiEfficiency', 'important'),
    trend: { metric: 'important', title: '重要邮件' },
  },
  {
    grid: 'privacy',
    label: '待办与候选',
    value: count('aiEfficiency', 'generatedTodos'),
    sub: (p) => `未审 ${formatCount(n(p?.aiEfficiency.pendingCandidates))}`,
    title: raw('生成待办', 'aiEfficiency', 'generatedTodos'),
    trend: { metric: 'generated_todos', title: '生成待办' },
  },
  {
    grid: 'synthesis',
    label: '活跃主线',
    value: count('aiSynthesis', 'activeThreadLines'),
    sub: '当前展示',
    title: raw('活跃主线', 'aiSynthesis', 'activeThreadLines'),
  },
  {
    grid: 'synthesis',
    label: '待处理事项',
    value: count('aiSynthesis', 'pendingDecisionItems'),
    sub: '等待处理',
    title: raw('待处理事项', 'aiSynthesis', 'pendingDecisionItems'),
  },
  {
    grid: 'synthesis',
    label: '主线成功率',
    value: percent('aiSynthesis', 'threadSuccessRate7d'),
    sub: '近 7 日',
    trend: { metric: 'thread_synthesis_runs', title: '主线整理情况' },
  },
  {
    grid: 'synthesis',
    label: '决断响应率',
    value: percent('aiSynthesis', 'decisionResponseRate30d'),
    sub: '近 30 日',
  },
  {
    grid: 'memory',
    label: '活跃记忆',
    value: count('memoryLoop', 'activeMemory'),
    sub: (p) => `命中率 ${formatPercent(n(p?.memoryLoop.retrieveHitRate))}`,
  },
  {
    grid: 'memory',
    label: '平均引用',
    value: (p) => formatDecimal(n(p?.memoryLoop.averageRetrievedMemory), 1),
    sub: '每次分类',
  },
  {
    grid: 'memory',
    label: '审批漏斗',
    value: count('memoryLoop', 'candidatesApproved'),
    sub: (p) =>
      `驳回 ${formatCount(n(p?.memoryLoop.candidatesRejected))} · 过期 ${formatCount(n(p?.memoryLoop.candidatesExpired))}`,
  },
  {
    grid: 'rules',
    label: '当前规则',
    value: count('ruleAuthoring', 'ruleCount'),
    sub: (p) => `自然语言 ${formatPercent(n(p?.ruleAuthoring.nlRuleRatio))}`,
  },
  {
    grid: 'rules',
    label: '规则命中',
    value: count('ruleAuthoring', 'ruleHits'),
    sub: (p) => `30 日 ${formatCount(n(p?.ruleAuthoring.ruleHits30d))}`,
    trend: { metric: 'rule_hits', title: '规则命中' },
  },
  {
    grid: 'rules',
    label: '候选漏斗',
    value: count('ruleAuthoring', 'candidatesApproved'),
    sub: (p) =>
      `待审 ${formatCount(n(p?.ruleAuthoring.candidatesPending))} · 驳回 ${formatCount(n(p?.ruleAuthoring.candidatesRejected))}`,
  },
  {
    grid: 'cost',
    label: '高级模型用量',
    value: (p) => formatTokenCount(tierTotal(p, 'capable')),
    sub: (p) => formatMoneyMicros(n(p?.aiCost?.byTier.capable.costMicros)),
    title: (p) => tierTooltip(p, 'capable'),
  },
  {
    grid: 'cost',
    label: '快速模型用量',
    value: (p) => formatTokenCount(tierTotal(p, 'fast')),
    sub: (p) => formatMoneyMicros(n(p?.aiCost?.byTier.fast.costMicros)),
    title: (p) => tierTooltip(p, 'fast'),
  },
  {
    grid: 'cost',
    label: '缓存节省',
    value: money('aiCost', 'cacheSavingsMicros'),
    sub: (p) => `估算次数 ${formatCount(n(p?.aiCost?.estimatedRows))}`,
    title: raw('缓存节省金额', 'aiCost', 'cacheSavingsMicros'),
  },
  {
    grid: 'cost',
    label: '平均每封邮件',
    value: money('aiCost', 'averageCostPerMailMicros'),
    sub: (p) =>
      `降级 ${formatCount(n(p?.aiCost?.degradedRuns))} 次 · 升级 ${formatCount(n(p?.aiCost?.escalatedRuns))} 次`,
    title: raw('平均每封邮件费用', 'aiCost', 'averageCostPerMailMicros'),
  },
  {
    grid: 'syncHealth',
    label: '邮箱连接',
    value: percent('systemHealth', 'mailboxSuccessRate'),
    sub: (p) => {
      const at = p?.systemHealth.lastSyncAt;
      return at ? formatRelativeTime(at) : '暂无同步';
    },
  },
  {
    grid: 'syncHealth',
    label: '自动处理成功率',
    value: percent('systemHealth', 'harnessSuccessRate'),
    sub: (p) => `近 7 日发生降级 ${formatCount(n(p?.systemHealth.degradedRunsRecent))} 次`,
    trend: { metric: 'harness_runs', title: '自动处理记录' },
  },
  {
    grid: 'syncHealth',
    label: '通知投递',
    value: percent('systemHealth', 'notifySuccessRate'),
    sub: '本地通知历史',
    trend: { metric: 'notifications', title: '通知投递' },
  },
  {
    grid: 'syncHealth',
    label: '平均同步延迟',
    value: duration('systemHealth', 'averageSyncDelaySeconds'),
    sub: '按邮箱账户估算',
  },
  {
    grid: 'guardHealth',
    label: '唤醒执行',
    value: count('systemHealth', 'wakeupFireCount7d'),
    sub: '近 7 日唤醒次数',
  },
  {
    grid: 'guardHealth',
    label: '复核失败率',
    value: percent('systemHealth', 'reviewFailureRate'),
    sub: '主线复核 / 焦点 / 发件人',
  },
  {
    grid: 'guardHealth',
    label: '休眠合并',
    value: count('systemHealth', 'catchUpCollapsedCount'),
    sub: '休眠后同目标降扰',
  },
  {
    grid: 'guardHealth',
    label: '兜底保障',
    value: percent('systemHealth', 'backstopSuccessRate'),
    sub: (p) => `缺失嘱托 ${formatCount(n(p?.systemHealth.activeAssignmentMissingWakeups))} 条`,
  },
  {
    grid: 'notify',
    label: '展示',
    value: count('notifyResponse', 'shown'),
    sub: (p) => `待响应 ${formatCount(n(p?.notifyResponse.pending))}`,
    title: raw('展示总数', 'notifyResponse', 'shown'),
  },
  {
    grid: 'notify',
    label: '打开邮件',
    value: percent('notifyResponse', 'openRate'),
    sub: (p) => `${formatCount(n(p?.notifyResponse.opened))} 次`,
    title: raw('打开次数', 'notifyResponse', 'opened'),
  },
  {
    grid: 'notify',
    label: '主动忽略',
    value: percent('notifyResponse', 'dismissRate'),
    sub: (p) => `${formatCount(n(p?.notifyResponse.dismissed))} 次`,
    title: raw('忽略次数', 'notifyResponse', 'dismissed'),
  },
  {
    grid: 'notify',
    label: '超时未响应',
    value: percent('notifyResponse', 'timeoutRate'),
    sub: (p) => `${formatCount(n(p?.notifyResponse.timeout))} 次`,
    title: raw('超时未响应', 'notifyResponse', 'timeout'),
  },
];

/**
 * Every grid's tiles over a period, which is null while the overview is not there: every tile is
 * then pending. The cost tiles are pending as well while the period holds no cost.
 */
export function dashboardTiles(period: Period): Record<DashboardGrid, DashboardTile[]> {
  const grids: Record<DashboardGrid, DashboardTile[]> = {
    privacy: [],
    synthesis: [],
    memory: [],
    rules: [],
    cost: [],
    syncHealth: [],
    guardHealth: [],
    notify: [],
  };
  for (const spec of TILES) {
    grids[spec.grid].push({
      label: spec.label,
      value: spec.value(period),
      sub: typeof spec.sub === 'string' ? spec.sub : spec.sub(period),
      pending: spec.grid === 'cost' ? !period?.aiCost : period === null,
      title: spec.title?.(period),
      trend: spec.trend,
    });
  }
  return grids;
}

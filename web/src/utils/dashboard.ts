// The dashboard's derived figures: trend bar heights, the trend panel's starting dimension and
// the token tooltips of the cost tiles.

import type { DashboardPeriodDto, TierCostDto, TrendPointDto } from '@/api/types';
import {
  formatCount,
  formatMoneyMicros,
  formatPercent,
  formatPercentDelta,
  formatTokenCount,
} from '@tandrel/ui';

export type DashboardRange = 'today' | 'month' | 'total';
export type TrendRange = '30d' | '12m';
export type BreakdownDimension = 'mailbox' | 'rule' | 'tier';

export interface TrendBar extends TrendPointDto {
  height: number;
}

/** Each point's bar in percent of the largest; every bar at least 4 % while any value is above 0. */
export function trendBars(points: readonly TrendPointDto[]): TrendBar[] {
  const max = Math.max(0, ...points.map((p) => p.value));
  return points.map((p) => ({
    ...p,
    height: max === 0 ? 0 : Math.max(4, Math.round((p.value / max) * 100)),
  }));
}

export function dimensionFor(metricId: string): BreakdownDimension {
  if (metricId.startsWith('rule')) return 'rule';
  if (['cost', 'degraded', 'thread_synthesis'].some((part) => metricId.includes(part)))
    return 'tier';
  return 'mailbox';
}

export function rawTitle(label: string, value: unknown): string {
  return `${label}: ${value ?? 0}`;
}

export const TIER_LABELS = { capable: '高级模型', fast: '快速模型' } as const;
export type Tier = keyof typeof TIER_LABELS;

function tierOf(period: DashboardPeriodDto | null | undefined, tier: Tier): TierCostDto | null {
  return period?.aiCost?.byTier?.[tier] ?? null;
}

export function tierTotal(period: DashboardPeriodDto | null | undefined, tier: Tier): number {
  const t = tierOf(period, tier);
  return t ? t.uncachedIn + t.cacheRead + t.cacheWrite + t.output : 0;
}

export function tierTooltip(period: DashboardPeriodDto | null | undefined, tier: Tier): string {
  const label = TIER_LABELS[tier];
  const t = tierOf(period, tier);
  if (!t) return `${label}: 0`;
  return [
    `${label}总用量：${formatTokenCount(tierTotal(period, tier))}`,
    `实际输入：${formatTokenCount(t.uncachedIn)}`,
    `缓存复用：${formatTokenCount(t.cacheRead)}`,
    `缓存写入：${formatTokenCount(t.cacheWrite)}`,
    `生成输出：${formatTokenCount(t.output)}`,
    `费用：${formatMoneyMicros(t.costMicros)}`,
  ].join('\n');
}

/** One cell of the comparison strip: the change and what it was measured against. */
export interface ComparisonCell {
  label: string;
  value: string;
  sub: string;
}

/**
 * The change against an earlier count. Against nothing there is no change to show: the ratio the
 * record carries for it (1, as if the figure had doubled, or 0) would read as a rise of 100 % or
 * as no change.
 */
function delta(ratio: number | null, previous: number): string {
  return previous === 0 ? '—' : formatPercentDelta(ratio);
}

const CELL_LABELS = ['扫描环比', 'AI 未触达环比', '规则命中环比', '扫描同比'];

/**
 * The comparison strip of a period. `earlier` is false for the whole time, which has no period
 * before it: every cell then says so instead of showing a change of 0.
 */
export function comparisonCells(period: DashboardPeriodDto, earlier = true): ComparisonCell[] {
  if (!earlier) {
    return CELL_LABELS.map((label) => ({ label, value: '—', sub: '总计没有更早的周期可比' }));
  }
  const c = period.comparison;
  const against = (previous: number) =>
    previous === 0
      ? `${c.previousLabel}无记录，无法对比`
      : `${c.previousLabel} ${formatCount(previous)}`;
  return [
    {
      label: '扫描环比',
      value: delta(c.scannedDeltaRatio, c.previousScanned),
      sub: against(c.previousScanned),
    },
    {
      label: 'AI 未触达环比',
      value: delta(c.aiUntouchedDeltaRatio, c.previousAiUntouched),
      sub: against(c.previousAiUntouched),
    },
    {
      label: '规则命中环比',
      value: delta(c.ruleHitsDeltaRatio, c.previousRuleHits),
      sub: against(c.previousRuleHits),
    },
    {
      label: '扫描同比',
      value: delta(c.yearOverYearScannedDeltaRatio, c.previousYearScanned),
      sub: c.previousYearScanned === 0 ? '去年同期无记录，无法对比' : '同周期对比',
    },
  ];
}

/** A period tile's line under its count of mail the AI did not touch: the share and the scan. */
export function periodTileSub(period: DashboardPeriodDto): string {
  const p = period.privacy;
  return `AI 未触达 · ${formatPercent(p.interceptionRate)} · 共扫描 ${formatCount(p.scanned)}`;
}

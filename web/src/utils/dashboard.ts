// How the dashboard shows its figures: trend bar heights, the trend panel's starting dimension,
// the token tooltips of the cost tiles and the lines under the tiles. Every figure is the one
// the record holds, which the CSV export writes too; nothing here computes one of its own.

import type { DashboardPeriodDto, PrivacyPillarDto, TierCostDto, TrendPointDto } from '@/api/types';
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
  return tierOf(period, tier)?.totalTokens ?? 0;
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

/** The change against an earlier count; the record has none against nothing. */
function delta(ratio: number | null | undefined): string {
  return ratio === null || ratio === undefined ? '—' : formatPercentDelta(ratio);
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
      value: delta(c.scannedDeltaRatio),
      sub: against(c.previousScanned),
    },
    {
      label: 'AI 未触达环比',
      value: delta(c.aiUntouchedDeltaRatio),
      sub: against(c.previousAiUntouched),
    },
    {
      label: '规则命中环比',
      value: delta(c.ruleHitsDeltaRatio),
      sub: against(c.previousRuleHits),
    },
    {
      label: '扫描同比',
      value: delta(c.yearOverYearScannedDeltaRatio),
      sub: c.previousYearScanned === 0 ? '去年同期无记录，无法对比' : '同周期对比',
    },
  ];
}

/** A period tile's line under its count of mail the AI did not touch: the share and the scan. */
export function periodTileSub(period: DashboardPeriodDto): string {
  const p = period.privacy;
  return `AI 未触达 · ${formatPercent(p.interceptionRate)} · 共扫描 ${formatCount(p.scanned)}`;
}

/**
 * The lines under the privacy tiles. The period's mail is read by the AI, kept from it by the
 * rules (protected or blocked: the mail it never touched) or waiting for it, so the parts add up
 * to the scan.
 */
export function privacySubs(p: PrivacyPillarDto | null | undefined): {
  untouched: string;
  touched: string;
} {
  const n = (value: number | undefined) => formatCount(value ?? 0);
  return {
    untouched: `保护 ${n(p?.protected)} · 拦截 ${n(p?.blocked)}`,
    touched: `共扫描 ${n(p?.scanned)} · 等待 AI ${n(p?.aiWaiting)}`,
  };
}

// The words the page puts on failures and states: back-end texts turned into sentences that say
// what failed and what to do, and the labels that must not claim more than the records say.

import { describe, expect, it } from 'vitest';
import { comparisonCells, periodTileSub } from '@/utils/dashboard';
import { aiFlag } from '@/utils/mailLabels';
import { emptySnapshot, row } from './fixtures/snapshot';

describe('the AI flag of a mail', () => {
  it.each([
    [{ aiProcessed: false, aiPending: true, rule: 'allow' }, '待 AI 处理', 'honey'],
    [{ aiProcessed: false, aiPending: false, rule: 'block' }, '规则已拦截', 'info'],
    [{ aiProcessed: false, aiPending: false, rule: 'protect' }, '规则已保护', 'info'],
    [{ aiProcessed: false, aiPending: false, rule: 'allow' }, '规则已决定', 'info'],
    [{ aiProcessed: true, aiPending: false, aiTierUsed: 'fast' }, 'AI · 远程', 'allow'],
    [{ aiProcessed: true, aiPending: false, aiTierUsed: 'local_heuristic' }, 'AI · 本地', 'info'],
  ] as const)('%o', (parts, label, tone) => {
    expect(aiFlag(row('evt', parts))).toEqual({ label, tone });
  });
});

describe('the dashboard comparison', () => {
  const period = (comparison: object) => {
    const p = emptySnapshot().dashboardOverview.periodMonth;
    return { ...p, comparison: { ...p.comparison, ...comparison } };
  };

  it('shows no change against a period without mail, and says why', () => {
    const cells = comparisonCells(
      period({
        previousLabel: '上月',
        scannedDeltaRatio: 1,
        aiUntouchedDeltaRatio: 1,
        yearOverYearScannedDeltaRatio: 1,
      }),
    );
    expect(cells.map((c) => [c.label, c.value, c.sub])).toEqual([
      ['扫描环比', '—', '上月 无记录，无法对比'],
      ['AI 未触达环比', '—', '上月 无记录，无法对比'],
      ['规则命中环比', '0.0%', '上月 无记录，无法对比'],
      ['扫描同比', '—', '去年同期无记录，无法对比'],
    ]);
  });

  it('shows the change against a period with mail', () => {
    const [scanned, , , yoy] = comparisonCells(
      period({
        previousLabel: '上月',
        previousScanned: 4,
        scannedDeltaRatio: 0.25,
        previousYearScanned: 10,
        yearOverYearScannedDeltaRatio: -0.5,
      }),
    );
    expect([scanned.value, scanned.sub, yoy.value, yoy.sub]).toEqual([
      '+25.0%',
      '上月 4',
      '-50.0%',
      '同周期对比',
    ]);
  });

  it('says what the untouched share is a share of', () => {
    const p = emptySnapshot().dashboardOverview.periodMonth;
    const tile = periodTileSub({
      ...p,
      privacy: { ...p.privacy, scanned: 5, aiUntouched: 3, interceptionRate: 0.6 },
    });
    expect(tile).toBe('AI 未触达 · 60.0% · 共扫描 5');
  });
});

// The rules, channels, memory, audit and dashboard screens on the built page with a stand-in
// shell: the dashboard on the seeded fixture in its three periods with every band, the top
// lists and the trend panel, and each screen's empty state on a fresh installation.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { hasChromium, launch, openPage, problemsOf, screenshot, serveDist } from './harness';
import { emptySnapshot, seededSnapshot } from '../tests/fixtures/snapshot';
import type { AppSnapshot, DeliveryStatus, NotifyHistoryItemDto } from '@/api/types';
import { localDay } from '@/utils/audit';

const FIRST_RUN = { 'tandrel:first-run-completed': '1' };

describe.skipIf(!hasChromium)('the record screens in chromium', () => {
  let browser: Browser;
  let server: Awaited<ReturnType<typeof serveDist>>;

  beforeAll(async () => {
    server = await serveDist();
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  const open = async (snapshot: AppSnapshot, results: Record<string, unknown> = {}) => {
    const page = await openPage(browser, server.url, {
      shell: {
        results: {
          cmd_snapshot: snapshot,
          cmd_list_chat_sessions: [],
          cmd_list_pending_memory_candidates: [],
          ...results,
        },
      },
      storage: FIRST_RUN,
    });
    page.setDefaultTimeout(8000);
    await page.locator('.nav-item').first().waitFor();
    return page;
  };
  const go = async (page: Page, label: string, title: string) => {
    await page.locator('.nav-item', { hasText: label }).click();
    await page.locator('.main-head h1', { hasText: title }).waitFor();
  };
  const texts = (page: Page, selector: string) =>
    page
      .locator(selector)
      .evaluateAll((els) => els.map((e) => (e as HTMLElement).innerText.trim()));

  it('shows the dashboard of each period with every band, the top lists and the trend', async () => {
    const snapshot = seededSnapshot();
    const page = await open(snapshot, {
      cmd_get_dashboard_trend: [
        { label: '05-13', value: 1 },
        { label: '05-14', value: 1000 },
        { label: '05-15', value: 0 },
      ],
      cmd_get_dashboard_breakdown: [{ id: 'mbx_1', label: 'me@example.com', value: 1001 }],
    });
    await go(page, '价值看板', '价值看板');

    expect(await texts(page, '.main-head .dashboard-segment button')).toEqual([
      '今日',
      '本月',
      '总计',
    ]);
    expect(await page.locator('.main-head .dashboard-segment button.active').innerText()).toBe(
      '本月',
    );
    expect(await texts(page, '.dashboard-band .band-head .tag')).toEqual([
      '隐私守护',
      'AI 综合',
      '记忆环路',
      '规则书写',
      'AI 成本',
      '系统健康',
      '通知响应',
    ]);
    const month = snapshot.dashboardOverview.periodMonth;
    expect(await page.locator('[data-band="privacy"] .band-head span').last().innerText()).toBe(
      month.label,
    );
    // Four cells in each band but memory and rules (three) and health (two rows of four).
    const cells = async (band: string) =>
      page.locator(`[data-band="${band}"] > .metric-grid .metric-cell`).count();
    expect({
      privacy: await cells('privacy'),
      synthesis: await cells('synthesis'),
      memory: await cells('memory'),
      rules: await cells('rules'),
      cost: await cells('cost'),
      health: await cells('health'),
      notify: await cells('notify'),
    }).toEqual({ privacy: 4, synthesis: 4, memory: 3, rules: 3, cost: 4, health: 8, notify: 4 });
    expect(await texts(page, '[data-band="health"] .health-group-label')).toEqual([
      '同步链路',
      '处理与守护',
    ]);
    // The top lists: the seeded rule, and the empty texts of the others.
    const topRule = month.ruleAuthoring.topRules[0];
    const topRuleRow = await texts(page, '[data-band="rules"] .mini-list > div');
    expect(topRuleRow.map((t) => t.replace(/\s+/g, ' '))).toEqual([
      `${topRule.label} ${topRule.value}`,
    ]);
    expect(await texts(page, '[data-band="memory"] .mini-list .muted-line')).toEqual([
      '暂无近期命中的记忆',
    ]);
    expect(await texts(page, '[data-band="notify"] .mini-list .muted-line')).toEqual([
      '你更常打开这类来信，系统会继续优先提醒',
      '暂无',
      '你更常忽略这类来信，系统会尽量减少打扰',
      '暂无',
    ]);
    expect(problemsOf(page)).toEqual([]);
    await screenshot(page, 'dashboard-month.png');

    for (const [label, period] of [
      ['今日', snapshot.dashboardOverview.periodToday],
      ['总计', snapshot.dashboardOverview.periodTotal],
    ] as const) {
      await page.locator('.main-head .dashboard-segment button', { hasText: label }).click();
      await page.locator('.period-tile.active', { hasText: label }).waitFor();
      expect(await page.locator('[data-band="privacy"] .band-head span').last().innerText()).toBe(
        period.label,
      );
      await screenshot(page, `dashboard-${label === '今日' ? 'today' : 'total'}.png`);
    }

    // The trend of rule hits starts on the rule dimension; the bar of 1 beside 1000 is 4 % high.
    await page.locator('.metric-button', { hasText: '规则命中' }).click();
    await page.locator('.dashboard-trend-panel h3', { hasText: '规则命中' }).waitFor();
    await page.locator('.trend-bar').nth(2).waitFor();
    const heights = await page
      .locator('.trend-bar i')
      .evaluateAll((els) => els.map((e) => (e as HTMLElement).style.height));
    expect(heights).toEqual(['4%', '100%', '4%']);
    const shell = (cmd: string) =>
      page.evaluate(
        (cmd) =>
          (
            window as unknown as { __TANDREL_MOCK__: { callsOf(c: string): unknown[] } }
          ).__TANDREL_MOCK__.callsOf(cmd),
        cmd,
      );
    expect(await shell('cmd_get_dashboard_breakdown')).toEqual([
      { metricId: 'rule_hits', range: 'total', dimension: 'rule' },
    ]);
    expect(await texts(page, '.trend-breakdown > div')).toEqual([
      expect.stringContaining('me@example.com'),
    ]);
    await screenshot(page, 'dashboard-trend.png');
    await page
      .locator('.dashboard-trend-panel .dashboard-segment button', { hasText: '12 月' })
      .click();
    await page.waitForFunction(
      () =>
        (
          window as unknown as { __TANDREL_MOCK__: { callsOf(c: string): unknown[] } }
        ).__TANDREL_MOCK__.callsOf('cmd_get_dashboard_trend').length === 2,
    );
    expect((await shell('cmd_get_dashboard_trend'))[1]).toEqual({
      metricId: 'rule_hits',
      range: '12m',
    });
    await page.locator('.dashboard-trend-backdrop').click({ position: { x: 5, y: 5 } });
    await page.locator('.dashboard-trend-panel').waitFor({ state: 'detached' });
    await page.close();
  });

  it('switches a low-confidence parse to the detailed form, prefilled; a blank sentence asks first', async () => {
    const low = {
      id: 'rule_candidate_low',
      status: 'Pending',
      createdByRunId: 'run_1',
      createdAt: '2026-05-15T08:00:00Z',
      reviewedAt: null,
      draft: {
        predicate: {
          sender: null,
          senderDomain: 'shop.example',
          subjectContains: [],
          mailboxId: null,
        },
        result: 'protect',
        action: 'notify_only',
        priority: 0,
        rationale: '没有说清是哪个发件人',
        sourceUtterance: '商店的信只提醒',
        parserConfidence: 0.49,
      },
    };
    const page = await open(emptySnapshot(), { cmd_parse_rule_utterance: low });
    await go(page, '规则雀窝', '规则雀窝');
    await page.getByRole('button', { name: '新建规则' }).click();
    await page.locator('.form-panel input.wide').fill('   ');
    await page.locator('.form-panel input.wide').press('Enter');
    await page.locator('.app-toast', { hasText: '请先写下规则描述' }).waitFor();
    await page.locator('.form-panel input.wide').fill('商店的信只提醒');
    await page.locator('.form-panel input.wide').press('Enter');
    await page.locator('.app-toast', { hasText: '这条描述还不够明确，已切换到详细填写' }).waitFor();
    const panel = page.locator('.form-panel');
    expect(await panel.locator('.dashboard-segment .active').innerText()).toBe('详细填写');
    expect(await panel.locator('select').nth(0).inputValue()).toBe('protect');
    expect(await panel.locator('select').nth(1).inputValue()).toBe('域名');
    expect(await panel.locator('input').nth(0).inputValue()).toBe('shop.example');
    expect(await panel.locator('input').nth(1).inputValue()).toBe('商店的信只提醒');
    const calls = await page.evaluate(() =>
      (
        window as unknown as { __TANDREL_MOCK__: { callsOf(c: string): unknown[] } }
      ).__TANDREL_MOCK__.callsOf('cmd_parse_rule_utterance'),
    );
    expect(calls).toEqual([{ utterance: '商店的信只提醒' }]);
    await screenshot(page, 'rules-low-confidence.png');
    expect(problemsOf(page)).toEqual([]);
    await page.close();
  });

  it('pages a day of 41 audit entries by 40', async () => {
    // Today as the page counts it, in the user's time zone: the UTC date is another day for
    // part of every day.
    const day = localDay();
    const audit = Array.from({ length: 41 }, (_, i) => ({
      id: `audit_${i}`,
      time: `08:${String(59 - i).padStart(2, '0')}:00`,
      createdAt: `${day}T08:${String(59 - i).padStart(2, '0')}:00Z`,
      category: ['allow', 'block', 'protect', 'note'][i % 4],
      action: '规则命中',
      emphasis: `第 ${i + 1} 条`,
      target: `evt_${i}`,
    }));
    const page = await open({ ...emptySnapshot(), audit });
    await go(page, '审计日志', '审计日志');
    expect(await page.locator('.audit-head .count').innerText()).toBe('41 / 41 条');
    expect(await page.locator('.tl-row').count()).toBe(40);
    expect(await page.locator('.audit-page').innerText()).toBe('1 / 2');
    await screenshot(page, 'audit-page-1.png');
    await page.getByRole('button', { name: '下一页' }).click();
    await page.locator('.audit-page', { hasText: '2 / 2' }).waitFor();
    expect(await texts(page, '.tl-row .em')).toEqual(['第 41 条']);
    expect(await page.getByRole('button', { name: '下一页' }).isDisabled()).toBe(true);
    await page.locator('.audit-date').fill('2001-01-01');
    expect(await page.locator('.audit-empty').innerText()).toBe('这一天没有审计记录');
    await screenshot(page, 'audit-other-day.png');
    expect(problemsOf(page)).toEqual([]);
    await page.close();
  });

  it('shows a failed delivery at the time it failed, with its next attempt apart', async () => {
    const delivery = (
      id: string,
      at: string,
      status: DeliveryStatus,
      extra: Partial<NotifyHistoryItemDto> = {},
    ): NotifyHistoryItemDto => ({
      id,
      time: '',
      at,
      channel: '本地 Webhook',
      subject: `季度预算确认 ${id}`,
      status,
      detail: null,
      retryCount: 0,
      canRetry: false,
      nextTryAt: null,
      ...extra,
    });
    const page = await open({
      ...emptySnapshot(),
      notifyHistory: [
        delivery('r3', '2025-12-30T06:18:00Z', '待投递', { nextTryAt: '2025-12-30T06:18:00Z' }),
        delivery('r2', '2025-12-30T06:10:00Z', '投递失败', {
          detail: 'adapter error: webhook delivery failed: http_502',
          retryCount: 2,
          canRetry: true,
          nextTryAt: '2025-12-30T06:40:00Z',
        }),
        delivery('r1', '2025-12-30T06:05:00Z', '已送达'),
      ],
    });
    await go(page, '通知通道', '通知通道');
    const rows = page.locator('[data-card="history"] .notify-row');
    await rows.first().waitFor();
    const clock = (iso: string) =>
      page.evaluate((value) => {
        const d = new Date(value);
        const p = (n: number) => String(n).padStart(2, '0');
        return `${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}`;
      }, iso);
    expect(await texts(page, '[data-card="history"] .notify-row .time')).toEqual([
      await clock('2025-12-30T06:18:00Z'),
      await clock('2025-12-30T06:10:00Z'),
      await clock('2025-12-30T06:05:00Z'),
    ]);
    expect(await texts(page, '[data-card="history"] .next-try')).toEqual([
      `下次尝试 ${await clock('2025-12-30T06:40:00Z')}`,
    ]);
    expect(await rows.nth(1).locator('.next-try').isVisible()).toBe(true);
    await page.locator('[data-card="history"]').scrollIntoViewIfNeeded();
    await screenshot(page, 'notify-failed-next-try.png');
    expect(problemsOf(page)).toEqual([]);
    await page.close();
  });

  it('shows each screen’s empty state on a fresh installation', async () => {
    const page = await open(emptySnapshot());

    await go(page, '规则雀窝', '规则雀窝');
    expect(await texts(page, '.card .empty')).toEqual([]);
    expect(await page.locator('.rules-priority-banner').innerText()).toContain('共 0 条规则');
    await screenshot(page, 'rules-empty.png');

    await go(page, '通知通道', '通知通道');
    expect(await page.locator('[data-card="history"] .empty').innerText()).toBe('暂无投递记录');
    expect(await page.locator('[data-card="history"] .count').innerText()).toBe('0 条');
    await screenshot(page, 'notify-empty.png');

    await go(page, '记忆体', '记忆体');
    await page.locator('.memory-empty-hint').waitFor();
    expect(await page.locator('.memory-empty-hint .card-head').innerText()).toBe('还没有长期记忆');
    expect(await texts(page, '.memory-empty-action small')).toEqual([
      '规则确认后，AI 才会抽取候选。',
      '目前还没有邮件进入 AI 处理。',
    ]);
    await page.locator('.memory-candidate-card .empty', { hasText: '暂无待确认的内容' }).waitFor();
    expect(await page.locator('.memory-candidate-card .count').innerText()).toBe('0 项');
    await screenshot(page, 'memory-empty.png');
    await page.locator('.memory-more', { hasText: '风险' }).click();
    expect(await page.locator('.memory-modal .empty').innerText()).toBe('无匹配信息');
    await screenshot(page, 'memory-detail-empty.png');
    await page.locator('.memory-modal-backdrop').click({ position: { x: 5, y: 5 } });
    await page.locator('.memory-modal').waitFor({ state: 'detached' });

    await go(page, '审计日志', '审计日志');
    expect(await page.locator('.audit-empty').innerText()).toBe('这一天没有审计记录');
    expect(await page.locator('.audit-head .count').innerText()).toBe('0 / 0 条');
    await screenshot(page, 'audit-empty.png');

    await go(page, '价值看板', '价值看板');
    expect(await texts(page, '.dashboard-body .mini-list .muted-line')).toEqual([
      '暂无近期命中的记忆',
      '暂无规则命中',
      '你更常打开这类来信，系统会继续优先提醒',
      '暂无',
      '你更常忽略这类来信，系统会尽量减少打扰',
      '暂无',
    ]);
    await screenshot(page, 'dashboard-empty.png');
    expect(problemsOf(page)).toEqual([]);
    await page.close();
  });
});

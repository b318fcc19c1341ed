// The sentinel and the pending/history screens on the seeded fixture, extended with a row of
// every card kind, asks of every tab, a standing-instruction candidate and a run of each kind.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import {
  SCREENSHOTS,
  hasChromium,
  launch,
  openPage,
  problemsOf,
  screenshot,
  serveDist,
} from './harness';
import { seededSnapshot } from '../tests/fixtures/snapshot';
import type {
  AgentAskDto,
  AppSnapshot,
  DecisionItemDto,
  FocusHitDto,
  ThreadLineDto,
  UserAssignmentDto,
} from '../src/api/types';

const base = seededSnapshot();
const decision0 = base.decisionItems[0];
const thread0 = base.threadLines[0];
const ask0 = base.agentAsks[0];
const focus0 = base.focusProjects[0];

const failed = (
  id: string,
  members: string[],
  updatedAt: string,
  message: string,
): ThreadLineDto => ({
  ...thread0,
  id,
  title: '',
  statusSummary: '',
  state: 'extraction_failed',
  memberEventIds: members,
  updatedAt,
  sampleSubject: '供应商合同续签',
  sampleSender: '周敏 <zhou.min@vendor.example>',
  errorMessage: message,
  errorCode: 'model_timeout',
  retryable: true,
  resolution: 'auto_retry',
  focusHits: [],
});

const ask = (id: string, kind: string, question: string, extra: Partial<AgentAskDto> = {}) =>
  ({ ...ask0, id, kind, question, options: [], contextRefs: [], ...extra }) as AgentAskDto;

const assignment: UserAssignmentDto = {
  id: 'assign_1',
  title: '张总周五前回复',
  instruction: '张总周五前没回复就提醒我',
  trigger: { kind: 'at', value: '2026-05-22T10:00:00Z' },
  watchScope: { kind: 'keyword_match', value: ['张总'] },
  successCondition: { kind: 'reply_received' },
  onUnmetActions: [{ kind: 'notify_user', value: { urgency: 'today', message: null } }],
  priority: 'normal',
  status: 'active',
  linkedFocusId: null,
  linkedMailboxId: null,
  createdAt: '2026-05-15T08:00:00Z',
  updatedAt: '2026-05-15T08:00:00Z',
  lastCheckAt: null,
  lastCheckRunId: null,
  completedAt: null,
  historyLen: 2,
};

function sentinelSnapshot(): AppSnapshot {
  const hit: FocusHitDto[] = [
    { focusId: focus0.id, priority: 'top', hitKind: 'keyword', matchedTerm: '预算' },
  ];
  return {
    ...base,
    // No mail row: nothing is selected, so the aside stands beside the cards.
    decisions: [],
    cloudOn: true,
    decisionItems: [{ ...decision0, focusHits: hit }],
    threadLines: [
      { ...thread0, focusHits: hit },
      {
        ...thread0,
        id: 'thread_none',
        state: 'no_thread_line',
        title: '',
        sampleSubject: '团建报名',
        sampleSender: 'hr@corp.example',
        noThreadLineReason: '只是一则通知，没有需要推进的事',
        memberEventIds: ['evt_n1', 'evt_n2'],
      },
      failed('f1', ['evt_c', 'evt_a', 'evt_b'], '2026-05-15T07:00:00Z', 'first timeout'),
      failed(
        'f3',
        ['evt_b', 'evt_c', 'evt_a'],
        '2026-05-15T09:00:00Z',
        'model timed out after 60 s',
      ),
      failed('f2', ['evt_a', 'evt_b', 'evt_c'], '2026-05-15T08:00:00Z', 'second timeout'),
    ],
    focusProjects: [
      focus0,
      {
        ...focus0,
        id: 'focus_2',
        title: '供应商合同',
        priority: 'normal',
        dueAt: null,
        waitingOn: { kind: 'external', value: '法务' },
      },
    ],
    agentAsks: [
      ...base.agentAsks,
      ask('ask_clar', 'blocking_clarification', '「李娜」是指财务部的李娜吗？', {
        options: [
          { key: 'yes', label: '是', side_effect: { kind: 'none' } },
          { key: 'no', label: '不是', side_effect: { kind: 'none' } },
        ],
      }),
      ask('ask_nudge', 'nudge', '合同续签还没有回复，要我起草跟进吗？', {
        expiresAt: '2026-05-16T08:00:00Z',
        options: [
          {
            key: 'open',
            label: '打开草稿',
            side_effect: { kind: 'open_deep_link', value: { route: 'https://evil.example/x' } },
          },
        ],
      }),
      ask('ask_old', 'approval', '记住「周报每周一发」？', { status: 'answered' }),
    ],
    userAssignments: [assignment],
    assignmentCandidates: [
      {
        id: 'cand_1',
        status: 'pending',
        createdByRunId: 'run_p',
        createdAt: '2026-05-15T08:20:00Z',
        reviewedAt: null,
        draft: {
          title: '盯供应商报价',
          instruction: '报价没到就提醒我',
          trigger: { kind: 'at', value: '2026-05-20T08:00:00Z' },
          watchScope: { kind: 'keyword_match', value: ['报价', '供应商'] },
          successCondition: { kind: 'reply_received' },
          onUnmetActions: [],
          priority: 'normal',
          linkedFocusId: null,
          linkedMailboxId: null,
          rationale: '',
          sourceUtterance: '盯供应商报价',
          parserConfidence: 0.86,
        },
      },
    ],
    recentHarnessRuns: [
      { ...base.recentHarnessRuns[0], focusHits: hit },
      {
        ...base.recentHarnessRuns[0],
        id: 'run_x',
        taskType: 'extract_decision_item',
        tierUsed: 'capable',
        modelUsed: 'gpt-x',
        tokens: 1830,
        priceMicros: 2150,
        durationMs: 1500,
        status: 'failed',
        errorCode: 'timeout',
      },
    ],
    audit: [
      ...base.audit,
      {
        id: 'audit_cloud',
        time: '08:30',
        createdAt: '2026-05-15T08:30:00Z',
        category: '云端',
        action: 'lease renewed',
        emphasis: '哨兵续约成功',
        target: 'sentinel lease',
      },
    ],
  };
}

function historyItem(i: number): DecisionItemDto {
  return {
    ...decision0,
    id: `hist_${i}`,
    askText: `历史事项 ${i + 1}`,
    status: i % 3 === 0 ? 'dismissed' : 'resolved',
    resolvedAt: '2026-05-14T08:00:00Z',
  };
}

describe.skipIf(!hasChromium)('the sentinel and pending screens in chromium', () => {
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

  async function open(snapshot: AppSnapshot, height = 840): Promise<Page> {
    const page = await openPage(browser, server.url, {
      shell: { results: { cmd_snapshot: snapshot, cmd_list_chat_sessions: [] } },
      storage: { 'tandrel:first-run-completed': '1' },
    });
    await page.setViewportSize({ width: 1320, height });
    await page.locator('.thread-card').first().waitFor();
    return page;
  }

  const calls = (page: Page, cmd: string) =>
    page.evaluate(
      (c) =>
        (
          window as unknown as { __TANDREL_MOCK__: { callsOf(c: string): unknown[] } }
        ).__TANDREL_MOCK__.callsOf(c),
      cmd,
    );

  it('shows every card kind, the focus chips, the aside and the action summary', async () => {
    const page = await open(sentinelSnapshot(), 2200);
    const cards = page.locator('.thread-stack > .thread-card');
    expect(await cards.count()).toBe(4);
    const kinds = await cards.evaluateAll((els) =>
      els.map((e) => [...e.classList].filter((c) => c !== 'thread-card').join(' ')),
    );
    expect(kinds).toEqual(['decision-mini-card', 'thread-neutral', 'thread-failed', '']);
    const decision = cards.nth(0);
    expect(await decision.locator('.tag').allInnerTexts()).toEqual(['紧急', 'Q3 预算']);
    expect(await decision.locator('.thread-title').innerText()).toBe('是否批准 Q3 预算？');
    const failure = cards.nth(2);
    expect(await failure.innerText()).toContain('已尝试 3 次');
    // The model's failure in words; its own text behind 详情.
    expect(await failure.locator('.thread-meta-error .error-sentence').innerText()).toBe(
      '等待超时，对方没有及时响应：请稍后再试或检查网络。',
    );
    await failure.locator('.thread-meta-error').getByRole('button', { name: '详情' }).click();
    expect(await failure.locator('.thread-meta-error .error-detail').innerText()).toBe(
      'model timed out after 60 s',
    );
    await failure.getByRole('button', { name: '查看 3 次重试' }).click();
    expect(await failure.locator('.thread-evidence-row').count()).toBe(3);
    expect(await page.locator('.sentinel-focus-main strong').innerText()).toBe(
      'AI 正在跟踪 1 条主线 · 1 组暂无主线 · 1 项待处理事项',
    );
    expect(await page.locator('.focus-chip').allInnerTexts()).toEqual([
      '全部焦点',
      expect.stringContaining('Q3 预算'),
      expect.stringContaining('供应商合同'),
      '+ 新增焦点',
    ]);
    expect(await page.locator('.sentinel-heartbeat .head').innerText()).toBe(
      '哨兵替你看着 · 等待首次心跳',
    );
    expect(await page.locator('.sentinel-summary-row').allInnerTexts()).toEqual([
      expect.stringContaining('哨兵续约成功'),
    ]);
    expect(await page.locator('.sentinel-status-card .kv').allInnerTexts()).toEqual([
      expect.stringMatching(/邮箱监听\s+已连接/),
      expect.stringMatching(/智能整理\s+/),
      // The seeded tiers are on the local rule engine, which no AI work runs on.
      expect.stringMatching(/高级模型\s+本地规则/),
      expect.stringMatching(/快速模型\s+本地规则/),
      expect.stringMatching(/运行时间/),
      expect.stringMatching(/雀窝云\s+已连接/),
    ]);
    expect(await page.locator('.ai-run-row').allInnerTexts()).toEqual([
      expect.stringContaining('邮件分类'),
      '决断事项抽取\n高级模型\n约 1.83 千 字量 · 0.00215 元 · 1.5 秒 · 05-15 · 处理失败\n失败',
    ]);
    // Each says when it checks, with the weekday the user planned by.
    expect(await page.locator('.candidate-row').innerText()).toContain(
      '05-20 周三 16:00 检查 · 匹配 报价、供应商 · 收到回复 · 置信 86%',
    );
    expect(await page.locator('.assignment-row').innerText()).toContain(
      '跟踪中 · 05-22 周五 18:00 检查 · 未满足时提醒 · 2 条历史',
    );
    expect(problemsOf(page)).toEqual([]);
    await screenshot(page, 'sentinel-cards.png');
    await page.locator('aside.stack-col').screenshot({ path: `${SCREENSHOTS}/sentinel-aside.png` });

    // The focus chip filters the main column to what hits it.
    await page.locator('.focus-chip', { hasText: '供应商合同' }).click();
    expect(await page.locator('.thread-empty-title').innerText()).toBe('AI 主线尚未综合');
    await page.locator('.focus-chip', { hasText: 'Q3 预算' }).click();
    expect(await cards.count()).toBe(2);
    await screenshot(page, 'sentinel-focus-filter.png');
    await page.close();
  });

  it('lists the asks by tab and answers with the option key from the list', async () => {
    const page = await open(sentinelSnapshot(), 1400);
    const tabs = page.locator('.agentic-tab');
    expect(await tabs.allTextContents()).toEqual(['澄清1', '审批2', '提醒1', '历史1']);
    expect(await page.locator('.agentic-tab.active').textContent()).toBe('审批2');
    await page.locator('.agentic-group').nth(1).scrollIntoViewIfNeeded();
    await screenshot(page, 'sentinel-asks-approval.png');
    const items = page.locator('.agentic-ask-item');
    // An approval offers no close.
    expect(await items.first().getByRole('button').allInnerTexts()).toEqual(['启用', '拒绝']);

    await tabs.nth(0).click();
    expect(await items.first().innerText()).toContain('阻塞澄清');
    await screenshot(page, 'sentinel-asks-clarification.png');
    await items.first().getByRole('button', { name: '不是' }).click();
    await page.locator('.app-toast', { hasText: '已回应助手的询问' }).waitFor();
    expect(await calls(page, 'cmd_answer_agent_ask')).toEqual([
      { id: 'ask_clar', optionKey: 'no', note: null, answeredVia: 'sentinel_list' },
    ]);

    await tabs.nth(2).click();
    // A link out of the app is shown as text and not followed.
    expect(await items.first().locator('.agentic-route').innerText()).toBe(
      '链接：https://evil.example/x',
    );
    expect(await items.first().getByRole('button').allInnerTexts()).toEqual(['打开草稿', '关闭']);
    await screenshot(page, 'sentinel-asks-nudge.png');
    await items.first().getByRole('button', { name: '打开草稿' }).click();
    await page.locator('.app-toast', { hasText: '已回应助手的询问' }).waitFor();
    expect(page.url()).toBe(server.url);
    expect(await page.locator('.main-head h1').innerText()).toBe('雀窝哨兵');

    await tabs.nth(3).click();
    expect(await items.count()).toBe(1);
    expect(await items.first().getByRole('button').count()).toBe(0);
    await screenshot(page, 'sentinel-asks-history.png');
    expect(problemsOf(page)).toEqual([]);
    await page.close();
  });

  it('pages the history 30 at a time and exports the pending rows as CSV', async () => {
    const snapshot = sentinelSnapshot();
    snapshot.decisionItems = [
      { ...decision0, askText: '确认 "报价" 条款', evidenceExcerpt: '=HYPERLINK("http://x")' },
      { ...decision0, id: 'd2', urgency: 'low', askText: '可选：回复调研' },
    ];
    const page = await open(snapshot);
    await page.locator('.nav-item', { hasText: '待处理' }).click();
    await page.locator('.decision-card').first().waitFor();
    expect(await page.locator('.main-head .sub').innerText()).toBe('为你整理出的 2 个待处理事项');
    await screenshot(page, 'log-pending.png');

    // The desktop window saves the file through its own dialog; the test answers it.
    await page.evaluate(() => {
      (
        window as unknown as {
          __TANDREL_MOCK__: { handlers: Record<string, (a: Record<string, unknown>) => unknown> };
        }
      ).__TANDREL_MOCK__.handlers.cmd_save_text_file = () => '/home/u/下载/待处理.csv';
    });
    await page.getByRole('button', { name: '导出数据' }).click();
    await expect.poll(() => calls(page, 'cmd_save_text_file')).toHaveLength(1);
    const [saved] = (await calls(page, 'cmd_save_text_file')) as Array<{
      suggestedFilename: string;
      content: string;
    }>;
    expect(saved.suggestedFilename).toMatch(
      /^坦德尔-待处理-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}[+-]\d{4}\.csv$/,
    );
    await page.locator('.app-toast', { hasText: '已保存到 /home/u/下载/待处理.csv' }).waitFor();
    const text = saved.content;
    expect(text.startsWith('\uFEFF时间,状态,紧急程度,事项,邮件主题,发件人,原文摘录\n')).toBe(true);
    const lines = text.split('\n');
    expect(lines).toHaveLength(3);
    expect(lines[1]).toContain('"确认 ""报价"" 条款"');
    // Raw values: the time in RFC 3339 with the local offset, the English status and urgency.
    expect(lines[1]).toMatch(
      /^"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d","pending","(urgent|normal|low)",/,
    );
    expect(lines[1]).toContain(`"'=HYPERLINK(""http://x"")"`);

    // 45 matching history items: page 2 of 2, 15 cards, "下一页" disabled.
    await page.evaluate(
      (items) => {
        const mock = (
          window as unknown as {
            __TANDREL_MOCK__: { handlers: Record<string, (a: Record<string, unknown>) => unknown> };
          }
        ).__TANDREL_MOCK__;
        mock.handlers.cmd_list_decision_items_history = (args) => {
          const q = args.query as { offset: number; limit: number };
          return {
            total: items.length,
            items: items.slice(q.offset, q.offset + q.limit),
            limit: q.limit,
            offset: q.offset,
          };
        };
      },
      Array.from({ length: 45 }, (_, i) => historyItem(i)),
    );
    await page.locator('.tab-row button', { hasText: '历史' }).click();
    await page.locator('.history-card').first().waitFor();
    expect(await page.locator('.history-card').count()).toBe(30);
    expect(await page.locator('.main-head .sub').innerText()).toBe('共 45 条历史决断 · 按时间倒序');
    await page.getByRole('button', { name: '下一页' }).click();
    await page.locator('.pagination-meta', { hasText: '第 2 / 2 页' }).waitFor();
    expect(await page.locator('.history-card').count()).toBe(15);
    expect(await page.locator('.pagination-meta').innerText()).toBe('第 2 / 2 页 · 共 45 条');
    expect(await page.getByRole('button', { name: '下一页' }).isDisabled()).toBe(true);
    expect(await calls(page, 'cmd_list_decision_items_history')).toEqual([
      { query: { statuses: [], search: '', offset: 0, limit: 30 } },
      { query: { statuses: [], search: '', offset: 30, limit: 30 } },
    ]);
    await page.locator('.pagination').scrollIntoViewIfNeeded();
    await screenshot(page, 'log-history-page2.png');
    expect(problemsOf(page)).toEqual([]);
    await page.close();
  });
});

// The pure parts of the rules, memory, audit and dashboard screens and of the exports: the rule
// import reader, candidate confidence, the memory detail filters, the audit day and its pages,
// the file formats and the trend bars; then the store's export and memory actions on a mock shell.

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import type {
  AuditEntryDto,
  DashboardPeriodDto,
  RuleCandidateDto,
  RuleCandidateViewStatus,
  RuleDto,
  TodoDto,
} from '@/api/types';
import { resetChannelForTests } from '@/api/shell/core';
import {
  candidateEdit,
  confidenceLabel,
  draftFromEdit,
  isLowConfidence,
  isPendingCandidate,
  parseRuleImport,
  ruleSourceLine,
} from '@/utils/rules';
import {
  detailItemsOf,
  filterDetailItems,
  filterMemory,
  panelTabs,
  EMPTY_MEMORY,
} from '@/utils/memory';
import {
  auditClock,
  currentPage,
  entriesOfDay,
  localDay,
  pageCount,
  pageRows,
} from '@/utils/audit';
import {
  auditJsonl,
  configJson,
  csvCell,
  dashboardCsv,
  decisionsCsv,
  stamp,
} from '@/utils/exports';
import { dimensionFor, tierTooltip, trendBars } from '@/utils/dashboard';
import { dashboardTiles } from '@/utils/dashboardTiles';
import { installMockShell, type MockShell } from './mockShell';
import { row, snapshotWith } from './fixtures/snapshot';
import { allStores } from './allStores';

function candidate(
  confidence: number | null,
  overrides: Partial<RuleCandidateDto['draft']> = {},
): RuleCandidateDto {
  return {
    id: 'rule_candidate_1',
    status: 'Pending',
    createdByRunId: 'run_1',
    createdAt: '2026-05-15T08:00:00Z',
    reviewedAt: null,
    draft: {
      predicate: {
        sender: 'a@b.example',
        senderDomain: null,
        subjectContains: [],
        mailboxId: null,
      },
      result: 'block',
      action: 'skip',
      priority: 100,
      rationale: '原因',
      sourceUtterance: '拦截 a@b.example',
      parserConfidence: confidence,
      ...overrides,
    },
  };
}

describe('the rule import file', () => {
  it.each<
    [string, string, Array<{ kind: string; value: string; result: string; note: string | null }>]
  >([
    [
      'an array: value, else pattern; kind and note when they are texts',
      JSON.stringify([
        { kind: '域名', value: 'ads.example', result: 'block', note: '广告' },
        { pattern: 'boss@corp.example', result: 'allow' },
        { value: null, pattern: 'pay.example', result: 'protect', kind: 7, note: 3 },
      ]),
      [
        { kind: '域名', value: 'ads.example', result: 'block', note: '广告' },
        { kind: '自定义', value: 'boss@corp.example', result: 'allow', note: null },
        { kind: '自定义', value: 'pay.example', result: 'protect', note: null },
      ],
    ],
    [
      'an object with rules',
      JSON.stringify({ rules: [{ value: '  keep  ', result: 'allow' }] }),
      [{ kind: '自定义', value: '  keep  ', result: 'allow', note: null }],
    ],
    [
      'dropped: a result in other letter case, a number value beside a pattern, blank text, no object',
      JSON.stringify([
        { value: 'x.example', result: 'Block' },
        { value: 5, pattern: 'y.example', result: 'block' },
        { value: '   ', result: 'allow' },
        'z.example',
        null,
      ]),
      [],
    ],
    ['an object without rules', JSON.stringify({ value: 'x.example', result: 'block' }), []],
    [
      'an object whose rules is no array',
      JSON.stringify({ rules: { value: 'x', result: 'block' } }),
      [],
    ],
  ])('%s', (_name, text, drafts) => {
    expect(parseRuleImport(text)).toEqual(drafts);
  });

  it('a file that is not JSON throws the parser’s own error', () => {
    let message = '';
    try {
      JSON.parse('{rules');
    } catch (err) {
      message = (err as Error).message;
    }
    expect(() => parseRuleImport('{rules')).toThrow(message);
  });
});

describe('a rule’s second line', () => {
  const rule = (sourceUtterance: string | null, note: string | null) =>
    ({ sourceUtterance, note }) as RuleDto;
  it.each([
    // The sentence often starts with "来自" itself: its lead word must not double it.
    [
      rule('来自 billing@example.com 的账单请忽略', '来自：x'),
      '原话：来自 billing@example.com 的账单请忽略',
    ],
    [rule(null, '通知 · 优先级 10'), '通知 · 优先级 10'],
    [rule('', ''), ''],
    [rule(null, null), '—'],
  ])('%o reads %s', (r, line) => expect(ruleSourceLine(r)).toBe(line));
});

describe('rule candidates', () => {
  it.each([
    [0.49, true, '置信度 49%'],
    [0.5, false, '置信度 50%'],
    [0.875, false, '置信度 88%'],
    [null, true, '置信度 0%'],
  ])('confidence %s: low %s, shown as %s', (confidence, low, label) => {
    const c = candidate(confidence);
    expect(isLowConfidence(c)).toBe(low);
    expect(confidenceLabel(c)).toBe(label);
  });

  it('counts the capitalised status the back end writes as pending', () => {
    expect(isPendingCandidate(candidate(0.9))).toBe(true);
    expect(
      isPendingCandidate({
        ...candidate(0.9),
        status: 'pending' as string as RuleCandidateViewStatus,
      }),
    ).toBe(true);
    expect(isPendingCandidate({ ...candidate(0.9), status: 'Approved' })).toBe(false);
  });

  it('sends the edit copy back with keywords split, empties as null and own values for blanks', () => {
    const c = candidate(0.9, { action: 'ai_judge' });
    const edit = candidateEdit(c);
    // The form offers the short action names.
    expect(edit.action).toBe('ai');
    edit.subjectContains = '账单、 发票；合同 + 报价';
    edit.sender = '  ';
    edit.senderDomain = ' corp.example ';
    edit.priority = '';
    edit.rationale = '  ';
    expect(draftFromEdit(c, edit)).toEqual({
      predicate: {
        sender: null,
        senderDomain: 'corp.example',
        mailboxId: null,
        subjectContains: ['账单', '发票', '合同', '报价'],
      },
      result: 'block',
      action: 'ai',
      priority: 100,
      rationale: '原因',
      sourceUtterance: '拦截 a@b.example',
      parserConfidence: 0.9,
    });
    expect(draftFromEdit(c, { ...edit, priority: 0 }).priority).toBe(100);
    expect(draftFromEdit(c, { ...edit, priority: '30' }).priority).toBe(30);
  });
});

describe('the memory detail view', () => {
  const todo = (
    id: string,
    text: string,
    done: boolean,
    priority: string,
    from: string | null,
  ): TodoDto => ({
    id,
    text,
    from,
    due: '周五',
    priority,
    done,
  });
  const memory = {
    ...EMPTY_MEMORY,
    todos: [
      todo('t1', '确认预算', false, 'high', null),
      todo('t2', '回复王总', false, 'normal', '王总'),
    ],
    completedTodos: [todo('t3', '交报告', true, 'high', '李娜')],
    risks: [{ id: 'r1', text: '合同逾期', source: '法务' }],
    contacts: [{ name: '李娜', initial: '李', role: '财务部', lastSeen: '05-15' }],
  };

  it.each([
    ['all', '', ['t1', 't2', 't3']],
    ['active', '', ['t1', 't2']],
    ['done', '', ['t3']],
    ['high', '', ['t1', 't3']],
    ['all', '未标注来源', ['t1']],
    ['all', '  王总 ', ['t2']],
    ['done', '王总', []],
  ])('to-dos with filter %s and search %j', (filter, query, ids) => {
    const items = detailItemsOf('todos', filterMemory(memory, ''));
    expect(filterDetailItems(items, query, filter).map((i) => i.id)).toEqual(ids);
  });

  it('tabs count open and done to-dos together and follow the screen search; contacts do not archive', () => {
    const searched = filterMemory(memory, '李娜');
    expect(panelTabs(searched).map((t) => [t.id, t.count])).toEqual([
      ['contacts', 1],
      ['projects', 0],
      ['todos', 1],
      ['commitments', 0],
      ['risks', 0],
      ['hints', 0],
    ]);
    expect(panelTabs(filterMemory(memory, '')).find((t) => t.id === 'todos')?.count).toBe(3);
    expect(detailItemsOf('contacts', searched)[0]).toMatchObject({
      archivable: false,
      meta: '财务部',
    });
    expect(detailItemsOf('risks', filterMemory(memory, ''))[0]).toMatchObject({
      meta: '法务',
      aux: '风险',
      archivable: true,
    });
  });
});

describe('the audit day', () => {
  const entry = (n: number, createdAt: string): AuditEntryDto => ({
    id: `audit_${n}`,
    time: createdAt.slice(11, 19),
    createdAt,
    category: 'note',
    action: '动作',
    emphasis: `${n}`,
    target: 't',
  });

  it('is the local date and clock, also just after local midnight', () => {
    // 00:30 in Shanghai (the tests' zone) is 16:30 UTC the day before.
    expect(localDay(new Date('2026-05-15T16:30:00Z'))).toBe('2026-05-16');
    const early = entry(1, '2026-05-15T16:30:05Z');
    expect(auditClock(early)).toBe('00:30:05');
    expect(entriesOfDay([early], '2026-05-16')).toEqual([early]);
    expect(entriesOfDay([early], '2026-05-15')).toEqual([]);
    // An unreadable time shows what was sent, and only an unfiltered list holds it.
    const odd = { ...entry(2, 'garbled'), time: '19:37:00' };
    expect(auditClock(odd)).toBe('19:37:00');
    expect(entriesOfDay([odd], '2026-05-15')).toEqual([]);
    expect(entriesOfDay([odd], '')).toEqual([odd]);
  });

  it('gives 41 entries of one day two pages of 40, the second with one entry', () => {
    const day = Array.from({ length: 41 }, (_, i) =>
      entry(i, `2026-05-15T08:${String(i).padStart(2, '0')}:00Z`),
    );
    // 15:59:59 UTC is still the 15th in Shanghai; 16:00 UTC is the 16th.
    const rows = entriesOfDay([...day, entry(99, '2026-05-15T16:00:00Z')], '2026-05-15');
    expect(rows).toHaveLength(41);
    expect(pageCount(rows.length)).toBe(2);
    expect(pageRows(rows, 1)).toHaveLength(40);
    expect(pageRows(rows, 2).map((r) => r.id)).toEqual(['audit_40']);
    expect(pageCount(40)).toBe(1);
    expect(pageCount(0)).toBe(1);
    // A page past the end shows the last one.
    expect(currentPage(5, rows.length)).toBe(2);
    // A cleared date keeps every entry.
    expect(entriesOfDay([...day, entry(99, '2026-05-15T16:00:00Z')], '')).toHaveLength(42);
  });
});

describe('the export formats', () => {
  it('stamps file names with the local time and offset, 24 characters and no colon or point', () => {
    // 08:09 UTC is 16:09 in Shanghai, the tests' zone.
    const s = stamp(new Date('2026-05-15T08:09:10.123Z'));
    expect(s).toBe('2026-05-15T16-09-10+0800');
    expect(s).toHaveLength(24);
  });

  it.each([
    ['say "hi"', '"say ""hi"""'],
    [null, '""'],
    [['桌面气泡', '钉钉'], '"桌面气泡 / 钉钉"'],
    [[], '""'],
    [true, '"true"'],
    ['a\nb', '"a\nb"'],
    // A formula start gets a leading "'", also behind what a spreadsheet skips or folds.
    ['=SUM(A1)', `"'=SUM(A1)"`],
    ['-2', `"'-2"`],
    ['\tx', `"'\tx"`],
    ['\rx', `"'\rx"`],
    [' =1+1', `"' =1+1"`],
    ['\n@cmd', `"'\n@cmd"`],
    ['\u3000+1', `"'\u3000+1"`],
    ['＝1+1', `"'＝1+1"`],
    ['＋1', `"'＋1"`],
    ['－2', `"'－2"`],
    ['＠cmd', `"'＠cmd"`],
    [['=1', 'b'], `"'=1 / b"`],
    [' plain', '" plain"'],
    ['a＝b', '"a＝b"'],
  ])('a CSV cell of %j is %s', (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });

  it('writes mail rows as BOM, header and lines without a final line feed', () => {
    expect(decisionsCsv([])).toBe(
      '\uFEFFtime,rule,verdict,from,fromName,subject,ruleSource,notified',
    );
    const text = decisionsCsv([row('evt_1', { notified: ['桌面气泡'] })]);
    expect(text.split('\n')).toHaveLength(2);
    expect(text.endsWith('"桌面气泡"')).toBe(true);
    // A subject written by the sender cannot become a formula in the spreadsheet.
    const hostile = decisionsCsv([row('evt_2', { subject: '=HYPERLINK("http://x")' })]);
    expect(hostile).toContain(`"'=HYPERLINK(""http://x"")"`);
  });

  it('writes the audit as JSON Lines ending in a line feed, each entry at its local time', () => {
    const e = {
      id: 'a1',
      time: '08:00:00',
      createdAt: '2026-05-15T23:30:00Z',
      category: 'note',
      action: '测试',
      emphasis: 'x',
      target: 't',
    };
    // The local day and clock with the offset; the stored UTC instant stays as it came.
    const line = JSON.stringify({ ...e, time: '2026-05-16T07:30:00+08:00' });
    expect(auditJsonl([e, e, e])).toBe(`${line}\n${line}\n${line}\n`);
    const unreadable = { ...e, createdAt: 'yesterday' };
    expect(auditJsonl([unreadable])).toBe(`${JSON.stringify(unreadable)}\n`);
    expect(auditJsonl([])).toBe('\n');
  });

  it('writes the configuration with its keys in order, two-space indent and no final line feed', () => {
    const snap = snapshotWith({ version: '1.2.3', cloudOn: false });
    const text = configJson(snap, new Date('2026-05-15T08:00:00.000Z'));
    expect(Object.keys(JSON.parse(text))).toEqual([
      'exportedAt',
      'version',
      'settings',
      'cloudOn',
      'channels',
      'ruleGroups',
    ]);
    expect(
      text.startsWith('{\n  "exportedAt": "2026-05-15T08:00:00.000Z",\n  "version": "1.2.3",'),
    ).toBe(true);
    expect(text.endsWith('}')).toBe(true);
  });

  it('writes the dashboard as BOM plus the command’s text, unchanged', () => {
    const body =
      'range,period,pillar,metric,dimension,id,label,value\nmonth,today,privacy,scanned,,,,5\n';
    expect(dashboardCsv(body)).toBe(`\uFEFF${body}`);
  });
});

describe('the dashboard', () => {
  it('draws a bar of 1 beside 1000 at least 4 % high, 0 too, and nothing when all are 0', () => {
    expect(
      trendBars([
        { label: 'a', value: 1 },
        { label: 'b', value: 1000 },
        { label: 'c', value: 0 },
      ]).map((b) => b.height),
    ).toEqual([4, 100, 4]);
    expect(trendBars([{ label: 'a', value: 0 }]).map((b) => b.height)).toEqual([0]);
    expect(
      trendBars([
        { label: 'a', value: 1 },
        { label: 'b', value: 3 },
      ]).map((b) => b.height),
    ).toEqual([33, 100]);
  });

  it.each([
    ['rule_hits', 'rule'],
    ['thread_synthesis_runs', 'tier'],
    ['ai_cost', 'tier'],
    ['degraded_runs', 'tier'],
    ['notifications', 'mailbox'],
  ])('opens %s on the %s dimension', (metric, dimension) => {
    expect(dimensionFor(metric)).toBe(dimension);
  });

  it('titles a tier without data with a zero', () => {
    const period = snapshotWith({}).dashboardOverview.periodMonth;
    expect(tierTooltip({ ...period, aiCost: null }, 'capable')).toBe('高级模型: 0');
  });

  // Every figure of the period its own number (counts from 101, rates from 7 %, in the order of
  // the record's members), so a tile that reads another member shows it.
  function distinctPeriod(): DashboardPeriodDto {
    const period = structuredClone(snapshotWith({}).dashboardOverview.periodMonth);
    const tier = (k: number) => ({
      uncachedIn: k,
      cacheRead: k + 1,
      cacheWrite: k + 2,
      output: k + 3,
      costMicros: (k + 4) * 10_000,
      totalTokens: k + 5,
    });
    period.aiCost = {
      byTier: { capable: tier(600), fast: tier(700) },
      cacheSavingsMicros: 810_000,
      degradedRuns: 811,
      escalatedRuns: 812,
      averageCostPerMailMicros: 830_000,
      estimatedRows: 813,
    };
    const parts = [
      period.privacy,
      period.aiEfficiency,
      period.aiSynthesis,
      period.memoryLoop,
      period.ruleAuthoring,
      period.systemHealth,
      period.notifyResponse,
    ] as unknown as Record<string, unknown>[];
    let i = 0;
    for (const part of parts) {
      for (const key of Object.keys(part)) {
        if (typeof part[key] !== 'number') continue;
        i += 1;
        part[key] = /Rate|Ratio/.test(key) ? i / 100 : 100 + i;
      }
    }
    return period;
  }

  it('reads each tile from its own figures, in the order the grids show them', () => {
    const tiles = dashboardTiles(distinctPeriod());
    const shown = Object.entries(tiles).flatMap(([grid, list]) =>
      list.map(
        (t) => `${grid} ${t.label}: ${t.value} / ${t.sub}${t.trend ? ` → ${t.trend.metric}` : ''}`,
      ),
    );
    expect(shown).toEqual([
      'privacy AI 没碰过的邮件: 102 / 保护 106 · 拦截 105 → ai_untouched',
      'privacy AI 实际触达: 103 / 共扫描 101 · 等待 AI 104 → ai_touched',
      'privacy 重要邮件: 108 / 自动化率 11.0% → important',
      'privacy 待办与候选: 109 / 未审 110 → generated_todos',
      'synthesis 活跃主线: 112 / 当前展示',
      'synthesis 待处理事项: 113 / 等待处理',
      'synthesis 主线成功率: 14.0% / 近 7 日 → thread_synthesis_runs',
      'synthesis 决断响应率: 15.0% / 近 30 日',
      'memory 活跃记忆: 116 / 命中率 17.0%',
      'memory 平均引用: 118.0 / 每次分类',
      'memory 审批漏斗: 119 / 驳回 120 · 过期 121',
      'rules 当前规则: 122 / 自然语言 26.0%',
      'rules 规则命中: 123 / 30 日 124 → rule_hits',
      'rules 候选漏斗: 128 / 待审 127 · 驳回 130',
      'cost 高级模型用量: 605 / 6.04 元',
      'cost 快速模型用量: 705 / 7.04 元',
      'cost 缓存节省: 0.81 元 / 估算次数 813',
      'cost 平均每封邮件: 0.83 元 / 降级 811 次 · 升级 812 次',
      'syncHealth 邮箱连接: 32.0% / 暂无同步',
      'syncHealth 自动处理成功率: 33.0% / 近 7 日发生降级 136 次 → harness_runs',
      'syncHealth 通知投递: 34.0% / 本地通知历史 → notifications',
      'syncHealth 平均同步延迟: 2.25 分钟 / 按邮箱账户估算',
      'guardHealth 唤醒执行: 137 / 近 7 日唤醒次数',
      'guardHealth 复核失败率: 38.0% / 主线复核 / 焦点 / 发件人',
      'guardHealth 休眠合并: 139 / 休眠后同目标降扰',
      'guardHealth 兜底保障: 40.0% / 缺失嘱托 141 条',
      'notify 展示: 142 / 待响应 147',
      'notify 打开邮件: 48.0% / 143 次',
      'notify 主动忽略: 49.0% / 144 次',
      'notify 超时未响应: 50.0% / 146 次',
    ]);
    // The raw figure on hover is the one the tile shows.
    expect(tiles.privacy.map((t) => t.title)).toEqual([
      'AI 未触达邮件: 102',
      'AI 实际触达邮件: 103',
      '重要邮件: 108',
      '生成待办: 109',
    ]);
    expect(tiles.notify.map((t) => t.title)).toEqual([
      '展示总数: 142',
      '打开次数: 143',
      '忽略次数: 144',
      '超时未响应: 146',
    ]);
  });

  it('shows every tile pending before the overview, and the cost tiles while the period has no cost', () => {
    const pendingGrids = (period: DashboardPeriodDto | null) =>
      Object.entries(dashboardTiles(period))
        .filter(([, list]) => list.every((t) => t.pending))
        .map(([grid]) => grid);
    expect(pendingGrids(null)).toHaveLength(8);
    expect(pendingGrids({ ...distinctPeriod(), aiCost: null })).toEqual(['cost']);
    expect(pendingGrids(distinctPeriod())).toEqual([]);
  });
});

describe('the store’s record actions', () => {
  let shell: MockShell;
  const store = () => {
    setActivePinia(createPinia());
    return allStores();
  };

  beforeEach(() => {
    vi.useFakeTimers();
    resetChannelForTests();
    shell = installMockShell(window, {
      results: { cmd_snapshot: snapshotWith({}), cmd_list_chat_sessions: [] },
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(async () => {
    vi.useRealTimers();
    await new Promise((r) => setTimeout(r, 0));
    vi.restoreAllMocks();
    delete window.__TANDREL_INTERNALS__;
  });

  it('shows the count the import command returned, not the number sent', async () => {
    shell.results.cmd_import_rules = 1;
    const s = store();
    expect(
      await s.records.importRules([
        { kind: '域名', value: 'a.example', result: 'block', note: null },
        { kind: '域名', value: 'b.example', result: 'block', note: null },
      ]),
    ).toBe(true);
    expect(s.toast.notice).toBe('已导入 1 条规则');
  });

  it('sends memory candidate ids as candidateId, rejects without a reload, archives by id', async () => {
    const s = store();
    expect(await s.records.rejectMemoryCandidate('mc_1')).toBe(true);
    expect(shell.callsOf('cmd_reject_memory_candidate')).toEqual([{ candidateId: 'mc_1' }]);
    expect(shell.callsOf('cmd_snapshot_update')).toEqual([]);
    expect(s.toast.notice).toBe('已忽略这条建议');
    await s.records.approveMemoryCandidate('mc_2');
    expect(shell.callsOf('cmd_approve_memory_candidate')).toEqual([{ candidateId: 'mc_2' }]);
    await s.records.archiveMemoryItem('memory_1');
    expect(shell.callsOf('cmd_archive_memory_item')).toEqual([{ id: 'memory_1' }]);
  });

  it('approves a candidate with edited null when none is given; parse returns the candidate or null', async () => {
    const s = store();
    await s.records.approveRuleCandidate('rc_1');
    expect(shell.callsOf('cmd_approve_rule_candidate')).toEqual([{ id: 'rc_1', edited: null }]);
    shell.results.cmd_parse_rule_utterance = candidate(0.9);
    expect(await s.records.parseRuleUtterance('拦截 a@b.example')).toEqual(candidate(0.9));
    shell.failures.cmd_parse_rule_utterance = 'validation: capable_unavailable';
    expect(await s.records.parseRuleUtterance('拦截 a@b.example')).toBeNull();
    expect(s.toast.error).toBe(
      '高级模型现在不能使用（未配置、远程 AI 未开启或暂时停用）：请到系统设置检查模型。详情：capable_unavailable',
    );
  });

  it('keeps a failed channel switch on show without a timer of its own; one id at a time', async () => {
    shell.failures.cmd_toggle_channel = 'validation: 请先在设置页填写本地 Webhook URL';
    const s = store();
    const first = s.records.toggleChannel('local-webhook');
    await s.records.toggleChannel('local-webhook');
    await first;
    expect(shell.callsOf('cmd_toggle_channel')).toEqual([{ id: 'local-webhook' }]);
    expect(s.toast.error).toBe('请先在设置页填写本地 Webhook URL');
    vi.advanceTimersByTime(10_000);
    expect(s.toast.error).toBe('请先在设置页填写本地 Webhook URL');
    expect(s.records.busyChannels).toEqual({});
  });

  it('exports the dashboard with range all by default; a failure saves nothing', async () => {
    shell.results.cmd_export_dashboard_csv = 'range,period\n';
    shell.results.cmd_save_text_file = '/home/u/下载/tandrel-dashboard.csv';
    const s = store();
    await s.records.exportDashboardCsv();
    expect(shell.callsOf('cmd_export_dashboard_csv')).toEqual([{ range: 'all' }]);
    const saves = shell.callsOf('cmd_save_text_file');
    expect(saves).toHaveLength(1);
    expect(saves[0].suggestedFilename).toMatch(/^tandrel-dashboard-.{24}\.csv$/);
    expect(saves[0].content).toBe('\uFEFFrange,period\n');
    expect(s.toast.notice).toBe('价值看板已导出 · 已保存到 /home/u/下载/tandrel-dashboard.csv');
    shell.failures.cmd_export_dashboard_csv = 'internal: 读取失败';
    await s.records.exportDashboardCsv('month');
    expect(shell.callsOf('cmd_save_text_file')).toHaveLength(1);
    expect(s.toast.error).toBe('读取失败');
  });

  // The desktop window has no download handling: every export goes through the save dialog,
  // and what the notice says depends on what became of the file.
  it.each([
    ['saved', '/home/u/下载/f', null, '已导出 1 条审计日志 · 已保存到 /home/u/下载/f', null],
    ['cancelled', null, null, '已取消导出，未保存文件', null],
    ['refused', null, '写入文件失败：Permission denied', null, '写入文件失败：Permission denied'],
  ])('says so only once the audit file is %s', async (_what, path, failure, notice, error) => {
    const s = store();
    s.snapshot.snapshot = snapshotWith({ audit: [{ id: 'a1' } as AuditEntryDto] });
    let noticeWhileSaving: string | null | undefined;
    shell.handlers.cmd_save_text_file = (args) => {
      noticeWhileSaving = s.toast.notice;
      expect(args.content).toBe(`${JSON.stringify({ id: 'a1' })}\n`);
      if (failure) throw new Error(failure);
      return path;
    };
    await s.records.exportAuditJsonl();
    expect(noticeWhileSaving).toBeNull();
    expect(s.toast.notice).toBe(notice);
    expect(s.toast.error).toBe(error);
  });

  it('says that an export of a full snapshot holds only the newest audit entries', async () => {
    shell.results.cmd_save_text_file = '/tmp/a.jsonl';
    const s = store();
    const audit = Array.from({ length: 200 }, (_, i) => ({ id: `a${i}` }) as AuditEntryDto);
    s.snapshot.snapshot = snapshotWith({ audit });
    await s.records.exportAuditJsonl();
    expect(s.toast.notice).toBe(
      '已导出最近 200 条审计日志；更早的记录不在其中 · 已保存到 /tmp/a.jsonl',
    );
  });

  it('sends the configuration and the mail rows through the same dialog', async () => {
    shell.results.cmd_save_text_file = '/tmp/x';
    const s = store();
    s.snapshot.snapshot = snapshotWith({ version: '1.2.3' });
    await s.records.exportConfig();
    await s.records.exportDecisionsCsv([row('e1')]);
    const names = shell.callsOf('cmd_save_text_file').map((a) => a.suggestedFilename);
    expect(names).toEqual([
      expect.stringMatching(/^tandrel-config-.{24}\.json$/),
      expect.stringMatching(/^tandrel-decisions-.{24}\.csv$/),
    ]);
    expect(s.toast.notice).toBe('已导出 1 条决策 · 已保存到 /tmp/x');
  });

  it('hands a browser page its file as a download, with no command', async () => {
    const created = vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:x');
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => {});
    const s = store();
    delete window.__TANDREL_INTERNALS__;
    expect(
      await s.records.saveExport('a.jsonl', '{}\n', 'application/jsonl;charset=utf-8'),
    ).toEqual({
      kind: 'downloaded',
    });
    expect(created).toHaveBeenCalledTimes(1);
    expect(shell.calls).toEqual([]);
  });
});

// The words the page puts on failures and states: back-end texts turned into sentences that say
// what failed and what to do, and the labels that must not claim more than the records say.

import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import { resetChannelForTests } from '@/api/shell/core';
import { aiLockChip } from '@/components/AppTopbarModel';
import ScreenNotify from '@/screens/ScreenNotify.vue';
import { comparisonCells, periodTileSub, privacySubs } from '@/utils/dashboard';
import { monthDayMinute, smartMailTime } from '@/utils/datetime';
import { aiFlag, aiVerdictText, ruleSourceText, ruleTag } from '@/utils/mailLabels';
import { auditAction, auditEmphasis } from '@/utils/audit';
import { TASK_LABELS, taskLabel } from '@/utils/sentinel';
import { messageFrom } from '@/utils/cloudErrorText';
import {
  failureCodeLabel,
  splitErrorDetail,
  userErrorText,
  withoutErrorKinds,
} from '@/utils/userErrorText';
import type { ChannelDto, ChannelStatus, RuleDto } from '@/api/types';
import { installMockShell } from './mockShell';
import { emptySnapshot, row, snapshotWith } from './fixtures/snapshot';
import { allStores } from './allStores';

// What the screens say when the desktop has no notification service.
const NO_NOTIFICATION_SERVICE =
  '系统通知服务无法连接：这台电脑没有运行桌面通知服务，提醒会改用应用内气泡；要收到系统通知，请启动桌面的通知服务，或在通知通道里关闭“系统原生通知”';

describe('failure texts for the user', () => {
  it.each([
    // The back end's own Chinese sentence keeps its words and loses only its kinds.
    ['validation: 嘱托描述不能为空', '嘱托描述不能为空'],
    ['core: validation error: 规则名称不能为空', '规则名称不能为空'],
    [
      'core: adapter error: OpenAI-compatible API returned HTTP 401: {"error":"bad key"}',
      '模型服务拒绝了 API 密钥（HTTP 401）：请到系统设置检查密钥是否正确。详情：OpenAI-compatible API returned HTTP 401: {"error":"bad key"}',
    ],
    [
      'adapter error: OpenAI-compatible API returned HTTP 503: busy',
      '模型服务自身出错（HTTP 503），不是网络问题：请稍后再试。详情：OpenAI-compatible API returned HTTP 503: busy',
    ],
    [
      "adapter error: Couldn't connect to server (127.0.0.1:9)",
      "连接不上服务器：请检查服务器地址、端口和网络。详情：Couldn't connect to server (127.0.0.1:9)",
    ],
    [
      'AUTHENTICATIONFAILED Invalid credentials (Failure)',
      '登录被服务器拒绝：请检查账号和密码（或授权码）。详情：AUTHENTICATIONFAILED Invalid credentials (Failure)',
    ],
    // A Chinese lead with an English tail: the tail is said in Chinese too, and kept.
    [
      'AI 不可用：validation: fast_unavailable',
      'AI 不可用：快速模型现在不能使用（未配置、远程 AI 未开启或暂时停用）：请到系统设置检查模型。详情：fast_unavailable',
    ],
    [
      '系统通知服务无法连接：GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown',
      '系统通知服务无法连接：这台电脑没有运行桌面通知服务，提醒会改用应用内气泡；要收到系统通知，请启动桌面的通知服务，或在通知通道里关闭“系统原生通知”。详情：GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown',
    ],
    ['快速模型不可用：something odd', '快速模型不可用：something odd'],
    // Said with what to check where it was raised: kept as it is, not said a second time.
    [
      '连接 IMAP 服务器失败：127.0.0.1:1 拒绝连接：请检查端口。详情：Connection refused',
      '连接 IMAP 服务器失败：127.0.0.1:1 拒绝连接：请检查端口。详情：Connection refused',
    ],
    // The local database's failures, in SQLite's words, wherever they are raised.
    [
      'core: storage error: database or disk is full',
      '磁盘空间已满，这次的数据没有保存（已保存的内容不受影响）：请清理出磁盘空间后重试。详情：database or disk is full',
    ],
    [
      '同步失败：storage error: database or disk is full',
      '同步失败：磁盘空间已满，这次的数据没有保存（已保存的内容不受影响）：请清理出磁盘空间后重试。详情：database or disk is full',
    ],
    [
      'core: storage error: database disk image is malformed',
      '本地数据库文件已损坏：请退出坦德尔，按 README 的“Going back to an earlier build”一节换回副本后重新启动。详情：database disk image is malformed',
    ],
    [
      'core: storage error: disk I/O error',
      '读写本地数据时磁盘出错：请检查磁盘空间和磁盘状态后重试。详情：disk I/O error',
    ],
    // Unknown words under a known kind: the kind says what failed.
    ['core: storage error: disk full', '本地数据读写失败：请检查磁盘空间后重试。详情：disk full'],
    ['harness error: step stalled', 'AI 处理没有完成：请稍后再试。详情：step stalled'],
    // A mailbox account deleted meanwhile: its draft cannot be sent from it.
    [
      'not found: mailbox mailbox_1',
      '这个邮箱账户已被删除，不能再用它收发邮件：请改选其他邮箱账户。详情：mailbox mailbox_1',
    ],
    ['not found: outgoing o_1', '要找的内容已经不在了（可能已被删除或移走）。详情：outgoing o_1'],
    // Unknown English is not guessed at.
    ['weird thing happened', '操作未成功。详情：weird thing happened'],
    ['  ', '操作未成功，请稍后再试。'],
  ])('%o', (input, expected) => {
    expect(userErrorText(input)).toBe(expected);
  });

  it.each([
    // A command's refusal of its arguments names the value, not the command's internals.
    [
      'invalid args `input` for command `cmd_update_settings`: invalid value: integer `-3`, expected u32',
      '「-3」不是这里能用的数字：请填 0 或更大的整数后重新保存。详情：invalid value: integer `-3`, expected u32',
    ],
    [
      'invalid args `input` for command `cmd_save_focus_project`: invalid type: string "x", expected u32',
      '填写的内容类型不对（例如该填数字的地方填了文字）：请改正后重新保存。详情：invalid type: string "x", expected u32',
    ],
    [
      'invalid args `input` for command `cmd_save_rule`: unknown variant `maybe`, expected one of `allow`, `block`',
      '「maybe」不是可选的值：请从列表里重新选择后保存。详情：unknown variant `maybe`, expected one of `allow`, `block`',
    ],
    [
      'command cmd_update_settings missing required key input',
      '页面和程序的版本对不上，这次没有保存：请重新打开窗口后再试。',
    ],
    // The records' own length checks, said of the field the form shows.
    [
      'core: validation error: focus project title must be 1..=60 chars',
      '焦点标题需要 1 到 60 个字：请修改后重新保存。详情：focus project title must be 1..=60 chars',
    ],
    [
      'core: validation error: focus project desired_outcome must be <= 200 chars',
      '焦点的期望结果最多 200 个字：请缩短后重新保存。详情：focus project desired_outcome must be <= 200 chars',
    ],
    [
      'core: validation error: assignment title must be 1..=80 chars',
      '嘱托标题需要 1 到 80 个字：请修改后重新保存。详情：assignment title must be 1..=80 chars',
    ],
    [
      'core: validation error: active top focus projects are limited to 2',
      '进行中的置顶焦点最多 2 个：请先把另一个改为普通优先级或归档。详情：active top focus projects are limited to 2',
    ],
    // A model's answer that failed its checks is the model's fault, not the user's.
    [
      'core: validation error: classification score must be 0..1',
      '模型的回答不符合要求，这次没有用上：请稍后再试，若反复出现请换用其他模型。详情：classification score must be 0..1',
    ],
    // The drawer's last failure of a mail: the curl text and the bare tier code.
    [
      'core: adapter error: Failed to connect to 127.0.0.1 port 18380 after 0 ms: Could not connect to server',
      '连接不上服务器：请检查服务器地址、端口和网络。详情：Failed to connect to 127.0.0.1 port 18380 after 0 ms: Could not connect to server',
    ],
    [
      'validation: fast_unavailable',
      '快速模型现在不能使用（未配置、远程 AI 未开启或暂时停用）：请到系统设置检查模型。详情：fast_unavailable',
    ],
  ])('%o', (input, expected) => {
    expect(userErrorText(input)).toBe(expected);
  });

  it.each([
    'core: adapter error: OpenAI-compatible API returned HTTP 401: nope',
    'AI 不可用：validation: fast_unavailable',
    'invalid args `input` for command `cmd_update_settings`: invalid value: integer `-3`, expected u32',
    '嘱托描述不能为空',
  ])('reads the same when said twice: %o', (input) => {
    const once = userErrorText(input);
    expect(userErrorText(once)).toBe(once);
    expect(messageFrom(once)).toBe(once);
  });

  it.each([
    [
      '连接不上服务器：请检查端口。详情：connect() failed',
      '连接不上服务器：请检查端口。',
      'connect() failed',
    ],
    ['保存草稿失败：收件人不能为空', '保存草稿失败：收件人不能为空', null],
    ['上次处理失败：操作未成功。详情：weird', '上次处理失败：操作未成功。', 'weird'],
    ['操作未成功。详情：', '操作未成功。', null],
  ])('splits %o into its sentence and its detail', (text, sentence, detail) => {
    expect(splitErrorDetail(text)).toEqual({ sentence, detail });
  });

  it('strips nested kinds only at the start', () => {
    expect(withoutErrorKinds('core: adapter error: x: core: y')).toBe('x: core: y');
  });

  it.each([
    ['endpoint_error_429', '服务返回 HTTP 429'],
    ['adapter_error', '连接模型服务失败'],
    ['harness_error', '处理超时或未完成'],
    ['已停用', '已停用'],
    ['timeout', '请求超时'],
    ['quota_exceeded', '调用失败（quota_exceeded）'],
    ['timed out', '等待超时，对方没有及时响应：请稍后再试或检查网络。详情：timed out'],
  ])('the failure code %o reads %o', (code, label) => {
    expect(failureCodeLabel(code)).toBe(label);
  });
});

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

describe('the AI verdict in the drawer', () => {
  it.each([
    [{ aiProcessed: true, aiPending: false, verdict: 'important' }, '重要'],
    [{ aiProcessed: false, aiPending: true, verdict: 'low' }, '等待 AI 判断'],
    [{ aiProcessed: false, aiPending: false, verdict: 'reminder' }, '未交给 AI（规则定为提醒）'],
    [{ aiProcessed: false, aiPending: false, verdict: 'none' }, '未交给 AI（由规则决定）'],
  ] as const)('%o reads %o', (parts, text) => {
    expect(aiVerdictText(row('evt', parts))).toBe(text);
  });
});

describe('the rule a mail matched, in the drawer', () => {
  const rules: Pick<RuleDto, 'id' | 'kind' | 'value'>[] = [
    { id: 'rule_1', kind: '联系人', value: 'hr@corp.example' },
  ];
  it.each([
    ['protected by rule rule_1', '保护规则：联系人 hr@corp.example'],
    ['blocked by rule rule_1', '拦截规则：联系人 hr@corp.example'],
    ['规则 rule_1', '规则：联系人 hr@corp.example'],
    ['blocked by rule rule_gone', '拦截规则（已删除）'],
    ['未匹配规则', '未匹配规则'],
    ['S3 邮件头', '没有规则命中：按隐私级别，AI 只能读邮件头（发件人、主题、时间）'],
    ['S4 邮件正文', '没有规则命中：按隐私级别，AI 可以读邮件正文'],
    ['未发现重要信号', '未发现重要信号'],
  ])('%o reads %o', (source, text) => {
    expect(ruleSourceText({ ruleSrc: source, matchedRuleId: null }, rules)).toBe(text);
  });

  // A rule let the AI read the mail: before the AI has judged it the source is the privacy
  // level, after it the AI's reason; either way the rule is named.
  it.each([
    ['S3 邮件头', 'rule_1', '规则：联系人 hr@corp.example'],
    ['S4 邮件正文', 'rule_1', '规则：联系人 hr@corp.example'],
    ['客户询问报价，需要尽快回复', 'rule_1', '规则：联系人 hr@corp.example'],
    ['未发现重要信号', 'rule_gone', '规则（已删除）'],
    ['protected by rule rule_1', 'rule_1', '保护规则：联系人 hr@corp.example'],
  ])('%o with the hit of %o reads %o', (source, hit, text) => {
    expect(ruleSourceText({ ruleSrc: source, matchedRuleId: hit }, rules)).toBe(text);
  });
});

describe('the rule tag of a mail', () => {
  it.each([
    [{ rule: 'allow', ruleSrc: '规则 rule_1' }, '允许', 'allow'],
    [{ rule: 'allow', ruleSrc: 'S3 邮件头' }, '无规则', 'info'],
    [{ rule: 'allow', ruleSrc: '未匹配规则' }, '无规则', 'info'],
    [{ rule: 'allow', ruleSrc: 'S3 邮件头', matchedRuleId: 'rule_1' }, '允许', 'allow'],
    [{ rule: 'allow', ruleSrc: '客户询问报价', matchedRuleId: 'rule_1' }, '允许', 'allow'],
    [{ rule: 'protect', ruleSrc: 'protected by rule rule_2' }, '保护', 'protect'],
    [{ rule: 'block', ruleSrc: 'blocked by rule rule_3' }, '拦截', 'block'],
  ] as const)('%o reads %o', (parts, label, tone) => {
    expect(ruleTag(row('evt', parts))).toEqual({ label, tone });
  });
});

describe('audit entries in words', () => {
  it.each([
    ['发送邮件', 'to=1, cc=0, source=(none)', '发送邮件', '收件人 1 位 · 抄送 0 位 · 新邮件'],
    ['发送邮件', 'to=2, cc=1, source=evt_1', '发送邮件', '收件人 2 位 · 抄送 1 位 · 回复邮件'],
    ['通知响应', ': dismissed', '通知响应', '发件人未知 · 已关闭'],
    ['通知响应', 'boss@corp.cn: opened', '通知响应', 'boss@corp.cn · 已打开'],
    ['询问气泡响应', 'ask_1: timeout', '询问气泡响应', 'ask_1 · 超时未处理'],
    ['启动正文补抓', 'queued', '启动正文补抓', '已排队'],
    [
      'Agent 唤醒失败',
      'core: storage error: disk full',
      '助手唤醒失败',
      '本地数据读写失败：请检查磁盘空间后重试。详情：disk full',
    ],
    ['Agent 唤醒 backstop 补齐', '补齐 2 条', '助手唤醒兜底补齐', '补齐 2 条'],
    ['Agent 新动作', '', '助手新动作', ''],
    [
      '自动 AI 处理失败',
      'core: adapter error: Failed to connect to 127.0.0.1 port 9',
      '自动 AI 处理失败',
      '连接不上服务器：请检查服务器地址、端口和网络。详情：Failed to connect to 127.0.0.1 port 9',
    ],
    ['邮箱同步失败', '', '邮箱同步失败', ''],
    // No notification service on the desktop: what to do, then the bus's own words.
    [
      '系统通知无法连接',
      'GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.Notifications was not provided by any .service files',
      '系统通知无法连接',
      `${NO_NOTIFICATION_SERVICE}。详情：GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name org.freedesktop.Notifications was not provided by any .service files`,
    ],
    [
      '系统通知无法连接',
      'the notification service did not answer in time',
      '系统通知无法连接',
      '系统通知服务没有及时响应，提醒会改用应用内气泡：若反复出现，请检查桌面的通知服务。详情：the notification service did not answer in time',
    ],
    // Emphases that only look like the fixed forms stay as written.
    ['保存嘱托', 'to=1, cc=0, source=(none)', '保存嘱托', 'to=1, cc=0, source=(none)'],
    ['通知响应', 'boss: maybe', '通知响应', 'boss: maybe'],
  ])('%o · %o reads %o · %o', (action, emphasis, shownAction, shownEmphasis) => {
    expect(auditAction({ action })).toBe(shownAction);
    expect(auditEmphasis({ action, emphasis })).toBe(shownEmphasis);
  });
});

describe('the names of AI runs', () => {
  it('names every task type', () => {
    const types: string[] = [
      'retrieve_memory',
      'classify_importance',
      'extract_action',
      'create_reminder',
      'propose_memory',
      'parse_rule',
      'send_notification',
      'extract_decision_item',
      'synthesize_thread_line',
      'compose_reply',
      'review_active_items',
      'review_sender_pattern',
      'review_focus_project',
      'parse_assignment',
      'review_assignment',
      'chat_plan_turn',
      'chat_tool_call',
    ];
    expect(Object.keys(TASK_LABELS).sort()).toEqual([...types].sort());
    expect(types.map(taskLabel)).not.toContain('其他处理');
  });
});

describe('the dashboard comparison', () => {
  const period = (comparison: object) => {
    const p = emptySnapshot().dashboardOverview.periodMonth;
    return { ...p, comparison: { ...p.comparison, ...comparison } };
  };

  it('shows no change against a period without mail, and says why', () => {
    // The record has no change against nothing, as the CSV export has none.
    const cells = comparisonCells(
      period({
        previousLabel: '上月',
        scannedDeltaRatio: null,
        aiUntouchedDeltaRatio: null,
        ruleHitsDeltaRatio: null,
        yearOverYearScannedDeltaRatio: null,
      }),
    );
    expect(cells.map((c) => [c.label, c.value, c.sub])).toEqual([
      ['扫描环比', '—', '上月无记录，无法对比'],
      ['AI 未触达环比', '—', '上月无记录，无法对比'],
      ['规则命中环比', '—', '上月无记录，无法对比'],
      ['扫描同比', '—', '去年同期无记录，无法对比'],
    ]);
  });

  it('says that the whole time has nothing before it', () => {
    const cells = comparisonCells(period({ previousLabel: '无上一周期' }), false);
    expect(cells.map((c) => [c.value, c.sub])).toEqual(
      Array(4).fill(['—', '总计没有更早的周期可比']),
    );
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

  it('shows the parts of the scan that add up to it', () => {
    const p = emptySnapshot().dashboardOverview.periodMonth.privacy;
    const subs = privacySubs({
      ...p,
      scanned: 10,
      aiTouched: 5,
      aiUntouched: 3,
      aiWaiting: 2,
      protected: 1,
      blocked: 2,
    });
    expect(subs).toEqual({ untouched: '保护 1 · 拦截 2', touched: '共扫描 10 · 等待 AI 2' });
  });
});

describe('the AI chip of the top bar', () => {
  const now = Date.parse('2026-03-02T10:00:00Z');
  const status = (fast: object, capable: object = {}) => {
    const s = emptySnapshot().aiRuntimeStatus;
    return { ...s, fast: { ...s.fast, ...fast }, capable: { ...s.capable, ...capable } };
  };
  const later = '2026-03-02T10:15:00Z';

  it.each([
    ['no breaker open', status({}), null],
    [
      'an open breaker whose window passed',
      status({ circuitOpen: true, circuitOpensUntil: '2026-03-02T09:59:00Z' }),
      null,
    ],
    ['an open breaker without an end', status({ circuitOpen: true }), null],
    [
      'the breaker of the local rule engine',
      status({
        provider: 'local_heuristic',
        circuitOpen: true,
        circuitOpensUntil: '2026-03-02T10:05:00Z',
      }),
      null,
    ],
  ])('is hidden with %s', (_, s, expected) => {
    expect(aiLockChip(s, now)).toBe(expected);
  });

  it('names the tiers that are locked and until when', () => {
    const chip = aiLockChip(
      status(
        { circuitOpen: true, circuitOpensUntil: '2026-03-02T10:05:00Z' },
        { circuitOpen: true, circuitOpensUntil: later },
      ),
      now,
    );
    const at = smartMailTime(new Date(Date.parse(later)).toISOString());
    expect(chip).toEqual({
      tone: 'bad',
      label: `AI 暂停 · ${at} 恢复`,
      title: `快速模型、高级模型连续失败 3 次，暂时停用到 ${at}；在系统设置里「检测 AI 是否可用」成功可提前恢复`,
    });
  });
});

describe('failure texts on the notification screen', () => {
  beforeEach(() => {
    resetChannelForTests();
    installMockShell(window, { results: { cmd_list_chat_sessions: [] } });
    setActivePinia(createPinia());
  });
  afterEach(() => {
    delete window.__TANDREL_INTERNALS__;
  });

  it('marks an unreachable channel as a fault in words and keeps other meta lines', async () => {
    const channel = (id: string, meta: string, status: ChannelStatus, on: boolean): ChannelDto => ({
      id,
      icon: 'D',
      title: id,
      meta,
      status,
      kind: 'local',
      on,
    });
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({
      channels: [
        channel(
          'desktop',
          '系统通知服务无法连接：GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown',
          '无法连接',
          true,
        ),
        channel('local-webhook', 'Windows / macOS / Linux 原生 toast', '已启用', true),
      ],
      notifyHistory: [
        {
          id: 'n1',
          time: '05-14 08:00',
          at: '2026-05-14T00:00:00Z',
          channel: '本地 Webhook',
          subject: '报价',
          status: '投递失败',
          detail: "Couldn't connect to server",
          retryCount: 2,
          canRetry: true,
          nextTryAt: '2026-05-14T00:30:00Z',
        },
        {
          id: 'n2',
          time: '05-13 23:50',
          at: '2026-05-13T23:50:00Z',
          channel: '桌面气泡',
          subject: '合同',
          status: '待投递',
          detail: null,
          retryCount: 0,
          canRetry: false,
          nextTryAt: '2026-05-13T23:50:00Z',
        },
      ],
    });
    const w = mount(ScreenNotify);
    const rows = w.findAll('.channel-row');
    expect(rows.map((r) => [r.find('.channel-meta').text(), r.find('.tag').classes()])).toEqual([
      [
        '系统通知服务无法连接：这台电脑没有运行桌面通知服务，提醒会改用应用内气泡；要收到系统通知，请启动桌面的通知服务，或在通知通道里关闭“系统原生通知”。详情：GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown',
        expect.arrayContaining(['block']),
      ],
      ['Windows / macOS / Linux 原生 toast', expect.arrayContaining(['allow'])],
    ]);
    expect(w.find('.detail').text()).toBe(
      "连接不上服务器：请检查服务器地址、端口和网络。详情：Couldn't connect to server · 重试 2",
    );
    // The failed delivery's next attempt stands apart from when it failed; a delivery due when
    // it was made says nothing more.
    const deliveries = w.findAll('.notify-row');
    expect(deliveries[0].find('.time').text()).toBe(monthDayMinute('2026-05-14T00:00:00Z'));
    expect(deliveries[0].find('.next-try').text()).toBe(
      `下次尝试 ${monthDayMinute('2026-05-14T00:30:00Z')}`,
    );
    expect(deliveries[1].find('.next-try').exists()).toBe(false);
    w.unmount();
  });
});

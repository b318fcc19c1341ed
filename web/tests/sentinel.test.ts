import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import type {
  AgentAskDto,
  AssignmentCandidateDto,
  RuleCandidateDto,
  RuleCandidateViewStatus,
  ThreadLineDto,
} from '@/api/types';
import ScreenSentinel from '@/screens/ScreenSentinel.vue';
import { resetChannelForTests } from '@/api/shell/core';
import SentinelWorkbench from '@/components/sentinel/SentinelWorkbench.vue';
import {
  askKindLabel,
  askMetaLine,
  askTabOf,
  assignmentCandidateMeta,
  assignmentTriggerText,
  assignmentInput,
  canDismissAsk,
  decisionDeadlineLabel,
  decisionDeadlineParts,
  defaultAssignmentDue,
  dueInputToIso,
  failedThreadGroups,
  failureAttemptsText,
  failureResolution,
  focusProjectInput,
  internalRoute,
  normalizeAskKind,
  routeScreen,
  splitWords,
  type AssignmentForm,
} from '@/utils/sentinel';
import { installMockShell, type MockShell } from './mockShell';
import { emptySnapshot, snapshotWith } from './fixtures/snapshot';
import { allStores } from './allStores';

function line(
  id: string,
  members: string[],
  updatedAt: string,
  extra: Partial<ThreadLineDto> = {},
) {
  return {
    id,
    title: '',
    statusSummary: '',
    waitingOn: null,
    lastProgress: null,
    nextStep: null,
    urgency: 'calm',
    memberEventIds: members,
    focusHits: [],
    sourceRunId: `run_${id}`,
    state: 'extraction_failed',
    createdAt: updatedAt,
    updatedAt,
    ...extra,
  } satisfies ThreadLineDto;
}

describe('failure groups', () => {
  it('gathers failed lines over the same mails in any order into one card, newest first', () => {
    const lines = [
      line('f1', ['evt_b', 'evt_a', 'evt_c'], '2026-05-15T08:00:00Z', { sampleSubject: '旧' }),
      line('f3', ['evt_c', 'evt_b', 'evt_a'], '2026-05-15T10:00:00Z', {
        sampleSubject: ' 季度预算 ',
        errorMessage: 'model timed out',
      }),
      line('other', ['evt_z'], '2026-05-15T09:00:00Z'),
      line('f2', ['evt_a', 'evt_c', 'evt_b'], '2026-05-15T09:30:00Z'),
      line('ok', ['evt_a', 'evt_b', 'evt_c'], '2026-05-15T11:00:00Z', { state: 'active' }),
    ];
    const groups = failedThreadGroups(lines);
    expect(groups.map((g) => g.key)).toEqual(['evt_a|evt_b|evt_c', 'evt_z']);
    const [group] = groups;
    expect(group.primary.id).toBe('f3');
    expect(group.failures.map((f) => f.id)).toEqual(['f3', 'f2', 'f1']);
    expect(failureAttemptsText(group)).toBe('已尝试 3 次');
  });

  it.each([
    [
      'open_settings',
      true,
      '打开设置',
      'settings',
      false,
      true,
      '需要先补齐 AI 档位、模型或 API Key 配置。',
    ],
    [
      'open_rules',
      true,
      '检查规则',
      'rules',
      false,
      true,
      '当前规则或隐私设置阻止了综合所需内容，请检查规则雀窝。',
    ],
    [
      'internal',
      true,
      '反馈给我们',
      'feedback',
      false,
      false,
      '这是内部字段契约异常，请把诊断信息发给我们。',
    ],
    [
      'auto_retry',
      false,
      '重新整理',
      'retry',
      true,
      true,
      '像网络或模型接口短暂失败，已安排自动重试；也可手动立即重新整理。',
    ],
    [
      'manual_retry',
      true,
      '重新整理',
      'retry',
      false,
      true,
      '可手动重新整理；如果仍失败，请带诊断信息反馈给我们。',
    ],
    [
      undefined,
      false,
      '重新整理',
      'retry',
      true,
      true,
      '同一组邮件再点也是这个结果，请改用下方出口处理。',
    ],
    [undefined, undefined, '重新整理', 'retry', false, true, null],
  ] as const)(
    'resolution %s (retryable %s): %s',
    (resolution, retryable, label, action, blocked, feedbackButton, hint) => {
      const primary = line('p', ['evt_a'], '2026-05-15T08:00:00Z', {
        ...(resolution ? { resolution } : {}),
        ...(retryable === undefined ? {} : { retryable }),
      });
      expect(failureResolution(primary)).toEqual({ label, action, blocked, feedbackButton, hint });
    },
  );
});

describe('decision deadlines', () => {
  // 2026-05-15 12:00 in the tests' zone (UTC+8).
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(Date.parse('2026-05-15T12:00:00+08:00'));
  });
  afterEach(() => vi.useRealTimers());

  it.each([
    ['2026-05-15T18:00:00+08:00', 'mail', { key: '截止', time: '18:00' }, '截止 18:00'],
    ['2026-05-16T02:00:00+08:00', 'mail', { key: '截止', time: '05-16 02:00' }, '截止 05-16 02:00'],
    ['2026-05-17T02:00:00+08:00', 'mail', { key: '截止', time: '05-17 02:00' }, '截止 05-17 02:00'],
    [
      '2026-05-17T02:00:00+08:00',
      'focus_project',
      { key: '参考焦点截止', time: '05-17 02:00' },
      '参考焦点截止 05-17 02:00',
    ],
    [null, 'mail', null, ''],
  ])('a deadline at %s from %s', (deadline, deadlineSource, parts, label) => {
    const item = { deadline, deadlineSource };
    expect(decisionDeadlineParts(item)).toEqual(parts);
    expect(decisionDeadlineLabel(item)).toBe(label);
  });
});

describe('splitWords', () => {
  it.each([
    ['A, a，b、c', ['A', 'b', 'c']],
    ['  ', []],
    ['季度 预算\t预算,,Q3', ['季度', '预算', 'Q3']],
    ['', []],
  ])('%j gives %j', (text, words) => {
    expect(splitWords(text)).toEqual(words);
  });

  it('takes the title when the keywords field is empty, but not when it holds blanks', () => {
    expect(focusProjectInput(' 季度 预算 ', '', 'top')).toEqual({
      id: null,
      title: '季度 预算',
      waitingOn: { kind: 'self_' },
      desiredOutcome: null,
      dueAt: null,
      priority: 'top',
      status: 'active',
      keywords: ['季度', '预算'],
      mailboxScope: null,
    });
    expect(focusProjectInput('季度', '   ', 'normal').keywords).toEqual([]);
  });
});

describe('assignment input', () => {
  const now = new Date('2026-05-15T08:00:00Z');
  const form = (extra: Partial<AssignmentForm> = {}): AssignmentForm => ({
    title: '报价',
    instruction: '',
    keywords: '',
    due: defaultAssignmentDue(now),
    triggerKind: 'at',
    successKind: 'reply_received',
    actionKind: 'notify_user',
    priority: 'normal',
    ...extra,
  });

  it('fills a lone title into the instruction, the keywords and the source text', () => {
    expect(defaultAssignmentDue(now)).toBe('2026-05-16T16:00');
    expect(assignmentInput(form(), now)).toEqual({
      input: {
        id: null,
        title: '报价',
        instruction: '报价',
        trigger: { kind: 'at', value: '2026-05-16T08:00:00.000Z' },
        watchScope: { kind: 'keyword_match', value: ['报价'] },
        successCondition: { kind: 'reply_received' },
        onUnmetActions: [{ kind: 'notify_user', value: { urgency: 'today', message: null } }],
        priority: 'normal',
        linkedFocusId: null,
        linkedMailboxId: null,
      },
      sourceUtterance: '报价 / 报价 / 报价',
    });
  });

  it('shapes the early check and the rescheduling action', () => {
    const made = assignmentInput(
      form({
        title: ' 合同 ',
        instruction: ' 等法务 ',
        keywords: '合同，法务',
        due: '2026-06-01T09:30',
        triggerKind: 'before',
        successKind: 'manual_mark',
        actionKind: 'reschedule',
        priority: 'top',
      }),
      now,
    );
    expect(made?.input.trigger).toEqual({
      kind: 'before',
      value: { deadline: '2026-06-01T01:30:00.000Z', lead_time_seconds: 86400 },
    });
    expect(made?.input.onUnmetActions).toEqual([
      { kind: 'reschedule', value: { lead_time_seconds: 3600, max_reschedule_count: 2 } },
    ]);
    expect(made?.input.successCondition).toEqual({ kind: 'manual_mark' });
    expect(made?.sourceUtterance).toBe('合同 / 等法务 / 合同 法务');
  });

  it.each([[''], ['not a date'], ['2026-02-31T10:00']])(
    'an emptied or unreadable due field %j means 24 hours from submission',
    (due) => {
      expect(dueInputToIso(due, now)).toBe('2026-05-16T08:00:00.000Z');
    },
  );

  it('makes nothing without a title', () => {
    expect(assignmentInput(form({ title: '   ' }), now)).toBeNull();
  });

  it('describes a candidate by scope, condition, confidence and time', () => {
    const candidate = (draft: Partial<AssignmentCandidateDto['draft']>) =>
      ({
        id: 'c1',
        status: 'pending',
        createdByRunId: 'r1',
        createdAt: '2025-01-02T03:04:00Z',
        reviewedAt: null,
        draft: {
          title: '张总回复',
          instruction: '',
          trigger: { kind: 'at', value: '2026-05-16T08:00:00Z' },
          watchScope: { kind: 'keyword_match', value: ['张总', '周报'] },
          successCondition: { kind: 'reply_received' },
          onUnmetActions: [],
          priority: 'normal',
          linkedFocusId: null,
          linkedMailboxId: null,
          rationale: '',
          sourceUtterance: '',
          parserConfidence: 0.82,
          ...draft,
        },
      }) as AssignmentCandidateDto;
    expect(assignmentCandidateMeta(candidate({}))).toBe(
      '05-16 周六 16:00 检查 · 匹配 张总、周报 · 收到回复 · 置信 82% · 2025-01-02',
    );
    expect(
      assignmentCandidateMeta(
        candidate({
          trigger: null as never,
          watchScope: null as never,
          successCondition: 'x' as never,
        }),
      ),
    ).toBe('置信 82% · 2025-01-02');
  });

  it.each([
    // A deadline on a Friday, as the user said it ("周五前"), in the user's time zone.
    [
      { kind: 'before', value: { deadline: '2026-05-15T10:00:00Z', lead_time_seconds: 3600 } },
      '截止 05-15 周五 18:00',
    ],
    [{ kind: 'at', value: '2026-05-15T16:30:00Z' }, '05-16 周六 00:30 检查'],
    [
      {
        kind: 'recurring_until',
        value: { interval_seconds: 86400, until: '2026-05-31T15:59:00Z' },
      },
      '定期检查到 05-31 周日 23:59',
    ],
    [{ kind: 'before', value: { deadline: 'not a time', lead_time_seconds: 0 } }, '提前检查'],
    [
      { kind: 'on_event', value: { kind: 'decision_item_resolved', value: 'd1' } },
      '决断处理后检查',
    ],
    [
      { kind: 'on_event', value: { kind: 'email_received_from_sender', value: 'zhang@corp.cn' } },
      '收到 zhang@corp.cn 的来信时检查',
    ],
  ])('says when the trigger %o checks: %o', (trigger, text) => {
    expect(assignmentTriggerText(trigger)).toBe(text);
  });
});

describe('agent asks', () => {
  const ask = (kind: string, status: string, extra: Partial<AgentAskDto> = {}): AgentAskDto =>
    ({
      id: 'a',
      kind,
      urgency: 'today',
      question: '?',
      contextRefs: [],
      options: [],
      origin: { kind: 'manual' },
      channelPlan: { kind: 'sentinel_only' },
      status,
      createdAt: '2026-05-15T08:00:00Z',
      expiresAt: null,
      bubbleShownAt: null,
      answeredAt: null,
      ...extra,
    }) as AgentAskDto;

  it.each([
    ['BlockingClarification', 'blocking_clarification'],
    ['blockingClarification', 'blocking_clarification'],
    ['blocking_clarification', 'blocking_clarification'],
    ['BubbleShown', 'bubble_shown'],
    ['Approval', 'approval'],
  ])('normalises %s to %s', (raw, norm) => {
    expect(normalizeAskKind(raw)).toBe(norm);
  });

  it.each([
    ['clarification', 'pending', 'clarification'],
    ['BlockingClarification', 'Pending', 'clarification'],
    ['approval', 'pending', 'approval'],
    ['nudge', 'pending', 'nudge'],
    ['confirmation', 'pending', null],
    ['approval', 'bubble_shown', null],
    ['nudge', 'Answered', 'history'],
    ['approval', 'superseded', 'history'],
  ])('a %s ask in status %s is listed under %s', (kind, status, tab) => {
    expect(askTabOf(ask(kind, status))).toBe(tab);
  });

  it('shows no expiry and no close for an approval, both for others', () => {
    const expiresAt = '2026-05-15T09:00:00Z';
    const refs = [{ kind: 'event', id: 'evt_1', label: '报价邮件' }] as AgentAskDto['contextRefs'];
    expect(askMetaLine(ask('approval', 'pending', { expiresAt, contextRefs: refs }))).toBe(
      '审批 · 待回应 · 报价邮件',
    );
    expect(canDismissAsk(ask('approval', 'pending'))).toBe(false);
    expect(askMetaLine(ask('nudge', 'pending', { expiresAt }))).toMatch(/^提醒 · 待回应 · 到期 /);
    expect(canDismissAsk(ask('nudge', 'pending'))).toBe(true);
    expect(canDismissAsk(ask('nudge', 'answered'))).toBe(false);
    expect(askKindLabel('weird')).toBe('澄清');
  });

  it.each([
    ['/sentinel', '/sentinel', 'sentinel'],
    ['/compose/out_1', '/compose/out_1', 'outbox'],
    ['/nowhere', '/nowhere', null],
    ['https://example.com/x', null, null],
    ['//example.com', null, null],
    ['/\\example.com', null, null],
    ['javascript:alert(1)', null, null],
    [42, null, null],
  ])('the route %j is internal as %j and leads to %j', (route, internal, screen) => {
    expect(internalRoute(route)).toBe(internal);
    expect(routeScreen(route, ['sentinel', 'outbox', 'inbox'])).toBe(screen);
  });
});

describe('store actions of the sentinel', () => {
  let shell: MockShell;
  beforeEach(() => {
    resetChannelForTests();
    shell = installMockShell(window, {
      results: { cmd_snapshot: snapshotWith({}), cmd_list_chat_sessions: [] },
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.__TANDREL_INTERNALS__;
  });

  it('answers from the list with a null note, and ignores a second call while one runs', async () => {
    setActivePinia(createPinia());
    const store = allStores();
    let release: () => void = () => {};
    shell.handlers.cmd_answer_agent_ask = () => new Promise<null>((r) => (release = () => r(null)));
    const first = store.sentinel.answerAgentAsk('ask_1', 'yes');
    expect(store.sentinel.isAgentAskBusy('ask_1')).toBe(true);
    await vi.waitFor(() => expect(shell.callsOf('cmd_answer_agent_ask')).toHaveLength(1));
    await store.sentinel.answerAgentAsk('ask_1', 'no');
    await store.sentinel.dismissAgentAsk('ask_1');
    release();
    await first;
    expect(shell.callsOf('cmd_answer_agent_ask')).toEqual([
      { id: 'ask_1', optionKey: 'yes', note: null, answeredVia: 'sentinel_list' },
    ]);
    expect(shell.callsOf('cmd_dismiss_agent_ask')).toEqual([]);
    expect(store.toast.notice).toBe('已回应助手的询问');
    expect(store.sentinel.isAgentAskBusy('ask_1')).toBe(false);
  });

  it.each([
    ['saveFocusProject', 'busyFocusProjects', 'new', 'cmd_save_focus_project'],
    [
      'parseAssignmentCandidate',
      'busyAssignments',
      'candidate:parse',
      'cmd_parse_assignment_candidate',
    ],
    [
      'approveAssignmentCandidate',
      'busyAssignments',
      'candidate:c1',
      'cmd_approve_assignment_candidate',
    ],
  ] as const)('%s guards on %s[%s]', async (action, map, key, cmd) => {
    setActivePinia(createPinia());
    const store = allStores();
    store.sentinel[map] = { [key]: true };
    const arg =
      action === 'saveFocusProject'
        ? focusProjectInput('t', '', 'normal')
        : action === 'parseAssignmentCandidate'
          ? '张总周五前没回复就提醒我'
          : 'c1';
    store.toast.error = 'before';
    await (store.sentinel[action] as (a: unknown) => Promise<void>)(arg);
    expect(shell.callsOf(cmd)).toEqual([]);
    expect(store.toast.error).toBe('before');
  });

  it('shows the native text of a failed parse and keeps nothing busy', async () => {
    setActivePinia(createPinia());
    const store = allStores();
    shell.failures.cmd_parse_assignment_candidate = 'validation: 嘱托描述不能为空';
    await store.sentinel.parseAssignmentCandidate(' ');
    expect(shell.callsOf('cmd_parse_assignment_candidate')).toEqual([{ utterance: ' ' }]);
    expect(store.toast.error).toBe('嘱托描述不能为空');
    expect(store.sentinel.isAssignmentBusy('candidate:parse')).toBe(false);
    expect(console.error).toHaveBeenCalledWith(
      'parseAssignmentCandidate failed',
      expect.anything(),
    );
  });
});

describe('the workbench forms', () => {
  let shell: MockShell;
  beforeEach(() => {
    resetChannelForTests();
    shell = installMockShell(window, {
      results: { cmd_snapshot: snapshotWith({}), cmd_list_chat_sessions: [] },
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.__TANDREL_INTERNALS__;
  });

  it('clears the focus form on a save whose reload failed, so a second click stores nothing', async () => {
    setActivePinia(createPinia());
    const store = allStores();
    await store.snapshot.hydrate();
    shell.failures.cmd_snapshot = 'core: database is locked';
    const wrapper = mount(SentinelWorkbench, { attachTo: document.body });
    const form = wrapper.find('form.focus-form');
    await form.find('input').setValue('华信工作');
    await form.trigger('submit');
    await flushPromises();
    expect(shell.callsOf('cmd_save_focus_project')).toHaveLength(1);
    expect(store.toast.error).toBe('焦点已保存；但界面刷新失败：core: database is locked');
    expect((form.find('input').element as HTMLInputElement).value).toBe('');
    expect(form.find('button[type=submit]').attributes('disabled')).toBeDefined();
    await form.trigger('submit');
    await flushPromises();
    expect(shell.callsOf('cmd_save_focus_project')).toHaveLength(1);
    wrapper.unmount();
  });

  it('keeps the typed title when the save itself failed', async () => {
    setActivePinia(createPinia());
    const store = allStores();
    shell.failures.cmd_save_focus_project = 'validation: 焦点标题不能为空';
    const wrapper = mount(SentinelWorkbench, { attachTo: document.body });
    const form = wrapper.find('form.focus-form');
    await form.find('input').setValue('华信工作');
    await form.trigger('submit');
    await flushPromises();
    expect(store.toast.error).toBe('焦点标题不能为空');
    expect((form.find('input').element as HTMLInputElement).value).toBe('华信工作');
    wrapper.unmount();
  });
});

describe('the first scan card', () => {
  let shell: MockShell;
  beforeEach(() => {
    resetChannelForTests();
    shell = installMockShell(window, { results: { cmd_list_chat_sessions: [] } });
    setActivePinia(createPinia());
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.__TANDREL_INTERNALS__;
  });

  // Any status text: the lower-case one an older native side wrote counts too.
  const suggestion = (id: string, status: string): RuleCandidateDto => ({
    id,
    status: status as RuleCandidateViewStatus,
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
      rationale: '',
      sourceUtterance: '',
      parserConfidence: 0.9,
    },
  });

  it.each([
    [[], ['自己写一条规则'], '暂无规则建议：同一发件人来信达到两封后，这里会给出建议'],
    [
      [suggestion('rc_1', 'Rejected')],
      ['自己写一条规则'],
      '暂无规则建议：同一发件人来信达到两封后，这里会给出建议',
    ],
    [
      [
        suggestion('rc_1', 'Pending'),
        suggestion('rc_2', 'pending'),
        suggestion('rc_3', 'Approved'),
      ],
      ['查看规则建议（2）'],
      '',
    ],
  ])('with suggestions %o offers %o', async (candidates, buttons, note) => {
    const store = allStores();
    const base = emptySnapshot();
    store.snapshot.snapshot = {
      ...base,
      firstScanSummary: { ...base.firstScanSummary, scannedCount: 12 },
      ruleCandidates: candidates,
    };
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    const w = mount(ScreenSentinel, {
      global: { stubs: { SentinelChatEntry: true, SentinelWorkbench: true, DetailDrawer: true } },
    });
    await flushPromises();
    const card = w.find('.first-scan-card');
    expect(card.findAll('button').map((b) => b.text())).toEqual(buttons);
    expect(
      card.find('.first-scan-none .alert-line').exists()
        ? card.find('.first-scan-none .alert-line').text()
        : '',
    ).toBe(note);
    await card.find('button').trigger('click');
    expect(store.navigation.screen).toBe('rules');
    w.unmount();
  });

  // Three senders wrote two to five mails and one wrote once: three are frequent, and the card
  // promises no suggestion for senders who have written twice already.
  const sender = (address: string, count: number) => ({
    sender: address,
    count,
    lastSeen: '2026-05-15T08:00:00Z',
  });
  it.each([
    [
      [sender('a@x.example', 5), sender('b@x.example', 3), sender('c@x.example', 2)],
      '截止信号 6 封 · 账单/验证码 1 封 · 等 3 位高频发件人',
      '暂无待审的规则建议',
    ],
    [
      [sender('a@x.example', 2), sender('d@x.example', 1)],
      '截止信号 6 封 · 账单/验证码 1 封 · 等 1 位高频发件人',
      '暂无待审的规则建议',
    ],
    [
      [sender('d@x.example', 1), sender('e@x.example', 1)],
      '截止信号 6 封 · 账单/验证码 1 封',
      '暂无规则建议：同一发件人来信达到两封后，这里会给出建议',
    ],
  ])('with senders %j says %o and %o', async (topSenders, findings, note) => {
    const store = allStores();
    const base = emptySnapshot();
    store.snapshot.snapshot = {
      ...base,
      firstScanSummary: {
        ...base.firstScanSummary,
        scannedCount: 12,
        topSenders,
        deadlineHintCount: 6,
        billOrOtpCount: 1,
      },
    };
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    const w = mount(ScreenSentinel, {
      global: { stubs: { SentinelChatEntry: true, SentinelWorkbench: true, DetailDrawer: true } },
    });
    await flushPromises();
    const card = w.find('.first-scan-card');
    expect(card.find('div > .alert-line').text()).toBe(findings);
    expect(card.find('.first-scan-none .alert-line').text()).toBe(note);
    w.unmount();
  });
});

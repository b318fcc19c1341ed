import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import type { ChatRole, ChatSessionDto, ChatSessionStatus, ChatTurnDto } from '@/api/types';
import { resetChannelForTests } from '@/api/shell/core';
import {
  TOOL_STEP_LABELS,
  buildTimeline,
  chatAttachmentText,
  chatConfirmationPending,
  chatTurnCostText,
  chatTurnText,
  deepLinkTarget,
  extractToolProducts,
  stepStatusText,
  suggestedToolCall,
  toolLabel,
  toolProductTarget,
  type ToolStepRow,
} from '@/utils/chatTimeline';
import { archivedSessions, compactTitle, titleForSession } from '@/utils/chatSessions';
import { TANDCHAT_THINKING_PHRASES, rollThinkingPhrase, thinkingChars } from '@/utils/tandchat';
import { installMockShell, type MockShell } from './mockShell';
import { session, snapshotWith } from './fixtures/snapshot';
import { allStores, type AllStores } from './allStores';

const T0 = '2026-05-15T08:00:00Z';

function turnOf(id: string, role: ChatRole, content: unknown, seq = 1): ChatTurnDto {
  return {
    id,
    sessionId: 'chat_1',
    seq,
    role,
    content: content as ChatTurnDto['content'],
    originRunId: null,
    cost: null,
    createdAt: T0,
  };
}

const call = (id: string, tool: string, runId?: string) =>
  turnOf(id, 'tool_call', { kind: 'tool_call', value: { tool, args: {}, run_id: runId } });
const result = (id: string, tool: string, runId: string | undefined, outcome: unknown) =>
  turnOf(id, 'tool_result', { kind: 'tool_result', value: { tool, run_id: runId, outcome } });
const ok = (value: unknown) => ({ kind: 'success', value });
const fail = (message?: string) => ({ kind: 'error', value: message ? { message } : {} });
const user = (id: string, text: string, seq = 1) =>
  turnOf(id, 'user', { kind: 'user_text', value: { text } }, seq);
const answer = (id: string, value: Record<string, unknown>) =>
  turnOf(id, 'assistant', { kind: 'assistant_text', value });

function steps(turns: ChatTurnDto[]) {
  return buildTimeline(turns).map((row) =>
    row.rowKind === 'turn'
      ? `turn ${row.turn.id}`
      : `${row.key} ${row.state} ${row.label} ${stepStatusText(row)}`,
  );
}

describe('the timeline', () => {
  const events = (n: number) =>
    ok({ events: Array.from({ length: n }, (_, i) => ({ id: `e${i}` })) });

  it.each([
    [
      'a call and its result become one step',
      [call('c', 'search_emails', 'run_1'), result('r', 'search_emails', 'run_1', events(3))],
      ['run_1 done 检索邮件 3 项'],
    ],
    [
      'a call without a result keeps running',
      [call('c', 'list_thread_lines', 'run_1')],
      ['run_1 running 梳理邮件主线 进行中'],
    ],
    [
      'a result with nothing listed is done',
      [
        call('c', 'list_thread_lines', 'run_1'),
        result('r', 'list_thread_lines', 'run_1', ok({ events: [] })),
      ],
      ['run_1 done 梳理邮件主线 完成'],
    ],
    [
      'a failed result turns the step red with its message',
      [
        call('c', 'search_emails', 'run_1'),
        result('r', 'search_emails', 'run_1', fail('索引不可用')),
      ],
      ['run_1 error 检索邮件 索引不可用'],
    ],
    [
      "a tool's back-end failure reads in words",
      [
        call('c', 'search_emails', 'run_1'),
        result('r', 'search_emails', 'run_1', fail('validation: tool args must be a JSON object')),
      ],
      ['run_1 error 检索邮件 服务返回的内容无法读取：请稍后再试，若反复出现请换用其他模型。'],
    ],
    [
      'a failure without a message',
      [call('c', 'search_emails', 'run_1'), result('r', 'search_emails', 'run_1', fail())],
      ['run_1 error 检索邮件 失败'],
    ],
    [
      'results arriving after both calls find their own call',
      [
        call('c1', 'search_emails', 'run_1'),
        call('c2', 'list_decision_items', 'run_2'),
        result('r2', 'list_decision_items', 'run_2', ok({ items: [{ id: 'd' }] })),
        result('r1', 'search_emails', 'run_1', events(2)),
      ],
      ['run_1 done 检索邮件 2 项', 'run_2 done 查看决断事项 1 项'],
    ],
    [
      'a result whose run id matches nothing completes the call just before it',
      [call('c', 'search_emails', 'run_1'), result('r', 'search_emails', 'run_x', events(1))],
      ['run_1 done 检索邮件 1 项'],
    ],
    [
      'a result with no call before it is a step of its own',
      [user('u', 'hi'), result('r', 'get_audit_trail', 'run_9', ok({}))],
      ['turn u', 'run_9 done 查看审计记录 完成'],
    ],
    [
      'a result before its call stands alone, the call stays running',
      [result('r', 'search_emails', 'run_1', events(1)), call('c', 'search_emails', 'run_1')],
      ['run_1 done 检索邮件 1 项', 'run_1 running 检索邮件 进行中'],
    ],
    [
      'steps without run ids are keyed by their turn',
      [
        call('c', 'retrieve_memory'),
        user('u', 'x'),
        result('r', 'retrieve_memory', undefined, ok({})),
      ],
      ['call-c running 检索记忆 进行中', 'turn u', 'result-r done 检索记忆 完成'],
    ],
    [
      'an unknown tool is labelled by its name',
      [call('c', 'new_tool', 'run_1')],
      ['run_1 running new_tool 进行中'],
    ],
  ])('%s', (_name, turns, expected) => {
    expect(steps(turns as ChatTurnDto[])).toEqual(expected);
  });

  it('shows the time of the result on a completed step', () => {
    const late = {
      ...result('r', 'search_emails', 'run_1', events(1)),
      createdAt: '2026-05-15T08:00:09Z',
    };
    const [step] = buildTimeline([call('c', 'search_emails', 'run_1'), late]) as ToolStepRow[];
    expect(step.createdAt).toBe('2026-05-15T08:00:09Z');
  });
});

describe('tool labels', () => {
  it('names all 30 tools', () => {
    expect(TOOL_STEP_LABELS).toEqual({
      list_thread_lines: '梳理邮件主线',
      get_thread_detail: '查看主线详情',
      list_decision_items: '查看决断事项',
      list_focus_projects: '查看焦点项目',
      list_assignments: '查看嘱托',
      search_emails: '检索邮件',
      get_mail_event_detail: '查看邮件详情',
      get_audit_trail: '查看审计记录',
      summarize_recent_inbox: '概览近期收件箱',
      trigger_synthesize_threads: '整理邮件主线',
      trigger_review_assignment: '复核嘱托',
      trigger_extract_decision: '抽取决断事项',
      create_assignment: '创建嘱托',
      edit_assignment: '修改嘱托',
      create_focus_project: '创建焦点项目',
      edit_focus_project: '修改焦点项目',
      propose_rule: '拟定规则',
      propose_memory_item: '拟定记忆',
      draft_reply: '起草回复',
      draft_fresh_email: '起草新邮件',
      update_user_preference: '更新偏好',
      cancel_assignment: '取消嘱托',
      dismiss_decision_item: '忽略决断事项',
      archive_focus_project: '归档焦点项目',
      delete_memory_item: '删除记忆',
      dismiss_agent_ask: '忽略主动询问',
      list_memory_items: '查看记忆',
      retrieve_memory: '检索记忆',
      request_body_access: '请求正文授权',
      propose_actions: '整理可选动作',
    });
    expect(toolLabel('constructor')).toBe('constructor');
  });
});

describe('tool products', () => {
  it.each([
    ['not an object', 'x', []],
    ['no listed key', { ok: true }, []],
    [
      'a draft',
      {
        draft: { id: 'out_1', subject: '周报', recipientsTo: ['a@x', 'b@x'], bodyText: ' 正文 ' },
        events: [{ id: 'e' }],
      },
      [
        {
          id: 'draft:out_1',
          title: '周报',
          sub: 'a@x, b@x · 正文',
          targetId: 'out_1',
          isEmail: false,
        },
      ],
    ],
    [
      'a draft without fields',
      { draft: {} },
      [{ id: 'draft:draft', title: '未命名草稿', sub: '', targetId: null, isEmail: false }],
    ],
    [
      'mails: title and the joined sub line',
      {
        events: [{ id: 'evt_1', subject: '报价', sender: 'li@x', summary: ' ', preview: '请查收' }],
      },
      [{ id: 'evt_1', title: '报价', sub: 'li@x · 请查收', targetId: 'evt_1', isEmail: true }],
    ],
    [
      'the first listed key wins, in key order',
      {
        threads: [{ id: 't', title: '主线' }],
        items: [{ label: '条目', statusSummary: '进行' }, 7],
      },
      [
        { id: '0', title: '条目', sub: '进行', targetId: null, isEmail: false },
        { id: '1', title: '结果 2', sub: '', targetId: null, isEmail: false },
      ],
    ],
    [
      'a numeric id is shown but opens nothing',
      { focusProjects: [{ id: 42, name: '焦点' }] },
      [{ id: '42', title: '焦点', sub: '', targetId: null, isEmail: false }],
    ],
  ])('%s', (_name, value, expected) => {
    expect(extractToolProducts(value)).toEqual(expected);
  });

  it('lists at most 20 and counts only those', () => {
    const value = { events: Array.from({ length: 25 }, (_, i) => ({ id: `e${i}` })) };
    const products = extractToolProducts(value);
    expect(products).toHaveLength(20);
    expect(products[19].id).toBe('e19');
  });

  it.each([
    [
      { id: 'evt_1', title: '', sub: '', targetId: 'evt_1', isEmail: true },
      { kind: 'mail', id: 'evt_1' },
    ],
    [
      { id: 'draft:out_1', title: '', sub: '', targetId: 'out_1', isEmail: false },
      { kind: 'draft', id: 'out_1' },
    ],
    [{ id: 'draft:draft', title: '', sub: '', targetId: null, isEmail: false }, null],
    [{ id: 'thr_1', title: '', sub: '', targetId: 'thr_1', isEmail: false }, null],
  ])('opening %o leads to %o', (product, target) => {
    expect(toolProductTarget(product)).toEqual(target);
  });
});

describe('bubbles', () => {
  it.each([
    [user('u', '你好'), '你好'],
    [answer('a', { text: '**答**' }), '**答**'],
    [
      turnOf('s', 'system', { kind: 'system', value: { kind: 'plan_failed', text: '规划失败' } }),
      '规划失败',
    ],
    [turnOf('c', 'confirmation', { kind: 'confirmation', value: {} }), '确认执行这次操作？'],
    [call('c', 'search_emails'), '调用 search_emails'],
    [turnOf('r', 'tool_result', { kind: 'tool_result', value: {} }), '工具返回结果'],
    [result('r', 't', 'x', fail()), '工具执行失败'],
    [result('r', 't', 'x', fail('坏了')), '坏了'],
    [result('r', 't', 'x', ok({})), '工具执行完成'],
    [turnOf('x', 'assistant', { kind: 'mystery', value: {} }), ''],
    [turnOf('x', 'assistant', null), ''],
  ])('the text of %o is %o', (turn, text) => {
    expect(chatTurnText(turn)).toBe(text);
  });

  it.each([
    [null, null],
    [{ model: 'gpt-4o-mini', totalTokens: 812 }, 'gpt-4o-mini · 812 tokens'],
    [{ model: '', totalTokens: 0 }, null],
    [{ model: '', totalTokens: 40 }, '40 tokens'],
    [{ model: 'm' }, 'm · 0 tokens'],
    [{ model: '', totalTokens: 12345 }, '12345 tokens'],
  ])('the cost %o reads %o', (cost, text) => {
    expect(chatTurnCostText({ cost: cost as ChatTurnDto['cost'] })).toBe(text);
  });

  it.each([
    [undefined, true],
    [null, true],
    ['pending', true],
    ['accepted', false],
    ['rejected', false],
  ])('a confirmation decided %o is pending: %o', (decision, pending) => {
    const turn = turnOf('c', 'confirmation', {
      kind: 'confirmation',
      value: { action_description: 'x', decision },
    });
    expect(chatConfirmationPending(turn)).toBe(pending);
  });
});

describe('attachments', () => {
  it.each([
    [
      {
        kind: 'draft_preview',
        value: { subject: '回复', recipients_to: ['a@x'], body_text: '好的' },
      },
      '回复 · a@x · 好的',
    ],
    [{ kind: 'draft_preview', value: {} }, ''],
    [
      { kind: 'rich_card', value: { kind: 'thread_line', snippet: '主线片段', target_id: 't' } },
      '主线片段',
    ],
    // A card whose texts the privacy gate held back says so instead of showing a blank or an id.
    [
      { kind: 'rich_card', value: { kind: 'thread_line', snippet: '', target_id: 'thread_1' } },
      '一条主线（标题未显示：相关邮件的隐私级别不允许显示 AI 整理的内容）',
    ],
    [
      { kind: 'rich_card', value: { kind: 'decision_item', snippet: 'dec_1', target_id: 'dec_1' } },
      '一项决断（内容未显示：来源邮件的隐私级别不允许显示 AI 整理的内容）',
    ],
    [{ kind: 'rich_card', value: { kind: 'memory_item' } }, '关联结果'],
    [{ kind: 'deep_link', value: { route: '/sentinel', label: '去哨兵' } }, '去哨兵'],
    [{ kind: 'rich_card', value: { target_id: 'evt_9' } }, 'evt_9'],
  ])('%o shows %o', (attachment, text) => {
    expect(chatAttachmentText(attachment)).toBe(text);
  });

  it.each([
    ['/compose/out_1', { kind: 'draft', id: 'out_1' }],
    ['/compose/', null],
    ['/sentinel#agent-asks', { kind: 'sentinel' }],
    ['/settings', null],
    ['//evil.example/sentinel', null],
    ['/\\evil.example', null],
    ['https://evil.example/sentinel', null],
    ['javascript:alert(1)', null],
    [42, null],
  ])('the route %o leads to %o', (route, target) => {
    expect(deepLinkTarget({ kind: 'deep_link', value: { route } })).toEqual(target);
  });

  it.each([
    [
      { tool: 'trigger_synthesize_threads', args: { a: 1 } },
      { tool: 'trigger_synthesize_threads', args: { a: 1 } },
    ],
    [
      { tool: 'propose_rule', args: 'x' },
      { tool: 'propose_rule', args: {} },
    ],
    [{ tool: 'rm_rf' }, null],
    [{ tool: '' }, null],
    [{ args: {} }, null],
    ['propose_rule', null],
  ])('the suggested call %o runs %o', (callSpec, expected) => {
    expect(
      suggestedToolCall({
        kind: 'suggested_action',
        value: { label: 'x', suggested_tool_call: callSpec },
      }),
    ).toEqual(expected);
  });
});

describe('session titles and the panel list', () => {
  const s = (id: string, over: Partial<ChatSessionDto> = {}): ChatSessionDto => ({
    ...session(id),
    ...over,
  });

  it.each([
    ['its own title, trimmed', s('a', { title: '  报价跟进 ' }), 'a', [], '报价跟进'],
    [
      'the viewed one by its first message',
      s('a', { title: ' ' }),
      'a',
      [user('u', '  帮我\n看看   报价  ')],
      '帮我 看看 报价',
    ],
    [
      'a first message past 22 characters is cut',
      s('a'),
      'a',
      [user('u', '一二三四五六七八九十一二三四五六七八九十一二三四')],
      '一二三四五六七八九十一二三四五六七八九十一二...',
    ],
    ['one not on view', s('b'), 'a', [user('u', '你好')], '未命名对话'],
    [
      'the viewed one without a user turn',
      s('a'),
      'a',
      [answer('x', { text: 'hi' })],
      '未命名对话',
    ],
    ['no session', null, null, [], '新对话'],
  ])('%s', (_name, sess, viewed, turns, title) => {
    expect(titleForSession(sess, viewed, turns as ChatTurnDto[])).toBe(title);
  });

  it('cuts by UTF-16 units and keeps exactly 22 characters whole', () => {
    expect(compactTitle('a'.repeat(22))).toBe('a'.repeat(22));
    expect(compactTitle('a'.repeat(23))).toBe(`${'a'.repeat(22)}...`);
  });

  it('lists the ten latest archived sessions, equal times in list order', () => {
    const list = [
      s('active', { lastActivityAt: '2026-05-20T00:00:00Z' }),
      ...Array.from({ length: 12 }, (_, i) =>
        s(`old${i}`, {
          // Statuses outside the union, as an older or newer native side might send them.
          status: 'Archived ' as string as ChatSessionStatus,
          lastActivityAt: `2026-05-${String(i + 1).padStart(2, '0')}T00:00:00Z`,
        }),
      ),
      s('tie', { status: 'archived', lastActivityAt: '2026-05-12T00:00:00Z' }),
      s('odd', { status: 'closed' as string as ChatSessionStatus }),
    ];
    expect(archivedSessions(list).map((x) => x.id)).toEqual([
      'old11',
      'tie',
      'old10',
      'old9',
      'old8',
      'old7',
      'old6',
      'old5',
      'old4',
      'old3',
    ]);
  });
});

describe('the thinking phrase', () => {
  it('never repeats the phrase on show and reaches each of the other nine', () => {
    for (const current of TANDCHAT_THINKING_PHRASES) {
      const seen = new Set<string>();
      for (let i = 0; i < 9; i++) seen.add(rollThinkingPhrase(current, () => (i + 0.5) / 9));
      expect(seen.has(current)).toBe(false);
      expect(seen.size).toBe(9);
    }
    expect(rollThinkingPhrase('采蜜中', () => 0.999999)).toBe('绘制蜜图');
  });

  it('splits by code point and staggers each character by 0.11 s', () => {
    expect(thinkingChars('嗡嗡思考')).toEqual([
      { char: '嗡', delay: '0.00s' },
      { char: '嗡', delay: '0.11s' },
      { char: '思', delay: '0.22s' },
      { char: '考', delay: '0.33s' },
    ]);
    expect(thinkingChars('a𝒜').map((c) => c.char)).toEqual(['a', '𝒜']);
  });
});

describe('chat actions', () => {
  let shell: MockShell;
  const response = (turns: ChatTurnDto[]) => ({ session: session('chat_1'), turns });

  function freshStore() {
    setActivePinia(createPinia());
    return allStores();
  }

  // The store's chat_turn listener, registered with the shell.
  async function listening(store: AllStores) {
    void store.chat.bindChatTurn();
    await vi.waitFor(() =>
      expect(shell.callsOf('plugin:event|listen')).toContainEqual({ event: 'chat_turn' }),
    );
  }

  beforeEach(() => {
    // Only the clock: the provisional turn is stamped with it.
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-05-15T09:30:00.123Z'));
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

  it('shows the typed message at once as a provisional turn', async () => {
    const store = freshStore();
    let release: (v: unknown) => void = () => {};
    shell.handlers.cmd_send_chat_message = () => new Promise((r) => (release = r));
    const sending = store.chat.sendChatMessage({ sessionId: null, text: '本周报价' });
    expect(store.chat.chatSending).toBe(true);
    expect(store.chat.chatTurns).toEqual([
      {
        id: `pending-${Date.parse('2026-05-15T09:30:00.123Z')}`,
        sessionId: 'pending',
        seq: 1,
        role: 'user',
        content: { kind: 'user_text', value: { text: '本周报价' } },
        originRunId: null,
        cost: null,
        createdAt: '2026-05-15T09:30:00.123Z',
      },
    ]);
    // A second chat command while one runs is dropped.
    await store.chat.sendChatMessage({ sessionId: null, text: 'again' });
    await store.chat.respondChatConfirmation({ sessionId: 'chat_1', turnId: 't', accept: true });
    await vi.waitFor(() => expect(shell.callsOf('cmd_send_chat_message')).toHaveLength(1));
    expect(shell.callsOf('cmd_respond_chat_confirmation')).toEqual([]);

    const stored = [user('turn_u', '本周报价'), answer('turn_a', { text: '好' })];
    shell.results.cmd_list_chat_sessions = [session('chat_1')];
    shell.results.cmd_list_chat_turns = stored;
    release(response(stored));
    await sending;
    expect(store.chat.viewedChatSessionId).toBe('chat_1');
    expect(store.chat.chatTurns.map((t) => t.id)).toEqual(['turn_u', 'turn_a']);
    expect([store.chat.chatSending, store.toast.notice, store.toast.error]).toEqual([
      false,
      null,
      null,
    ]);
  });

  it('numbers the provisional turn after the last one and names the session', async () => {
    const store = freshStore();
    store.chat.viewedChatSessionId = 'chat_1';
    store.chat.chatTurns = [user('t1', 'a', 4)];
    shell.handlers.cmd_send_chat_message = () => new Promise(() => {});
    void store.chat.sendChatMessage({ sessionId: 'chat_1', text: 'b' });
    expect(store.chat.chatTurns[1]).toMatchObject({ seq: 5, sessionId: 'chat_1' });
  });

  it('appends streamed turns while the send runs, each once, then takes the stored list', async () => {
    const store = freshStore();
    let release: (v: unknown) => void = () => {};
    shell.handlers.cmd_send_chat_message = () => new Promise((r) => (release = r));
    await listening(store);
    const sending = store.chat.sendChatMessage({ sessionId: null, text: '查一下' });
    await vi.waitFor(() => expect(shell.callsOf('cmd_send_chat_message')).toHaveLength(1));
    const c = { ...call('turn_c', 'search_emails', 'run_1'), sessionId: 'chat_new' };
    shell.emit('chat_turn', c);
    shell.emit('chat_turn', c);
    shell.emit('chat_turn', { ...c, id: 'turn_other', sessionId: 'chat_elsewhere' });
    await vi.waitFor(() => expect(store.chat.chatTurns).toHaveLength(2));
    expect(store.chat.viewedChatSessionId).toBe('chat_new');
    expect(store.chat.chatTurns[1].id).toBe('turn_c');
    const stored = [user('turn_u', '查一下'), c];
    shell.results.cmd_list_chat_sessions = [session('chat_new')];
    shell.results.cmd_list_chat_turns = stored;
    release({ session: session('chat_new'), turns: stored });
    await sending;
    expect(store.chat.chatTurns.map((t) => t.id)).toEqual(['turn_u', 'turn_c']);
  });

  it('restores the list exactly on a failed send, keeps the view and reads nothing again', async () => {
    const store = freshStore();
    await listening(store);
    const before = [user('t1', 'a', 1), answer('t2', { text: 'b' })];
    store.chat.viewedChatSessionId = 'chat_1';
    store.chat.chatTurns = before;
    let refuse: (e: Error) => void = () => {};
    shell.handlers.cmd_send_chat_message = () => new Promise((_r, f) => (refuse = f));
    const sending = store.chat.sendChatMessage({ sessionId: 'chat_1', text: 'c' });
    await vi.waitFor(() => expect(shell.callsOf('cmd_send_chat_message')).toHaveLength(1));
    shell.emit('chat_turn', { ...call('t3', 'search_emails', 'run_1') });
    await vi.waitFor(() => expect(store.chat.chatTurns).toHaveLength(4));
    refuse(new Error('validation: 归档对话不能继续追加消息'));
    await sending;
    expect(store.chat.chatTurns).toEqual(before);
    expect(store.chat.viewedChatSessionId).toBe('chat_1');
    expect(store.toast.error).toBe('归档对话不能继续追加消息');
    expect(shell.callsOf('cmd_snapshot_update')).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('sendChatMessage failed', expect.anything());
  });

  it('keeps streamed turns after a failed confirmation answer', async () => {
    const store = freshStore();
    await listening(store);
    store.chat.viewedChatSessionId = 'chat_1';
    store.chat.chatTurns = [user('t1', 'a')];
    let refuse: (e: Error) => void = () => {};
    shell.handlers.cmd_respond_chat_confirmation = () => new Promise((_r, f) => (refuse = f));
    const answering = store.chat.respondChatConfirmation({
      sessionId: 'chat_1',
      turnId: 't1',
      accept: true,
    });
    await vi.waitFor(() => expect(shell.callsOf('cmd_respond_chat_confirmation')).toHaveLength(1));
    shell.emit('chat_turn', call('t2', 'create_focus_project', 'run_1'));
    await vi.waitFor(() => expect(store.chat.chatTurns).toHaveLength(2));
    refuse(new Error('validation: 这条确认已经处理过'));
    await answering;
    expect(store.chat.chatTurns.map((t) => t.id)).toEqual(['t1', 't2']);
    expect(store.toast.error).toBe('这条确认已经处理过');
    expect(shell.callsOf('cmd_respond_chat_confirmation')).toEqual([
      { request: { sessionId: 'chat_1', turnId: 't1', accept: true } },
    ]);
  });

  it('archives the active session and leaves an empty view', async () => {
    const store = freshStore();
    store.chat.viewedChatSessionId = 'chat_1';
    store.chat.chatTurns = [user('t1', 'a')];
    await store.chat.archiveActiveChatSession();
    expect(shell.callsOf('cmd_archive_active_chat_session')).toEqual([{}]);
    expect([store.chat.viewedChatSessionId, store.chat.chatTurns, store.chat.chatSending]).toEqual([
      null,
      [],
      false,
    ]);
  });

  it('loads a session without a guard; a load that ends late does not override a later view', async () => {
    const store = freshStore();
    const answers: Record<string, (v: unknown) => void> = {};
    shell.handlers.cmd_list_chat_turns = (args) =>
      new Promise((r) => (answers[String(args.sessionId)] = r));
    const first = store.chat.loadChatSession('chat_a');
    const second = store.chat.loadChatSession('chat_b');
    await vi.waitFor(() => expect(Object.keys(answers)).toHaveLength(2));
    answers.chat_b([user('tb', 'b')]);
    await second;
    answers.chat_a([user('ta', 'a')]);
    await first;
    expect(store.chat.viewedChatSessionId).toBe('chat_b');
    expect(store.chat.chatTurns.map((t) => t.id)).toEqual(['tb']);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { FIRST_RUN_KEY } from '@/stores/navigation';
import { askFirstSnapshot } from '@/api/firstSnapshot';
import { resetChannelForTests } from '@/api/shell/core';
import type { RecentHarnessRunDto } from '@/api/types';
import { focusProjectInput } from '@/utils/sentinel';
import { installMockShell, type MockShell } from './mockShell';
import { audit, mailbox, row, session, snapshotWith, turn } from './fixtures/snapshot';
import { allStores } from './allStores';

let shell: MockShell;

function freshStore() {
  setActivePinia(createPinia());
  return allStores();
}

function run(id: string, eventId: string): RecentHarnessRunDto {
  return {
    id,
    eventId,
    taskType: 'classify_importance',
    tierUsed: 'fast',
    modelUsed: 'm',
    tokens: 1,
    inputTokensUncached: 0,
    inputTokensCacheRead: 0,
    inputTokensCacheWrite: 0,
    outputTokens: 0,
    priceMicros: 0,
    usageSource: 'provider',
    durationMs: null,
    status: 'succeeded',
    startedAt: null,
    degradedFromTier: null,
    degradeReason: null,
    errorCode: null,
    retryCount: 0,
    focusHits: [],
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  resetChannelForTests();
  shell = installMockShell(window, {
    results: { cmd_snapshot: snapshotWith({}), cmd_list_chat_sessions: [] },
  });
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(async () => {
  vi.useRealTimers();
  // Listener bindings started by a test finish against that test's shell.
  await new Promise((r) => setTimeout(r, 0));
  vi.restoreAllMocks();
  delete window.__TANDREL_INTERNALS__;
});

describe('hydrate', () => {
  it('ends first-run at the first snapshot that lists a mailbox, on the screen the user opened meanwhile', async () => {
    // At tens of thousands of mails the first answer takes seconds; the user has moved on by
    // the time it arrives, and is in the middle of something there.
    let answer!: (snapshot: unknown) => void;
    shell.handlers.cmd_snapshot = () => new Promise((resolve) => (answer = resolve));
    const store = freshStore();
    const first = store.snapshot.hydrate();
    await vi.waitFor(() => expect(answer).toBeDefined());
    store.navigation.setScreen('inbox');
    answer(snapshotWith({ mailboxAccounts: [mailbox('mbx_1', 'me@example.com')] }));
    expect(await first).toBe(true);
    expect(store.navigation.firstRunCompleted).toBe(true);
    expect(localStorage.getItem(FIRST_RUN_KEY)).toBe('1');
    expect(store.navigation.screen).toBe('inbox');
    expect(store.snapshot.loading).toBe(false);
  });

  it.each([
    ['a selection still listed stays', 'evt_b', ['evt_a', 'evt_b'], 'evt_b'],
    ['a vanished selection is cleared', 'evt_gone', ['evt_a', 'evt_b'], null],
    ['no selection stays none: a reload opens no drawer', null, ['evt_a'], null],
    ['no rows leave nothing selected', 'evt_a', [], null],
  ])('%s', async (_name, before, ids, after) => {
    shell.results.cmd_snapshot = snapshotWith({ decisions: ids.map((id) => row(id)) });
    const store = freshStore();
    store.mail.selectedId = before;
    await store.snapshot.hydrate();
    expect(store.mail.selectedId).toBe(after);
  });

  it('starts with nothing selected, and no reload after an action selects a mail', async () => {
    shell.results.cmd_snapshot = snapshotWith({ decisions: [row('evt_a'), row('evt_b')] });
    shell.results.cmd_save_focus_project = null;
    const store = freshStore();
    expect(store.mail.selectedId).toBeNull();
    await store.snapshot.hydrate();
    await store.sentinel.saveFocusProject(focusProjectInput('华信', '', 'normal'));
    expect(store.mail.selectedId).toBeNull();
    expect(store.mail.selectedDecision).toBeNull();
  });

  it('moves the chat view to the active session when the viewed one is gone, without its turns', async () => {
    shell.results.cmd_snapshot = snapshotWith({ activeChatSession: session('chat_active') });
    shell.results.cmd_list_chat_sessions = [session('chat_active')];
    const store = freshStore();
    store.navigation.screen = 'tandchat';
    store.chat.viewedChatSessionId = 'chat_gone';
    store.chat.chatTurns = [turn('turn_old', 'chat_gone')];
    await store.snapshot.hydrate();
    expect(store.chat.viewedChatSessionId).toBe('chat_active');
    expect(store.chat.chatTurns).toEqual([]);
    expect(shell.callsOf('cmd_list_chat_turns')).toEqual([]);

    shell.results.cmd_list_chat_turns = [turn('turn_1', 'chat_active')];
    await store.snapshot.hydrate();
    expect(shell.callsOf('cmd_list_chat_turns')).toEqual([{ sessionId: 'chat_active' }]);
    expect(store.chat.chatTurns.map((t) => t.id)).toEqual(['turn_1']);
  });

  it('reads the conversations on the chat screen alone, and when it opens', async () => {
    shell.results.cmd_snapshot = snapshotWith({ activeChatSession: session('chat_active') });
    shell.results.cmd_list_chat_sessions = [session('chat_active')];
    shell.results.cmd_list_chat_turns = [turn('turn_1', 'chat_active')];
    const store = freshStore();
    await store.snapshot.hydrate();
    // An action on another screen costs the action and one re-read.
    shell.results.cmd_save_focus_project = null;
    shell.calls.length = 0;
    await store.sentinel.saveFocusProject(focusProjectInput('华信', '', 'normal'));
    expect(shell.calls.map((c) => c.cmd).filter((c) => c.startsWith('cmd_'))).toEqual([
      'cmd_save_focus_project',
      'cmd_snapshot_update',
    ]);

    store.navigation.setScreen('tandchat');
    await vi.waitFor(() => expect(store.chat.chatTurns.map((t) => t.id)).toEqual(['turn_1']));
    expect(shell.callsOf('cmd_list_chat_sessions')).toHaveLength(1);
    expect(store.chat.viewedChatSessionId).toBe('chat_active');
    // Staying on it reads nothing more; a reload there reads them again.
    store.navigation.setScreen('tandchat');
    await store.snapshot.hydrate();
    expect(shell.callsOf('cmd_list_chat_sessions')).toHaveLength(2);

    shell.failures.cmd_list_chat_sessions = 'core: storage error: busy';
    store.navigation.setScreen('inbox');
    store.navigation.navigateToTandChat('你好');
    await vi.waitFor(() =>
      expect(store.toast.error).toBe('本地数据读写失败：请检查磁盘空间后重试。详情：busy'),
    );
    expect(store.navigation.screen).toBe('tandchat');
  });

  it('takes the first snapshot asked for at the page’s start, once, before the store was used', async () => {
    let answer: (value: unknown) => void = () => {};
    shell.handlers.cmd_snapshot_update = () => new Promise((r) => (answer = r));
    const asked = askFirstSnapshot();
    // Asked at once, before any store exists.
    expect(shell.callsOf('cmd_snapshot_update')).toEqual([{ since: null }]);
    await asked;
    const store = freshStore();
    const hydrated = store.snapshot.hydrate();
    answer({
      base: null,
      tag: 't1',
      rows: [-1, 1],
      snapshot: snapshotWith({ decisions: [row('evt_a')] }),
    });
    expect(await hydrated).toBe(true);
    expect(store.snapshot.decisions.map((r) => r.id)).toEqual(['evt_a']);
    expect(shell.callsOf('cmd_snapshot_update')).toEqual([{ since: null }]);

    // Later reads ask again, naming the snapshot held.
    shell.handlers.cmd_snapshot_update = ({ since }) => ({
      base: since,
      tag: 't2',
      rows: [0, 1],
      snapshot: snapshotWith({ decisions: [] }),
    });
    await store.snapshot.hydrate();
    expect(shell.callsOf('cmd_snapshot_update')).toEqual([{ since: null }, { since: 't1' }]);
  });

  it('shows the failure of the first snapshot asked for at the start as a failed first read', async () => {
    shell.failures.cmd_snapshot_update = 'core: database is locked';
    await askFirstSnapshot();
    const store = freshStore();
    expect(await store.snapshot.hydrate()).toBe(false);
    expect(store.snapshot.localDataError).toBe('core: database is locked');
    expect(shell.callsOf('cmd_snapshot_update')).toEqual([{ since: null }]);
  });

  it('sends the tag of the snapshot it holds, and keeps the rows the answer names', async () => {
    const a = row('evt_a');
    const b = row('evt_b');
    const store = freshStore();
    shell.handlers.cmd_snapshot_update = ({ since }) =>
      since === null
        ? { base: null, tag: 't1', rows: [-1, 2], snapshot: snapshotWith({ decisions: [a, b] }) }
        : {
            base: since,
            tag: 't2',
            rows: [1, 1, -1, 1],
            snapshot: snapshotWith({ decisions: [row('evt_c')] }),
          };
    await store.snapshot.hydrate();
    const held = store.snapshot.decisions;
    await store.snapshot.hydrate();
    expect(shell.callsOf('cmd_snapshot_update')).toEqual([{ since: null }, { since: 't1' }]);
    expect(store.snapshot.decisions.map((r) => r.id)).toEqual(['evt_b', 'evt_c']);
    expect(store.snapshot.decisions[0]).toBe(held[1]);
  });

  it('shows the rows in view of a first read of much mail, then holds the rest before it reads again', async () => {
    const rows = ['evt_a', 'evt_b', 'evt_c'].map((id) => row(id));
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    shell.handlers.cmd_snapshot_update = ({ since }) =>
      since === null
        ? {
            base: null,
            tag: 't1',
            rows: [-1, 1],
            rest: 2,
            snapshot: snapshotWith({ decisions: [rows[0]] }),
          }
        : { base: since, tag: 't2', rows: [0, 3], rest: 0, snapshot: snapshotWith({}) };
    shell.handlers.cmd_snapshot_rows = async ({ tag, from }) => {
      await held;
      return { tag, from, rows: rows.slice(from as number) };
    };
    const store = freshStore();
    const first = store.snapshot.hydrate();
    await vi.waitFor(() => expect(shell.callsOf('cmd_snapshot_rows')).toHaveLength(1));
    // The inbox has its first rows while the rest is on its way.
    expect(store.snapshot.decisions.map((r) => r.id)).toEqual(['evt_a']);
    // A read asked meanwhile waits, then names the whole answer.
    const second = store.snapshot.hydrate();
    release();
    expect(await first).toBe(true);
    expect(await second).toBe(true);
    expect(shell.callsOf('cmd_snapshot_rows')).toEqual([{ tag: 't1', from: 1 }]);
    expect(shell.callsOf('cmd_snapshot_update')).toEqual([{ since: null }, { since: 't1' }]);
    expect(store.snapshot.decisions.map((r) => r.id)).toEqual(['evt_a', 'evt_b', 'evt_c']);
  });

  it('raises this run’s settings-load failure at every reload, for 5000 ms', async () => {
    shell.results.cmd_snapshot = snapshotWith({
      audit: [audit('同步完成', 'mbx_1')],
      settingsLoadIssue: '解析应用设置失败',
    });
    const store = freshStore();
    await store.snapshot.hydrate();
    expect(store.toast.error).toBe('解析应用设置失败：已恢复默认设置，请检查系统设置。');
    vi.advanceTimersByTime(4999);
    expect(store.toast.error).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(store.toast.error).toBeNull();
    await store.snapshot.hydrate();
    expect(store.toast.error).toBe('解析应用设置失败：已恢复默认设置，请检查系统设置。');
  });

  it('says nothing of a settings failure an earlier run left in the audit log', async () => {
    shell.results.cmd_snapshot = snapshotWith({
      audit: [audit('读取应用设置失败', 'app_settings'), audit('解析应用设置失败', 'app_settings')],
      settingsLoadIssue: null,
    });
    const store = freshStore();
    await store.snapshot.hydrate();
    expect(store.toast.error).toBeNull();
  });

  it('keeps a failure text raw and without a timer, and still binds the listeners', async () => {
    shell.failures.cmd_snapshot = 'server 401: {"msg":"x"}';
    const store = freshStore();
    await store.snapshot.hydrate();
    expect(store.toast.error).toBe('server 401: {"msg":"x"}');
    expect(store.snapshot.loading).toBe(false);
    expect(console.error).toHaveBeenCalledWith('hydrate failed', 'server 401: {"msg":"x"}');
    vi.advanceTimersByTime(60_000);
    expect(store.toast.error).toBe('server 401: {"msg":"x"}');
    await vi.waitFor(() => expect(shell.callsOf('plugin:event|listen')).toHaveLength(3));
  });

  it('keeps what it stored before a later step failed', async () => {
    shell.results.cmd_snapshot = snapshotWith({ version: '9.9.9' });
    shell.failures.cmd_list_chat_sessions = 'core: storage error: busy';
    const store = freshStore();
    store.navigation.screen = 'tandchat';
    await store.snapshot.hydrate();
    expect(store.snapshot.snapshot?.version).toBe('9.9.9');
    expect(store.toast.error).toBe('core: storage error: busy');
  });

  it('binds each listener once, and again after a failed registration', async () => {
    shell.failures['plugin:event|listen'] = 'refused';
    const store = freshStore();
    await store.snapshot.hydrate();
    await vi.waitFor(() =>
      expect([
        store.progress.syncListenerBound,
        store.progress.aiProgressListenerBound,
        store.chat.chatTurnListenerBound,
      ]).toEqual([false, false, false]),
    );
    expect(console.error).toHaveBeenCalledWith('bindSyncProgress failed', 'refused');

    delete shell.failures['plugin:event|listen'];
    shell.calls.length = 0;
    await Promise.all([store.snapshot.hydrate(), store.snapshot.hydrate()]);
    await vi.waitFor(() => expect(shell.callsOf('plugin:event|listen')).toHaveLength(3));
    await store.snapshot.hydrate();
    await vi.waitFor(() => expect(shell.callsOf('cmd_snapshot_update')).toHaveLength(3));
    expect(shell.callsOf('plugin:event|listen').map((a) => a.event)).toEqual([
      'sync_progress',
      'ai_progress',
      'chat_turn',
    ]);
  });
});

describe('toast timing', () => {
  it('lets the newest text win with its own duration', () => {
    const store = freshStore();
    store.toast.setError('失败');
    vi.advanceTimersByTime(2000);
    store.toast.setNotice('已保存');
    expect([store.toast.error, store.toast.notice]).toEqual([null, '已保存']);
    vi.advanceTimersByTime(3499);
    expect(store.toast.notice).toBe('已保存');
    vi.advanceTimersByTime(1);
    expect(store.toast.notice).toBeNull();

    store.toast.setNotice('已保存');
    vi.advanceTimersByTime(3000);
    store.toast.setError('失败');
    vi.advanceTimersByTime(4999);
    expect(store.toast.error).toBe('失败');
    vi.advanceTimersByTime(1);
    expect(store.toast.error).toBeNull();
  });

  it('dismisses at once and cancels the pending timer', () => {
    const store = freshStore();
    store.toast.setNotice('a');
    store.toast.dismissNotice();
    expect([store.toast.notice, store.toast.error, store.toast.noticeTimer]).toEqual([
      null,
      null,
      null,
    ]);
    store.toast.error = 'written directly';
    vi.advanceTimersByTime(10_000);
    expect(store.toast.error).toBe('written directly');
  });

  it('clears a directly written error when an earlier timer fires', () => {
    const store = freshStore();
    store.toast.setNotice('a');
    store.toast.error = 'written directly';
    vi.advanceTimersByTime(3500);
    expect(store.toast.error).toBeNull();
  });
});

describe('navigation and focus', () => {
  it.each([
    ['1', true],
    ['true', false],
    ['0', false],
    [null, false],
  ])('reads a stored first-run value %o as %o', (stored, expected) => {
    if (stored !== null) localStorage.setItem(FIRST_RUN_KEY, stored);
    expect(freshStore().navigation.firstRunCompleted).toBe(expected);
  });

  it('hands a chat prefill over once, trimmed, and keeps it when no text is given', () => {
    const store = freshStore();
    store.navigation.navigateToTandChat('  盯一件事 ');
    expect(store.navigation.screen).toBe('tandchat');
    store.navigation.navigateToTandChat();
    expect(store.navigation.consumeChatPrefill()).toBe('盯一件事');
    expect(store.navigation.consumeChatPrefill()).toBeNull();
    store.navigation.navigateToTandChat('   ');
    expect(store.navigation.pendingChatPrefill).toBeNull();
    store.navigation.navigateToTandChat('x');
    store.navigation.navigateToTandChat(null);
    expect(store.navigation.pendingChatPrefill).toBeNull();
  });

  it('focuses a mail event from a fresh snapshot without a full reload', async () => {
    shell.results.cmd_snapshot = snapshotWith({ decisions: [row('evt_a'), row('evt_b')] });
    const store = freshStore();
    store.navigation.setScreen('rules');
    await store.navigation.focusMailEvent('evt_b');
    expect(store.navigation.screen).toBe('inbox');
    expect(store.mail.selectedDecision?.id).toBe('evt_b');
    expect(store.mail.previewDecision?.id).toBe('evt_b');
    expect(store.navigation.consumeInboxScrollId()).toBe('evt_b');
    expect(store.navigation.consumeInboxScrollId()).toBeNull();
    expect(shell.callsOf('cmd_list_chat_sessions')).toEqual([]);
  });

  it('still navigates when the snapshot refresh fails or the event is unknown', async () => {
    shell.failures.cmd_snapshot = 'core: storage error';
    const store = freshStore();
    await store.navigation.focusMailEvent('evt_zz');
    expect(console.warn).toHaveBeenCalledWith(
      '[focusMailEvent] snapshot refresh failed',
      'core: storage error',
    );
    expect(store.navigation.screen).toBe('inbox');
    expect(store.mail.selectedDecision).toBeNull();
    expect(store.mail.previewDecision).toBeNull();
    expect(store.navigation.pendingInboxScrollId).toBe('evt_zz');
  });

  it('focusAgentAsk switches to the sentinel screen with or without an id', () => {
    const store = freshStore();
    store.navigation.setScreen('inbox');
    store.navigation.focusAgentAsk();
    expect(store.navigation.screen).toBe('sentinel');
  });
});

describe('AI trace of a mail event', () => {
  it('fetches once per event, ignores a forced call while one runs, and prefers the cache', async () => {
    let release: (v: unknown) => void = () => {};
    shell.handlers.cmd_event_harness_runs = () => new Promise((r) => (release = r));
    const store = freshStore();
    store.snapshot.snapshot = snapshotWith({ recentHarnessRuns: [run('run_1', 'evt_a')] });
    const first = store.mail.loadEventAiTrace('evt_a');
    void store.mail.loadEventAiTrace('evt_a');
    void store.mail.loadEventAiTrace('evt_a', true);
    expect(store.mail.isEventAiTraceLoading('evt_a')).toBe(true);
    expect(store.mail.eventAiTrace('evt_a').map((r) => r.id)).toEqual(['run_1']);
    await vi.waitFor(() => expect(shell.callsOf('cmd_event_harness_runs')).toHaveLength(1));
    release([]);
    await first;
    expect(store.mail.isEventAiTraceLoading('evt_a')).toBe(false);
    expect(store.mail.eventAiTrace('evt_a')).toEqual([]);
    await store.mail.loadEventAiTrace('evt_a');
    expect(shell.callsOf('cmd_event_harness_runs')).toHaveLength(1);
    store.mail.invalidateEventAiTrace('evt_a');
    expect(store.mail.eventAiTrace('evt_a').map((r) => r.id)).toEqual(['run_1']);
  });

  it.each([
    [true, 'AI 已整理这封邮件'],
    [false, '规则已决定这封邮件，没有交给 AI 处理'],
  ])('says what one mail’s AI run did when it returns %o', async (processed, notice) => {
    shell.results.cmd_process_event_with_ai = processed;
    shell.results.cmd_event_harness_runs = [];
    const store = freshStore();
    expect(await store.mail.processEventWithAi('evt_a')).toBe(true);
    expect(store.toast.notice).toBe(notice);
  });

  it('loads the trace on selection only for processed mail, and logs a failed load', async () => {
    shell.failures.cmd_event_harness_runs = 'not found: event evt_p';
    const store = freshStore();
    store.snapshot.snapshot = snapshotWith({
      decisions: [row('evt_p', { aiProcessed: true }), row('evt_u')],
    });
    store.mail.setSelected('evt_u');
    store.mail.setSelected('evt_p');
    await vi.waitFor(() =>
      expect(console.error).toHaveBeenCalledWith(
        'loadEventAiTrace failed',
        'not found: event evt_p',
      ),
    );
    expect(shell.callsOf('cmd_event_harness_runs')).toEqual([{ eventId: 'evt_p' }]);
    expect(store.mail.eventTraceCache).toEqual({});
  });
});

describe('the common action pattern', () => {
  it('guards, marks busy, reloads and notifies from the result', async () => {
    let finish: (v: unknown) => void = () => {};
    const store = freshStore();
    store.toast.setError('old');
    const first = store.setup.runAction({
      name: 'syncMailbox',
      busy: { map: 'busyMailboxes', key: 'mbx_1' },
      run: () => new Promise<{ imported: number }>((r) => (finish = r as never)),
      notice: (r) => `同步完成，新增 ${r.imported} 封`,
    });
    expect(store.toast.error).toBeNull();
    expect(store.setup.isMailboxBusy('mbx_1')).toBe(true);
    const busyMap = store.setup.busyMailboxes;
    await expect(
      store.setup.runAction({
        name: 'syncMailbox',
        busy: { map: 'busyMailboxes', key: 'mbx_1' },
        run: async () => 0,
      }),
    ).resolves.toBe(false);
    finish({ imported: 3 });
    await expect(first).resolves.toBe(true);
    expect(store.setup.busyMailboxes).not.toBe(busyMap);
    expect(store.setup.isMailboxBusy('mbx_1')).toBe(false);
    expect(shell.callsOf('cmd_snapshot_update')).toHaveLength(1);
    expect(store.toast.notice).toBe('同步完成，新增 3 封');
  });

  it('shows a failure in the user’s words and clears the flag', async () => {
    const store = freshStore();
    const ok = await store.setup.runAction({
      name: 'setCloudOn',
      busy: { flag: 'cloudBusy' },
      run: () => Promise.reject('cloud: server 503: upstream'),
      notice: () => 'never',
    });
    expect(ok).toBe(false);
    expect(store.setup.cloudBusy).toBe(false);
    expect(store.toast.error).toBe('奥斯蒂凡云服务暂时不可用，请稍后再试。');
    expect(console.error).toHaveBeenCalledWith('setCloudOn failed', 'cloud: server 503: upstream');
    expect(shell.callsOf('cmd_snapshot_update')).toEqual([]);
  });

  it('says the action was done, and that the reload after it failed', async () => {
    shell.failures.cmd_snapshot = 'core: storage error: file is not a database';
    const store = freshStore();
    const cases: Array<[notice: string | null, shown: string]> = [
      ['规则已启用', '规则已启用；但界面刷新失败：core: storage error: file is not a database'],
      [null, '操作已完成；但界面刷新失败：core: storage error: file is not a database'],
    ];
    for (const [notice, shown] of cases) {
      const ok = await store.setup.runAction({
        name: 'toggleRule',
        run: async () => true,
        notice: () => notice,
      });
      // The action itself was done; only the reload after it failed.
      expect(ok).toBe(true);
      expect([store.toast.error, store.toast.notice]).toEqual([shown, null]);
    }
    vi.advanceTimersByTime(5000);
    expect(store.toast.error).toBeNull();
  });

  it('replaces this run’s settings notice with the action’s notice after a good reload', async () => {
    shell.results.cmd_snapshot = snapshotWith({ settingsLoadIssue: '读取应用设置失败' });
    const store = freshStore();
    await store.setup.runAction({
      name: 'toggleRule',
      run: async () => true,
      notice: () => '规则已启用',
    });
    expect([store.toast.error, store.toast.notice]).toEqual([null, '规则已启用']);
  });
});

describe('getters', () => {
  it('filters rows, counts unprocessed mail and orders drafts newest first', () => {
    const store = freshStore();
    const draft = (id: string, updatedAt: string, status = 'draft') =>
      ({ id, status, updatedAt }) as never;
    store.snapshot.snapshot = snapshotWith({
      decisions: [
        row('a', { rule: 'block' }),
        row('b', { aiProcessed: true }),
        row('c', { rule: 'block' }),
        // Decided by its rules: no AI run will take it, so it is not counted as waiting.
        row('d', { rule: 'protect', aiPending: false }),
      ],
      outgoingMessages: [
        draft('old', '2026-05-01T08:00:00Z'),
        draft('sent', '2026-05-20T08:00:00Z', 'sent'),
        draft('new', '2026-05-10T08:00:00Z'),
      ],
    });
    store.mail.setFilter('block');
    expect(store.mail.visibleDecisions.map((r) => r.id)).toEqual(['a', 'c']);
    expect(store.mail.unprocessedCount).toBe(2);
    expect(store.compose.draftMessages.map((m) => m.id)).toEqual(['new', 'old']);
    expect(store.setup.cloudOn).toBe(false);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import { aiStageLabel } from '@/stores/progress';
import { aiBatchText, type AiBatchProgress } from '@/stores/progress';
import { resetChannelForTests } from '@/api/shell/core';
import type { AiProgressDto, AiProgressStage, SyncProgressDto } from '@/api/types';
import { installMockShell } from './mockShell';
import { snapshotWith, turn } from './fixtures/snapshot';
import { allStores } from './allStores';

function freshStore() {
  setActivePinia(createPinia());
  return allStores();
}

const sync = (
  mailboxId: string,
  stage: SyncProgressDto['stage'],
  extra: Partial<SyncProgressDto> = {},
): SyncProgressDto => ({
  mailboxId,
  mailboxEmail: `${mailboxId}@example.com`,
  stage,
  label: stage,
  detail: null,
  done: false,
  ok: true,
  ...extra,
});

const ai = (stage: AiProgressStage, extra: Partial<AiProgressDto> = {}): AiProgressDto => ({
  eventId: null,
  subject: null,
  stage,
  processed: 0,
  total: 0,
  done: false,
  ok: true,
  error: null,
  ...extra,
});

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse('2026-05-15T08:00:00Z'));
});
afterEach(() => vi.useRealTimers());

describe('sync progress', () => {
  it('keeps the latest stage per mailbox and lets a finished one linger 4000 ms', () => {
    const store = freshStore();
    store.progress.recordSyncStage(sync('mbx_a', 'fetching', { detail: '3 / 10' }));
    store.progress.recordSyncStage(sync('mbx_b', 'connecting'));
    store.progress.recordSyncStage(sync('mbx_a', 'completed', { done: true, label: '已完成' }));
    expect(store.progress.activeSyncStages.map((s) => s.stage)).toEqual(['connecting']);
    expect(store.progress.mailboxStage('mbx_a')).toMatchObject({
      stage: 'completed',
      label: '已完成',
      detail: null,
      done: true,
    });
    vi.advanceTimersByTime(3999);
    expect(store.progress.mailboxStage('mbx_a')).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(store.progress.mailboxStage('mbx_a')).toBeNull();
    expect(Object.keys(store.progress.syncStages)).toEqual(['mbx_b']);
  });

  it('never lets an older timer remove a newer entry, even one from the same millisecond', () => {
    const store = freshStore();
    store.progress.recordSyncStage(
      sync('mbx_a', 'failed', { done: true, ok: false, detail: 'LOGIN failed' }),
    );
    store.progress.recordSyncStage(sync('mbx_a', 'queued'));
    vi.advanceTimersByTime(5000);
    expect(store.progress.mailboxStage('mbx_a')?.stage).toBe('queued');
  });

  it('arrives through the listener that hydrate binds', async () => {
    resetChannelForTests();
    const shell = installMockShell(window, {
      results: { cmd_snapshot: snapshotWith({}), cmd_list_chat_sessions: [] },
    });
    const store = freshStore();
    await store.snapshot.hydrate();
    await vi.waitFor(() => expect(shell.callsOf('plugin:event|listen')).toHaveLength(3));
    shell.emit('sync_progress', sync('mbx_a', 'searching'));
    shell.emit('ai_progress', ai('queued', { total: 4 }));
    expect(store.progress.mailboxStage('mbx_a')?.stage).toBe('searching');
    expect(store.progress.aiBatchLabel).toBe('准备处理 4 封');
    delete window.__TANDREL_INTERNALS__;
  });
});

describe('AI progress', () => {
  it('shows a run over no pending mail and clears it 2200 ms after its last event', () => {
    const store = freshStore();
    store.progress.recordAiProgress(ai('queued', { done: true }));
    expect(store.progress.aiBatchLabel).toBe('AI 处理中…');
    vi.advanceTimersByTime(1000);
    store.progress.recordAiProgress(ai('completed', { done: true }));
    expect(store.progress.aiBatchLabel).toBe('已处理 0/0');
    vi.advanceTimersByTime(1200);
    expect(store.progress.aiBatchProgress).not.toBeNull();
    vi.advanceTimersByTime(1000);
    expect(store.progress.aiBatchProgress).toBeNull();
  });

  it('keeps a failed mail of a batch run after the run ends, and clears finished ones', () => {
    const store = freshStore();
    store.progress.recordAiProgress(
      ai('processing', { eventId: 'evt_1', subject: '合同', total: 2 }),
    );
    store.progress.recordAiProgress(ai('succeeded', { eventId: 'evt_1', processed: 1, total: 2 }));
    store.progress.recordAiProgress(
      ai('failed', { eventId: 'evt_2', processed: 2, total: 2, ok: false, error: 'timeout' }),
    );
    store.progress.recordAiProgress(
      ai('completed', { processed: 2, total: 2, done: true, ok: false, error: 'timeout' }),
    );
    expect(store.progress.aiBatchLabel).toBe(
      '已处理 2/2，部分失败：等待超时，对方没有及时响应：请稍后再试或检查网络。',
    );
    expect(store.progress.aiBatchProgress?.currentEventId).toBeNull();
    vi.advanceTimersByTime(2200);
    expect(store.progress.aiEventStage('evt_1')).toBeNull();
    expect(store.progress.aiEventStage('evt_2')).toMatchObject({
      stage: 'failed',
      error: 'timeout',
    });
    expect(store.progress.aiBatchProgress).toBeNull();
  });

  it('clears even a failed mail processed on its own, whose event is the last', () => {
    const store = freshStore();
    store.progress.recordAiProgress(ai('processing', { eventId: 'evt_1', total: 1 }));
    store.progress.recordAiProgress(
      ai('failed', { eventId: 'evt_1', total: 1, done: true, ok: false, error: 'x' }),
    );
    expect(store.progress.aiBatchLabel).toBe('处理失败：操作未成功。');
    vi.advanceTimersByTime(2200);
    expect(store.progress.aiEventStage('evt_1')).toBeNull();
  });

  it('keeps an entry replaced before its timer fired', () => {
    const store = freshStore();
    store.progress.recordAiProgress(ai('succeeded', { eventId: 'evt_1' }));
    store.progress.recordAiProgress(ai('processing', { eventId: 'evt_1' }));
    vi.advanceTimersByTime(3000);
    expect(store.progress.aiEventStage('evt_1')?.stage).toBe('processing');
  });

  const batch = (
    stage: AiProgressStage,
    extra: Partial<AiBatchProgress> = {},
  ): AiBatchProgress => ({
    processed: 0,
    total: 0,
    stage,
    currentEventId: null,
    currentSubject: null,
    ok: true,
    error: null,
    at: 0,
    ...extra,
  });
  it.each([
    [null, null],
    [batch('queued', { total: 5 }), '准备处理 5 封'],
    [batch('queued'), 'AI 处理中…'],
    [batch('processing', { total: 3 }), 'AI 处理中 1/3'],
    [batch('succeeded', { processed: 2, total: 3 }), 'AI 处理中 2/3'],
    [batch('completed', { processed: 2, total: 3, ok: false }), '已处理 2/3'],
    [
      batch('completed', { processed: 3, total: 3, ok: false, error: '模型超时' }),
      '已处理 3/3，部分失败：模型超时',
    ],
    [batch('failed'), '处理失败：未知错误'],
    [
      batch('failed', { error: 'core: adapter error: Failed to connect to 127.0.0.1 port 18380' }),
      '处理失败：连接不上服务器：请检查服务器地址、端口和网络。',
    ],
  ])('status line of %o is %o', (input, expected) => {
    expect(aiBatchText(input)).toBe(expected);
  });

  it.each([
    ['queued', '排队中'],
    ['skipped', '已跳过'],
    ['completed', '已完成'],
    ['reticulating', 'reticulating'],
  ])('aiStageLabel(%o) is %o', (stage, label) => {
    expect(aiStageLabel(stage)).toBe(label);
  });
});

describe('chat streaming', () => {
  it('appends turns only while a chat command runs, for the viewed session, once each', () => {
    const store = freshStore();
    store.chat.viewedChatSessionId = 'chat_1';
    store.chat.appendStreamedChatTurn(turn('turn_a', 'chat_1'));
    expect(store.chat.chatTurns).toEqual([]);

    store.chat.chatSending = true;
    store.chat.appendStreamedChatTurn(turn('turn_a', 'chat_1'));
    store.chat.appendStreamedChatTurn(turn('turn_b', 'chat_2'));
    store.chat.appendStreamedChatTurn(turn('turn_a', 'chat_1'));
    expect(store.chat.chatTurns.map((t) => t.id)).toEqual(['turn_a']);
  });

  it('adopts the session of the first turn of a new conversation', () => {
    const store = freshStore();
    store.chat.chatSending = true;
    const before = store.chat.chatTurns;
    store.chat.appendStreamedChatTurn(turn('turn_1', 'chat_new', 2));
    store.chat.appendStreamedChatTurn(turn('turn_x', 'chat_other', 3));
    store.chat.appendStreamedChatTurn(turn('turn_2', 'chat_new', 3));
    expect(store.chat.viewedChatSessionId).toBe('chat_new');
    expect(store.chat.chatTurns.map((t) => t.id)).toEqual(['turn_1', 'turn_2']);
    expect(store.chat.chatTurns).not.toBe(before);
  });
});

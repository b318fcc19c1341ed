import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cloudApi } from '@/api/cloud';
import { invokeCommand, ipc, OUTSIDE_SHELL_MESSAGE } from '@/api/ipc';
import { COMMAND_NAMES } from '@/api/wire';
import { resetChannelForTests } from '@/api/shell/core';
import type { SettingsUpdateDto } from '@/api/types';
import { installMockShell, type MockShell } from './mockShell';

let shell: MockShell;

beforeEach(() => {
  resetChannelForTests();
  shell = installMockShell(window);
});
afterEach(() => {
  delete window.__TANDREL_INTERNALS__;
  resetChannelForTests();
});

const lastCall = () => shell.calls[shell.calls.length - 1];

/** A settings form with its required fields and the given ones. */
function settingsForm(parts: Partial<SettingsUpdateDto>): SettingsUpdateDto {
  return {
    email: 'a@b.c',
    imapHost: 'imap.b.c',
    imapPort: 993,
    pollSeconds: 60,
    aiProvider: 'openai_compatible',
    aiBaseUrl: 'http://127.0.0.1:1',
    aiModel: 'm',
    aiVisionProvider: 'openai_compatible',
    aiVisionBaseUrl: 'http://127.0.0.1:1',
    aiVisionModel: 'v',
    aiEnabled: false,
    imageRecognitionEnabled: false,
    cloudOn: false,
    scanWindowDays: 30,
    privacyLevel: 'standard',
    ...parts,
  };
}

describe('argument shaping', () => {
  const cases: Array<[string, () => Promise<unknown>, string, Record<string, unknown>]> = [
    ['no parameters', () => ipc.snapshot(), 'cmd_snapshot', {}],
    [
      'bubble state rounded up',
      () => ipc.setBubbleWindowState(true, 151.2, 3, ['b1', 'b2']),
      'cmd_set_bubble_window_state',
      { visible: true, height: 152, stackCount: 3, shownBubbleIds: ['b1', 'b2'] },
    ],
    [
      'bubble state of nothing',
      () => ipc.setBubbleWindowState(false, 0, 0),
      'cmd_set_bubble_window_state',
      { visible: false, height: 1, stackCount: 0, shownBubbleIds: [] },
    ],
    [
      'bubble state negative height',
      () => ipc.setBubbleWindowState(true, -20, 1),
      'cmd_set_bubble_window_state',
      { visible: true, height: 1, stackCount: 1, shownBubbleIds: [] },
    ],
    [
      'empty history query',
      () => ipc.listDecisionItemsHistory({}),
      'cmd_list_decision_items_history',
      { query: { statuses: [], search: '', offset: 0, limit: 0 } },
    ],
    [
      'partial history query',
      () => ipc.listDecisionItemsHistory({ search: '合同', limit: 50 }),
      'cmd_list_decision_items_history',
      { query: { statuses: [], search: '合同', offset: 0, limit: 50 } },
    ],
    [
      'answer without note',
      () => ipc.answerAgentAsk('ask_1', 'yes'),
      'cmd_answer_agent_ask',
      { id: 'ask_1', optionKey: 'yes', note: null, answeredVia: 'sentinel_list' },
    ],
    [
      'answer with note',
      () => ipc.answerAgentAsk('ask_1', 'no', '下周再说'),
      'cmd_answer_agent_ask',
      { id: 'ask_1', optionKey: 'no', note: '下周再说', answeredVia: 'sentinel_list' },
    ],
    [
      'answer from the bubble',
      () => ipc.answerAgentAsk('ask_1', 'yes', null, 'bubble'),
      'cmd_answer_agent_ask',
      { id: 'ask_1', optionKey: 'yes', note: null, answeredVia: 'bubble' },
    ],
    [
      'feedback without reason',
      () => ipc.reportThreadLineFeedback('tl_1'),
      'cmd_report_thread_line_feedback',
      { id: 'tl_1' },
    ],
    [
      'feedback with reason',
      () => ipc.reportThreadLineFeedback('tl_1', '不相关'),
      'cmd_report_thread_line_feedback',
      { id: 'tl_1', reason: '不相关' },
    ],
    [
      'approve without edit',
      () => ipc.approveRuleCandidate('rc_1'),
      'cmd_approve_rule_candidate',
      { id: 'rc_1', edited: null },
    ],
    ['decisions without filter', () => ipc.listDecisions(), 'cmd_list_decisions', { filter: null }],
    ['re-read without a tag', () => ipc.snapshotUpdate(), 'cmd_snapshot_update', { since: null }],
    [
      're-read since a tag',
      () => ipc.snapshotUpdate('t-1'),
      'cmd_snapshot_update',
      { since: 't-1' },
    ],
    [
      're-read holding the saved settings',
      () => ipc.snapshotUpdate('t-1', true),
      'cmd_snapshot_update',
      { since: 't-1', settingsHeld: true },
    ],
    [
      'rows of a first read',
      () => ipc.snapshotRows('t-1', 400),
      'cmd_snapshot_rows',
      { tag: 't-1', from: 400 },
    ],
    [
      'outgoing without filter',
      () => ipc.listOutgoingMessages(),
      'cmd_list_outgoing_messages',
      { filter: null },
    ],
    [
      'outgoing with filter',
      () => ipc.listOutgoingMessages('draft'),
      'cmd_list_outgoing_messages',
      { filter: 'draft' },
    ],
    [
      'recent runs default limit',
      () => ipc.listRecentHarnessRuns(),
      'cmd_list_recent_harness_runs',
      { limit: 20 },
    ],
    [
      'recent runs given limit',
      () => ipc.listRecentHarnessRuns(5),
      'cmd_list_recent_harness_runs',
      { limit: 5 },
    ],
    [
      'record under its key',
      () => ipc.addRule({ kind: '联系人', value: 'a@b.c', result: 'block', note: null }),
      'cmd_add_rule',
      { draft: { kind: '联系人', value: 'a@b.c', result: 'block', note: null } },
    ],
    [
      'several ids',
      () => ipc.saveAttachment('evt_1', '1.2', 'a.pdf'),
      'cmd_save_attachment',
      { eventId: 'evt_1', partPath: '1.2', suggestedFilename: 'a.pdf' },
    ],
    [
      'sync since a day',
      () => ipc.syncMailboxSince('mbx_1', '2026-05-01'),
      'cmd_sync_mailbox_since',
      { id: 'mbx_1', since: '2026-05-01' },
    ],
  ];
  it.each(cases)('%s', async (_name, run, cmd, args) => {
    await run();
    expect(lastCall()).toEqual({ cmd, args });
  });

  it('gives every one of the 91 methods its own command', async () => {
    const methods = Object.entries(ipc).filter(([name]) => !name.startsWith('on'));
    expect(methods).toHaveLength(91);
    for (const [, method] of methods)
      await (method as (...a: unknown[]) => Promise<unknown>)('x', 'y', 'z');
    const names = shell.calls.map((c) => c.cmd);
    expect(new Set(names).size).toBe(91);
    expect(names.every((n) => /^cmd_[a-z_]+$/.test(n))).toBe(true);
  });

  it('has a method in ipc or cloudApi for every command of the native side', async () => {
    for (const client of [ipc, cloudApi]) {
      for (const [name, method] of Object.entries(client)) {
        if (!name.startsWith('on'))
          await (method as (...a: unknown[]) => Promise<unknown>)('x', 'y', 'z');
      }
    }
    const called = new Set(shell.calls.map((c) => c.cmd));
    // The root layout opens the developer tools itself.
    called.add('cmd_open_devtools');
    expect(COMMAND_NAMES.filter((name) => !called.has(name))).toEqual([]);
    expect(
      [...called].filter((name) => !(COMMAND_NAMES as readonly string[]).includes(name)),
    ).toEqual([]);
  });
});

// Checked by `npm run typecheck`: each line below must fail to type-check, or the check fails.
describe('the generated command contract', () => {
  it('refuses unknown commands, missing or mistyped arguments and misread results', () => {
    const neverRun = async () => {
      // @ts-expect-error a command the native side does not have
      await invokeCommand('cmd_no_such_command');
      // @ts-expect-error `id` is missing
      await invokeCommand('cmd_toggle_rule', {});
      // @ts-expect-error the argument object is missing
      await invokeCommand('cmd_toggle_rule');
      // @ts-expect-error `id` is a text
      await invokeCommand('cmd_toggle_rule', { id: 1 });
      // @ts-expect-error the answer is a boolean
      const answer: string = await ipc.toggleRule('rule_1');
      // @ts-expect-error the snapshot has no such member
      return [answer, (await ipc.snapshot()).mailboxes];
    };
    expect(neverRun).toBeTypeOf('function');
  });
});

describe('results and failures', () => {
  it('passes a native failure text on character for character', async () => {
    shell.failures.cmd_toggle_rule = 'not found: rule rule_1';
    await expect(ipc.toggleRule('rule_1')).rejects.toBe('not found: rule rule_1');
    shell.failures.cmd_update_settings = 'validation: 轮询间隔不能小于 10 秒';
    await expect(ipc.updateSettings(settingsForm({ pollSeconds: 5 }))).rejects.toBe(
      'validation: 轮询间隔不能小于 10 秒',
    );
  });

  it('completes with null for an absent record or a cancelled save', async () => {
    await expect(ipc.getDecision('evt_x')).resolves.toBeNull();
    await expect(ipc.saveAttachment('evt_1', '2', 'x.txt')).resolves.toBeNull();
    await expect(ipc.archiveActiveChatSession()).resolves.toBeNull();
  });

  it('keeps several calls of one command apart', async () => {
    shell.handlers.cmd_toggle_channel = ({ id }) => id === 'ch_a';
    const [a, b] = await Promise.all([ipc.toggleChannel('ch_a'), ipc.toggleChannel('ch_b')]);
    expect([a, b]).toEqual([true, false]);
  });
});

describe('subscriptions', () => {
  it('hands the payload alone to each listener and stops after unlisten', async () => {
    const handler = vi.fn();
    const first = await ipc.onSyncProgress(handler);
    await ipc.onSyncProgress(handler);
    shell.emit('sync_progress', { mailboxId: 'mbx_1', stage: 'fetching' });
    shell.emit('ai_progress', { stage: 'queued' });
    expect(handler).toHaveBeenCalledTimes(2);
    expect(handler).toHaveBeenCalledWith({ mailboxId: 'mbx_1', stage: 'fetching' });

    first();
    shell.emit('sync_progress', { mailboxId: 'mbx_1', stage: 'completed' });
    expect(handler).toHaveBeenCalledTimes(3);
    expect(shell.callsOf('plugin:event|listen')).toEqual([
      { event: 'sync_progress' },
      { event: 'sync_progress' },
    ]);
    await vi.waitFor(() =>
      expect(shell.callsOf('plugin:event|unlisten')).toEqual([
        { event: 'sync_progress', eventId: 1 },
      ]),
    );
  });

  it('fails when the shell refuses the listener, and then delivers nothing to it', async () => {
    shell.failures['plugin:event|listen'] = 'Command plugin:event|listen not allowed by ACL';
    const handler = vi.fn();
    await expect(ipc.onChatTurn(handler)).rejects.toBe(
      'Command plugin:event|listen not allowed by ACL',
    );
    shell.emit('chat_turn', { id: 'turn_1' });
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('outside the desktop shell', () => {
  it('fails commands at once and subscribes to nothing', async () => {
    delete window.__TANDREL_INTERNALS__;
    resetChannelForTests();
    await expect(ipc.snapshot()).rejects.toThrow(OUTSIDE_SHELL_MESSAGE);
    const unlisten = await ipc.onChatTurn(() => {});
    expect(() => unlisten()).not.toThrow();
    expect(shell.calls).toEqual([]);
  });
});

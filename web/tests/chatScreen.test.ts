import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import ScreenTandChat from '@/screens/ScreenTandChat.vue';
import { resetChannelForTests } from '@/api/shell/core';
import type { ChatSessionDto, ChatTurnDto } from '@/api/types';
import { installMockShell, type MockShell } from './mockShell';
import { session } from './fixtures/snapshot';
import { allStores } from './allStores';

let shell: MockShell;
let wrapper: VueWrapper | null = null;

function answerWith(attachments: unknown[]): ChatTurnDto {
  return {
    id: 'turn_a',
    sessionId: 'chat_1',
    seq: 2,
    role: 'assistant',
    content: {
      kind: 'assistant_text',
      value: { text: '好', cites_run_ids: [], attachments },
    } as ChatTurnDto['content'],
    originRunId: null,
    cost: null,
    createdAt: '2026-05-15T08:00:00Z',
  };
}

function mountChat(sessions: ChatSessionDto[] = [], turns: ChatTurnDto[] = []) {
  // What the chat screen reads again when it is opened once more.
  shell.results.cmd_list_chat_sessions = sessions;
  shell.results.cmd_list_chat_turns = turns;
  const store = allStores();
  store.chat.chatSessions = sessions;
  store.chat.viewedChatSessionId = sessions[0]?.id ?? null;
  store.chat.chatTurns = turns;
  wrapper = mount(ScreenTandChat, { attachTo: document.body });
  return store;
}

beforeEach(() => {
  resetChannelForTests();
  shell = installMockShell(window, { results: { cmd_list_chat_sessions: [] } });
  setActivePinia(createPinia());
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.restoreAllMocks();
  delete window.__TANDREL_INTERNALS__;
});

describe('the composer', () => {
  it('takes a prefill once without sending it, and a chip replaces the text', async () => {
    const store = allStores();
    store.navigation.navigateToTandChat('盯一件事：报价');
    mountChat();
    await flushPromises();
    const input = wrapper!.find('.tandchat-input');
    expect((input.element as HTMLInputElement).value).toBe('盯一件事：报价');
    expect(store.navigation.pendingChatPrefill).toBeNull();
    await wrapper!.findAll('.tandchat-suggestion-chip')[1].trigger('click');
    expect((input.element as HTMLInputElement).value).toBe('这周哪些没决定的事');
    expect(shell.callsOf('cmd_send_chat_message')).toEqual([]);
  });

  it('does not send blanks, and sends the trimmed text to the active session', async () => {
    mountChat([{ ...session('chat_1'), title: 'x' }]);
    const input = wrapper!.find('.tandchat-input');
    await input.setValue('   ');
    expect(wrapper!.find('.tandchat-send').attributes('disabled')).toBeDefined();
    await wrapper!.find('form').trigger('submit');
    expect(shell.callsOf('cmd_send_chat_message')).toEqual([]);
    await input.setValue('  报价 ');
    await wrapper!.find('form').trigger('submit');
    await vi.waitFor(() =>
      expect(shell.callsOf('cmd_send_chat_message')).toEqual([
        { request: { sessionId: 'chat_1', text: '报价' } },
      ]),
    );
  });
});

describe('attachments', () => {
  const attachments = [
    {
      kind: 'suggested_action',
      value: {
        label: '拟定规则',
        suggested_tool_call: { tool: 'propose_rule', args: { utterance: 'x' } },
      },
    },
    {
      kind: 'suggested_action',
      value: { label: '乱来', suggested_tool_call: { tool: 'rm_everything', args: {} } },
    },
    { kind: 'deep_link', value: { route: '/settings', label: '设置' } },
    { kind: 'deep_link', value: { route: '/sentinel#agent-asks', label: '去看询问' } },
    {
      kind: 'draft_preview',
      value: { subject: '回复', recipients_to: ['a@x'], body_text: '好的' },
    },
    { kind: 'rich_card', value: { kind: 'email_summary', target_id: 'evt_1', snippet: '报价单' } },
  ];

  it("runs only known tools and follows only the app's own paths", async () => {
    const store = mountChat([{ ...session('chat_1'), title: 'x' }], [answerWith(attachments)]);
    const buttons = wrapper!.findAll('.tandchat-attachments button');
    expect(buttons.map((b) => b.text())).toEqual(['拟定规则', '乱来', '设置', '去看询问']);
    expect(wrapper!.find('.tandchat-draft-preview').text()).toBe('回复 · a@x · 好的');

    await buttons[1].trigger('click');
    await buttons[2].trigger('click');
    expect(store.navigation.screen).toBe('sentinel');
    store.navigation.setScreen('tandchat');
    await buttons[3].trigger('click');
    expect(store.navigation.screen).toBe('sentinel');
    expect(shell.callsOf('cmd_run_chat_suggested_action')).toEqual([]);

    await buttons[0].trigger('click');
    await vi.waitFor(() =>
      expect(shell.callsOf('cmd_run_chat_suggested_action')).toEqual([
        {
          request: {
            sessionId: 'chat_1',
            tool: 'propose_rule',
            args: { utterance: 'x' },
            label: '拟定规则',
          },
        },
      ]),
    );
  });

  it('disables suggested actions in an archived session but keeps links and sources', async () => {
    mountChat(
      [{ ...session('chat_1'), status: 'archived', title: 'x' }],
      [answerWith(attachments)],
    );
    const buttons = wrapper!.findAll('.tandchat-attachments button');
    expect(buttons.map((b) => b.attributes('disabled') !== undefined)).toEqual([
      true,
      true,
      false,
      false,
    ]);
    const toggle = wrapper!.find('.tandchat-sources-head');
    expect(toggle.attributes('aria-expanded')).toBe('false');
    await toggle.trigger('click');
    expect(wrapper!.find('.tandchat-source').attributes('disabled')).toBeUndefined();
    expect(wrapper!.find('.tandchat-source').text()).toBe('报价单');
  });
});

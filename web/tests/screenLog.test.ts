import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import ScreenLog from '@/screens/ScreenLog.vue';
import ScreenSentinel from '@/screens/ScreenSentinel.vue';
import { resetChannelForTests } from '@/api/shell/core';
import type { DecisionItemDto } from '@/api/types';
import { installMockShell, type MockShell } from './mockShell';
import { mailbox, row, snapshotWith } from './fixtures/snapshot';
import { allStores } from './allStores';

let shell: MockShell;
let wrapper: VueWrapper | null = null;

function item(i: number, extra: Partial<DecisionItemDto> = {}): DecisionItemDto {
  return {
    id: `d${i}`,
    eventId: `evt_${i}`,
    askText: `事项 ${i}`,
    deadline: null,
    deadlineSource: null,
    urgency: 'normal',
    evidenceExcerpt: '',
    focusHits: [],
    sourceRunId: 'r',
    status: 'resolved',
    resolvedAt: '2026-05-14T08:00:00Z',
    createdAt: '2026-05-13T08:00:00Z',
    subject: null,
    from: null,
    mailboxEmail: null,
    ...extra,
  };
}

// The back end's pager: it lowers an offset past the end to the last page.
function pager(total: number) {
  const items = Array.from({ length: total }, (_, i) => item(i));
  return (args: Record<string, unknown>) => {
    const q = args.query as { offset: number; limit: number };
    const last = Math.max(0, Math.floor((total - 1) / q.limit) * q.limit);
    const offset = Math.min(q.offset, last);
    return { total, items: items.slice(offset, offset + q.limit), limit: q.limit, offset };
  };
}

async function mountLog(pending: DecisionItemDto[] = []) {
  const store = allStores();
  store.snapshot.snapshot = snapshotWith({ decisionItems: pending });
  wrapper = mount(ScreenLog, { attachTo: document.body });
  return wrapper;
}

const button = (w: VueWrapper, text: string) =>
  w.findAll('button').find((b) => b.text().startsWith(text))!;

beforeEach(() => {
  resetChannelForTests();
  shell = installMockShell(window, { results: { cmd_list_chat_sessions: [] } });
  setActivePinia(createPinia());
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  delete window.__TANDREL_INTERNALS__;
});

describe('the history tab', () => {
  it('shows no pager for exactly 30 items', async () => {
    shell.handlers.cmd_list_decision_items_history = pager(30);
    const w = await mountLog();
    await button(w, '历史').trigger('click');
    await vi.waitFor(() => expect(w.findAll('.history-card')).toHaveLength(30));
    expect(w.find('.pagination').exists()).toBe(false);
    expect(w.find('.main-head .sub').text()).toBe('共 30 条历史决断 · 按时间倒序');
  });

  it('follows an offset the back end lowered, and groups a total above 999 in the heading only', async () => {
    shell.handlers.cmd_list_decision_items_history = pager(1234);
    const w = await mountLog();
    await button(w, '历史').trigger('click');
    await vi.waitFor(() =>
      expect(w.find('.pagination-meta').text()).toBe('第 1 / 42 页 · 共 1234 条'),
    );
    expect(w.find('.main-head .sub').text()).toBe('共 1,234 条历史决断 · 按时间倒序');
    expect(button(w, '历史').find('.tab-count').text()).toBe('1234');
    // Page 2 of a total that shrank to 40 meanwhile, then to 20: the back end lowers the
    // offset of the second request, and the page follows it.
    shell.handlers.cmd_list_decision_items_history = pager(40);
    await button(w, '下一页').trigger('click');
    await vi.waitFor(() =>
      expect(w.find('.pagination-meta').text()).toBe('第 2 / 2 页 · 共 40 条'),
    );
    shell.handlers.cmd_list_decision_items_history = pager(31);
    await button(w, '上一页').trigger('click');
    await vi.waitFor(() =>
      expect(w.find('.pagination-meta').text()).toBe('第 1 / 2 页 · 共 31 条'),
    );
    shell.handlers.cmd_list_decision_items_history = pager(20);
    await button(w, '下一页').trigger('click');
    await vi.waitFor(() => expect(w.findAll('.history-card')).toHaveLength(20));
    expect(w.find('.pagination').exists()).toBe(false);
    expect(
      shell
        .callsOf('cmd_list_decision_items_history')
        .map((a) => (a.query as { offset: number }).offset),
    ).toEqual([0, 30, 0, 30]);
    expect(w.find('.main-head .sub').text()).toBe('共 20 条历史决断 · 按时间倒序');
  });

  it('shows a failed load with 重试 and keeps the export off until a page loads', async () => {
    shell.failures.cmd_list_decision_items_history = 'core: storage error: database is locked';
    const w = await mountLog();
    await button(w, '历史').trigger('click');
    await vi.waitFor(() => expect(w.find('.history-error').exists()).toBe(true));
    expect(w.find('.history-error').text()).toContain(
      '加载失败：本地数据读写失败：请检查磁盘空间后重试。',
    );
    expect(w.find('.decision-empty-title').text()).toBe('尚无历史决断');
    expect(w.find('.main-head .sub').text()).toBe('已处理 / 已忽略的历史决断');
    expect(button(w, '导出数据').attributes('disabled')).toBeDefined();
    delete shell.failures.cmd_list_decision_items_history;
    shell.handlers.cmd_list_decision_items_history = pager(2);
    await button(w, '重试').trigger('click');
    await vi.waitFor(() => expect(w.findAll('.history-card')).toHaveLength(2));
    expect(w.find('.history-error').exists()).toBe(false);
    expect(button(w, '导出数据').attributes('disabled')).toBeUndefined();
  });

  it('does not reload the history for a search typed on the pending tab', async () => {
    shell.handlers.cmd_list_decision_items_history = pager(3);
    const w = await mountLog([
      item(1, { status: 'pending', askText: '报价确认' }),
      item(2, { status: 'pending' }),
    ]);
    await button(w, '搜索').trigger('click');
    await w.find('input.wide').setValue(' 报价 ');
    expect(w.findAll('.decision-card')).toHaveLength(1);
    await flushPromises();
    expect(shell.callsOf('cmd_list_decision_items_history')).toEqual([]);
    await button(w, '历史').trigger('click');
    await vi.waitFor(() => expect(w.findAll('.history-card')).toHaveLength(3));
    expect(shell.callsOf('cmd_list_decision_items_history')).toEqual([
      { query: { statuses: [], search: '报价', offset: 0, limit: 30 } },
    ]);
  });

  it.each([
    ['王总 <wang@example.com>', '· wang@example.com'],
    ['  plain@example.com ', '· plain@example.com'],
    ['   ', '· 未知发件人'],
  ])('shows the sender %j as %j', async (from, shown) => {
    const w = await mountLog([item(1, { status: 'pending', from })]);
    expect(w.find('.decision-source').text()).toBe(shown);
  });

  it.each([
    ['mbx_1', '· a@b.example· me@work.example'],
    ['old@work.example', '· a@b.example· old@work.example'],
    ['mbx_gone', '· a@b.example'],
  ])('names the mailbox %j by its address', async (mailboxEmail, shown) => {
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({
      decisionItems: [item(1, { status: 'pending', from: 'a@b.example', mailboxEmail })],
      mailboxAccounts: [mailbox('mbx_1', 'me@work.example')],
    });
    wrapper = mount(ScreenLog, { attachTo: document.body });
    expect(wrapper.find('.decision-source').text()).toBe(shown);
  });
});

describe('the sentinel beside the drawer', () => {
  it('has one column without the aside while a mail is selected, two with it once closed', async () => {
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({ decisions: [row('evt_a')] });
    store.mail.selectedId = 'evt_a';
    wrapper = mount(ScreenSentinel, { attachTo: document.body });
    expect(wrapper.find('.sentinel-grid').classes()).not.toContain('with-aside');
    expect(wrapper.find('aside').exists()).toBe(false);
    store.mail.setSelected(null);
    await flushPromises();
    expect(wrapper.find('.sentinel-grid').classes()).toContain('with-aside');
    expect(wrapper.find('aside .card-head').text()).toBe('哨兵状态');
  });
});

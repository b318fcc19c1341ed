import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount, type VueWrapper } from '@vue/test-utils';
import { createPinia, setActivePinia, type Pinia } from 'pinia';
import App from '@/App.vue';
import TitleBar from '@/components/TitleBar.vue';
import OnboardingGuide from '@/components/OnboardingGuide.vue';
import DetailDrawer from '@/components/DetailDrawer.vue';
import { pickRoot } from '@/windowRoot';
import type { ScreenId } from '@/stores/navigation';
import { resetChannelForTests } from '@/api/shell/core';
import type { AppSnapshot, CloudSyncReportDto, CloudSyncState } from '@/api/types';
import { installMockShell, type MockShell } from './mockShell';
import { mailbox, row, snapshotWith } from './fixtures/snapshot';
import { allStores } from './allStores';

let shell: MockShell;
let pinia: Pinia;
let wrapper: VueWrapper | null = null;

async function mountApp(snapshot: AppSnapshot | null) {
  if (snapshot) shell.results.cmd_snapshot = snapshot;
  else shell.failures.cmd_snapshot = 'not yet';
  wrapper = mount(App, { global: { plugins: [pinia] }, attachTo: document.body });
  const store = allStores();
  // Mounting ends once the focus listeners are bound.
  await vi.waitFor(() =>
    expect(shell.callsOf('plugin:event|listen').length).toBeGreaterThanOrEqual(5),
  );
  return store;
}

beforeEach(() => {
  localStorage.clear();
  resetChannelForTests();
  shell = installMockShell(window, { results: { cmd_list_chat_sessions: [] } });
  pinia = createPinia();
  setActivePinia(pinia);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  vi.spyOn(console, 'debug').mockImplementation(() => {});
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
  vi.restoreAllMocks();
  delete window.__TANDREL_INTERNALS__;
});

describe('page entry', () => {
  it.each([
    ['?window=bubble', 'bubble'],
    ['?window=Bubble', 'main'],
    ['?window=main', 'main'],
    ['', 'main'],
  ])('%o mounts the %s root', (search, root) => {
    expect(pickRoot(search)).toBe(root);
  });
});

describe('main area and drawer', () => {
  it('shows onboarding for a snapshot without mailboxes, even with a selected mail on sentinel', async () => {
    const store = await mountApp(snapshotWith({ decisions: [row('evt_a')] }));
    expect(store.navigation.screen).toBe('sentinel');
    // Loading selects nothing; the user opens the mail.
    expect(store.mail.selectedId).toBeNull();
    store.mail.setSelected('evt_a');
    await wrapper!.vm.$nextTick();
    expect(store.mail.selectedDecision?.id).toBe('evt_a');
    expect(wrapper!.findComponent(OnboardingGuide).exists()).toBe(true);
    expect(wrapper!.findComponent(DetailDrawer).exists()).toBe(false);
  });

  it('shows the active screen once first-run is completed, and the drawer only on its screens', async () => {
    localStorage.setItem('tandrel:first-run-completed', '1');
    const store = await mountApp(snapshotWith({ decisions: [row('evt_a')] }));
    expect(wrapper!.findComponent(OnboardingGuide).exists()).toBe(false);
    expect(wrapper!.findComponent(DetailDrawer).exists()).toBe(false);
    store.mail.setSelected('evt_a');
    const drawerOn = async (screen: ScreenId) => {
      store.navigation.setScreen(screen);
      await wrapper!.vm.$nextTick();
      return wrapper!.findComponent(DetailDrawer).exists();
    };
    for (const screen of [
      'tandchat',
      'dashboard',
      'outbox',
      'accounts',
      'rules',
      'memory',
      'notify',
      'audit',
      'settings',
    ] as const) {
      expect(await drawerOn(screen)).toBe(false);
    }
    for (const screen of ['sentinel', 'log', 'inbox'] as const)
      expect(await drawerOn(screen)).toBe(true);
    expect(wrapper!.find('h1').text()).toBe('收件箱');
  });
});

describe('onboarding’s 添加邮箱', () => {
  it('lands on the mailbox form, ahead of the cloud card, with the caret in the address', async () => {
    const store = await mountApp(snapshotWith({}));
    const add = wrapper!
      .findAll('.onboarding-actions button')
      .find((b) => b.text() === '添加邮箱')!;
    await add.trigger('click');
    await vi.waitFor(() => expect(store.navigation.screen).toBe('accounts'));
    await vi.waitFor(() =>
      expect(document.activeElement?.getAttribute('placeholder')).toBe('name@example.com'),
    );
    const body = wrapper!.find('.accounts-body');
    expect(body.element.firstElementChild?.classList).toContain('account-form-card');
    expect(wrapper!.find('.account-form-card h3').text()).toBe('新增邮箱');
    // Coming to the screen another way opens no form.
    store.navigation.setScreen('rules');
    await wrapper!.vm.$nextTick();
    store.navigation.setScreen('accounts');
    await wrapper!.vm.$nextTick();
    expect(wrapper!.find('.account-form-card').exists()).toBe(false);
  });
});

describe('title bar', () => {
  it.each([
    ['before the first snapshot', null, '坦德尔 · 坦德尔', ['—', '—']],
    [
      'with one mailbox',
      snapshotWith({
        account: {
          email: 'me@example.com',
          provider: 'imap',
          status: 'connected',
          lastSeen: null,
          displayName: null,
        },
        mailboxAccounts: [mailbox('mbx_1', 'me@example.com')],
      }),
      '坦德尔 · me@example.com',
      ['0h 5m', 'v0.2.2-rc1'],
    ],
    [
      'with two mailboxes',
      snapshotWith({
        account: {
          email: 'me@example.com',
          provider: 'imap',
          status: 'connected',
          lastSeen: null,
          displayName: null,
        },
        mailboxAccounts: [mailbox('mbx_1', 'me@example.com'), mailbox('mbx_2', 'b@example.com')],
        version: '',
      }),
      '坦德尔 · 2 邮箱 · me@example.com',
      ['0h 5m', '—'],
    ],
  ])('%s', async (_name, snapshot, title, pills) => {
    await mountApp(snapshot);
    expect(wrapper!.find('.title-text').text()).toBe(title);
    expect(wrapper!.findAll('.title-actions .pill').map((p) => p.text())).toEqual(pills);
  });

  it('hides the window from its button without starting a drag, and drags once the pointer moves', async () => {
    await mountApp(snapshotWith({}));
    const hide = wrapper!.find('button[title="最小化到托盘"]');
    await hide.trigger('mousedown', { button: 0 });
    await hide.trigger('click');
    await vi.waitFor(() => expect(shell.callsOf('plugin:window|hide')).toHaveLength(1));
    const title = wrapper!.find('.title-text');
    const move = (x: number, buttons: number) =>
      window.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: 10, buttons }));
    // A click on the title moves nothing, nor does the pointer passing by after it.
    await title.trigger('mousedown', { button: 0, clientX: 100, clientY: 10 });
    window.dispatchEvent(new MouseEvent('mouseup', { button: 0 }));
    move(160, 0);
    // Pressed, a pixel is not yet a move; a few are, and the window follows once.
    await title.trigger('mousedown', { button: 0, clientX: 100, clientY: 10 });
    move(102, 1);
    await flushPromises();
    expect(shell.callsOf('plugin:window|start_dragging')).toHaveLength(0);
    move(106, 1);
    move(130, 1);
    await vi.waitFor(() => expect(shell.callsOf('plugin:window|start_dragging')).toHaveLength(1));
    await flushPromises();
    expect(shell.callsOf('plugin:window|start_dragging')).toHaveLength(1);
  });

  it('has two window buttons, and a double click on the bar toggles the maximised state', async () => {
    await mountApp(snapshotWith({}));
    expect(wrapper!.findAll('.win-controls button').map((b) => b.attributes('title'))).toEqual([
      '最小化到托盘',
      '关闭',
    ]);
    const title = wrapper!.find('.title-text');
    // The two presses of a double click, the second counted as such, then the double click.
    await title.trigger('mousedown', { button: 0, detail: 1 });
    window.dispatchEvent(new MouseEvent('mouseup', { button: 0 }));
    await title.trigger('mousedown', { button: 0, detail: 2 });
    window.dispatchEvent(new MouseEvent('mouseup', { button: 0 }));
    await title.trigger('dblclick');
    await vi.waitFor(() =>
      expect(shell.callsOf('plugin:window|internal_toggle_maximize')).toHaveLength(1),
    );
    await title.trigger('dblclick');
    await vi.waitFor(() =>
      expect(shell.callsOf('plugin:window|internal_toggle_maximize')).toHaveLength(2),
    );
    // Neither a double click on a button nor the presses of one move the window.
    await wrapper!.find('button[title="关闭"]').trigger('dblclick');
    await flushPromises();
    expect(shell.callsOf('plugin:window|internal_toggle_maximize')).toHaveLength(2);
    expect(shell.callsOf('plugin:window|start_dragging')).toHaveLength(0);
  });

  it('shows a refused window operation in the toast, and does nothing outside the shell', async () => {
    shell.failures['plugin:window|close'] = 'Command plugin:window|close not allowed by ACL';
    const store = await mountApp(snapshotWith({}));
    await wrapper!.find('button[title="关闭"]').trigger('click');
    await vi.waitFor(() =>
      expect(store.toast.error).toBe('Command plugin:window|close not allowed by ACL'),
    );

    delete window.__TANDREL_INTERNALS__;
    await wrapper!.find('button[title="关闭"]').trigger('click');
    await wrapper!.find('.title-text').trigger('mousedown', { button: 0 });
    expect(shell.callsOf('plugin:window|close')).toHaveLength(1);
    expect(shell.callsOf('plugin:window|start_dragging')).toHaveLength(0);
  });
});

describe('the title bar of a browser tab', () => {
  it('has no window buttons: the tab has its own', () => {
    window.__TANDREL_INTERNALS__ = { ticket: 'run-ticket' };
    const bar = mount(TitleBar, { global: { plugins: [pinia] } });
    expect(bar.find('.win-controls').exists()).toBe(false);
    expect(bar.find('button[title="关闭"]').exists()).toBe(false);
    expect(bar.find('.title-actions').exists()).toBe(true);
    bar.unmount();
  });
});

describe('unreadable settings banner', () => {
  it('stays in the frame, over every screen, until a snapshot says the settings loaded', async () => {
    const notice = '无法读取钥匙串中保存的设置：locked。';
    localStorage.setItem('tandrel:first-run-completed', '1');
    const store = await mountApp(snapshotWith({ settingsUnreadable: notice }));
    const banner = () => wrapper!.find('.app-window > .app-banner[role="alert"]');
    expect(banner().text()).toBe(notice);
    store.navigation.setScreen('settings');
    store.toast.dismissNotice();
    await wrapper!.vm.$nextTick();
    expect(banner().text()).toBe(notice);

    shell.results.cmd_snapshot = snapshotWith({ settingsUnreadable: null });
    await store.snapshot.hydrate();
    await wrapper!.vm.$nextTick();
    expect(banner().exists()).toBe(false);
  });
});

describe('toast', () => {
  it('shows the error over the notice on the error colour and clears both on a click', async () => {
    const store = await mountApp(snapshotWith({}));
    store.toast.notice = '已保存';
    store.toast.error = '保存失败';
    await wrapper!.vm.$nextTick();
    const toast = wrapper!.find('.app-toast');
    expect(toast.text()).toBe('保存失败');
    expect(toast.attributes('style')).toContain('var(--block)');
    expect(toast.attributes('title')).toBe('点击关闭');
    await toast.trigger('click');
    expect([store.toast.error, store.toast.notice]).toEqual([null, null]);
    expect(wrapper!.find('.app-toast').exists()).toBe(false);
  });

  it('reports the first hydrate failure outside the shell', async () => {
    delete window.__TANDREL_INTERNALS__;
    resetChannelForTests();
    pinia = createPinia();
    setActivePinia(pinia);
    wrapper = mount(App, { global: { plugins: [pinia] } });
    await vi.waitFor(() => expect(wrapper!.find('.app-toast').exists()).toBe(true));
    expect(wrapper!.find('.app-toast').text()).toContain('桌面后端只在坦德尔桌面壳内可用');
    expect(console.debug).toHaveBeenCalledWith(
      '[App] bubble_focus_event listen skipped',
      expect.anything(),
    );
  });
});

describe('page-level hooks', () => {
  it('turns bubble focus events into navigation', async () => {
    localStorage.setItem('tandrel:first-run-completed', '1');
    const store = await mountApp(snapshotWith({ decisions: [row('evt_a'), row('evt_b')] }));
    shell.emit('bubble_focus_event', { event_id: 'evt_b' });
    await vi.waitFor(() => expect(store.navigation.screen).toBe('inbox'));
    expect(store.mail.previewId).toBe('evt_b');
    store.navigation.setScreen('rules');
    shell.emit('bubble_focus_event', {});
    shell.emit('bubble_focus_ask', {});
    expect(store.navigation.screen).toBe('sentinel');
  });

  it('opens the developer tools on Alt+Shift+D in either case only', async () => {
    shell.failures.cmd_open_devtools = 'devtools 未启用：仅调试构建提供';
    await mountApp(snapshotWith({}));
    const press = (init: KeyboardEventInit) => {
      const ev = new KeyboardEvent('keydown', { cancelable: true, ...init });
      window.dispatchEvent(ev);
      return ev.defaultPrevented;
    };
    expect(press({ key: 'd', altKey: true, shiftKey: true })).toBe(true);
    expect(press({ key: 'D', altKey: true, shiftKey: true })).toBe(true);
    expect(press({ key: 'D', altKey: true })).toBe(false);
    expect(press({ key: 'D', shiftKey: true })).toBe(false);
    await vi.waitFor(() => expect(shell.callsOf('cmd_open_devtools')).toEqual([{}, {}]));
    await vi.waitFor(() =>
      expect(console.warn).toHaveBeenCalledWith(
        '[devtools] open failed',
        'devtools 未启用：仅调试构建提供',
      ),
    );
  });

  it('gives a notice when the cloud sync goes offline or comes back, not on the first report', async () => {
    const store = await mountApp(snapshotWith({}));
    const report = (state: CloudSyncState): CloudSyncReportDto => ({
      state,
      kinds: [],
      lastSyncedMs: null,
      error: null,
    });
    const step = async (state: CloudSyncState) => {
      store.setup.cloudSyncReport = report(state);
      await wrapper!.vm.$nextTick();
      return store.toast.notice;
    };
    expect(await step('disconnected')).toBeNull();
    expect(await step('synced')).toBe('欢迎回来 · 哨兵已交还守望');
    store.toast.notice = null;
    expect(await step('stale')).toBeNull();
    expect(await step('disconnected')).toBe('桌面端离线 · 哨兵正在替你看着');
  });

  it('unlistens the focus events when it unmounts', async () => {
    await mountApp(snapshotWith({}));
    wrapper!.unmount();
    wrapper = null;
    await vi.waitFor(() =>
      expect(shell.callsOf('plugin:event|unlisten').map((a) => a.event)).toEqual([
        'bubble_focus_event',
        'bubble_focus_ask',
      ]),
    );
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import CloudAccountCard from '@/components/CloudAccountCard.vue';
import { CLOUD_SYNC_KINDS_KEY } from '@/stores/setup';
import { resetChannelForTests } from '@/api/shell/core';
import { parseCloudSyncKinds, syncProgressView, withSyncKind } from '@/utils/cloudCard';
import { installMockShell, type MockShell } from './mockShell';
import { emptySnapshot } from './fixtures/snapshot';
import { allStores } from './allStores';
import type { CloudSyncReportDto } from '@/api/types';

const STATUS = {
  featureCompiled: true,
  enabled: true,
  baseUrl: 'http://127.0.0.1:1/cloud',
  accountUrl: 'http://127.0.0.1:1/account',
  deviceId: 'dev-1',
};
const ME = { id: 'u-1', nickname: '小王', avatarUrl: '', role: 'member', adminLevel: '' };
const PKCE = {
  sessionId: 's-1',
  authorizeUrl: 'http://127.0.0.1:1/authorize?state=x',
  redirectUri: 'http://127.0.0.1:2/cb',
};
const REPORT = {
  state: 'synced',
  kinds: [{ kind: 'settings', skipped: false, pushed: 1, pulled: 0 }],
  lastSyncedMs: Date.now(),
  error: null,
};

let shell: MockShell;

beforeEach(() => {
  localStorage.clear();
  resetChannelForTests();
  shell = installMockShell(window, {
    results: { cmd_list_chat_sessions: [], cmd_snapshot: emptySnapshot() },
  });
  setActivePinia(createPinia());
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__TANDREL_INTERNALS__;
});

function card() {
  return mount(CloudAccountCard, { attachTo: document.body });
}
const headline = (w: ReturnType<typeof card>) => w.find('.card-head h3').text();
const tag = (w: ReturnType<typeof card>) => w.find('.card-head .tag').text();

describe('the cloud sign-in steps', () => {
  it('shows only the head before the status is read', async () => {
    shell.handlers.cmd_cloud_status = () => new Promise(() => {});
    const w = card();
    await flushPromises();
    expect([tag(w), headline(w)]).toEqual(['检测中', '云服务状态检测中…']);
    expect(w.find('.cloud-steps').exists()).toBe(false);
    expect(w.findAll('button')).toHaveLength(0);
    w.unmount();
  });

  it.each([
    [
      { ...STATUS, enabled: false },
      '云服务暂不可用',
      '云同步入口暂未配置完成，请联系管理员后重试。',
    ],
    [
      { ...STATUS, featureCompiled: false },
      '当前版本暂不支持云同步',
      '当前版本暂不支持云同步，请安装支持云服务的版本。',
    ],
  ])('is unavailable without the feature or its endpoints', async (status, head, hint) => {
    shell.results.cmd_cloud_status = status;
    const store = allStores();
    const w = card();
    await flushPromises();
    expect(store.setup.cloudStep).toBe('unavailable');
    expect([tag(w), headline(w), w.find('.cloud-hint').text()]).toEqual(['未启用', head, hint]);
    await store.setup.startCloudChannel();
    expect(shell.callsOf('cmd_cloud_start_pkce')).toEqual([]);
    w.unmount();
  });

  it('goes idle, authorizing, connected, then idle again on sign-out', async () => {
    shell.results.cmd_cloud_status = STATUS;
    shell.failures.cmd_cloud_refresh = 'missing refresh token';
    shell.failures.cmd_cloud_me = 'missing access token';
    const store = allStores();
    store.snapshot.snapshot = emptySnapshot();
    const w = card();
    await flushPromises();
    expect(store.setup.cloudStep).toBe('idle');
    expect([tag(w), headline(w), store.setup.cloudError]).toEqual(['未连接', '未连接云服务', '']);
    expect(w.findAll('.cloud-scope-row')).toHaveLength(4);

    let authorize: () => void = () => {};
    shell.results.cmd_cloud_start_pkce = PKCE;
    shell.handlers.cmd_cloud_wait_pkce = () => new Promise<void>((r) => (authorize = r));
    // Ticking a further scope is remembered for the sign-in; the required one stays ticked.
    await w.findAll('.cloud-scope-row input')[2].setValue(true);
    await w.findAll('.cloud-scope-row input')[0].setValue(false);
    await w.find('.cloud-actions .btn-primary').trigger('click');
    await flushPromises();
    expect(store.setup.cloudPendingScopes).toEqual(['C0', 'C2']);
    expect(store.setup.cloudStep).toBe('authorizing');
    expect([tag(w), headline(w)]).toEqual(['等待授权', '请在浏览器中完成授权']);
    expect(w.find('.cloud-user-code').text()).toBe('加载中…');
    expect(w.find('.cloud-link').text()).toBe(PKCE.authorizeUrl);
    expect(shell.callsOf('cmd_open_external_url')).toEqual([{ url: PKCE.authorizeUrl }]);
    // The link goes through the URL opener too, never through the window.
    await w.find('.cloud-link').trigger('click');
    await flushPromises();
    expect(shell.callsOf('cmd_open_external_url')).toHaveLength(2);
    expect(shell.callsOf('cmd_cloud_wait_pkce')).toEqual([{ sessionId: 's-1', deadlineSecs: 300 }]);

    delete shell.failures.cmd_cloud_me;
    shell.results.cmd_cloud_me = ME;
    shell.results.cmd_cloud_sync_now = REPORT;
    authorize();
    await flushPromises();
    await flushPromises();
    expect(store.setup.cloudStep).toBe('connected');
    expect([tag(w), headline(w)]).toEqual(['已就绪', '已连接：小王']);
    expect(shell.callsOf('cmd_cloud_register_device')[0]).toMatchObject({
      name: '坦德尔桌面端',
      appVersion: emptySnapshot().version || '0.0.0',
    });
    expect(shell.callsOf('cmd_cloud_sync_now')).toEqual([
      { enabledKinds: ['settings', 'rule', 'reminder', 'memory'] },
    ]);
    expect(store.toast.notice).toBe('奥斯蒂凡云账号已登录');
    expect(w.find('.cloud-sync-head .tag').text()).toBe('已同步');

    await w.find('.cloud-profile .cloud-actions .btn-ghost').trigger('click');
    await flushPromises();
    expect(store.setup.cloudStep).toBe('idle');
    expect(store.toast.notice).toBe('已断开本地云通道');
    w.unmount();
  });

  it.each([
    ['cmd_cloud_start_pkce', '获取授权码失败：'],
    ['cmd_cloud_wait_pkce', '等待浏览器授权超时或失败：'],
    ['cmd_cloud_me', '读取奥斯蒂凡账号资料失败：'],
  ])('ends in the error step when %s fails', async (cmd, prefix) => {
    shell.results.cmd_cloud_status = STATUS;
    shell.results.cmd_cloud_start_pkce = PKCE;
    shell.results.cmd_cloud_me = ME;
    const store = allStores();
    store.setup.cloudStatus = STATUS;
    store.setup.cloudStep = 'idle';
    shell.failures[cmd] = 'timed out waiting for sign-in';
    await store.setup.startCloudChannel();
    expect(store.setup.cloudStep).toBe('error');
    expect(store.setup.cloudError).toBe(
      `${prefix}等待超时，对方没有及时响应：请稍后再试或检查网络。详情：timed out waiting for sign-in`,
    );
    expect(store.setup.cloudPending).toBeNull();
    store.setup.cloudLoading = true; // keeps the mount's status load from changing the step
    const w = card();
    await flushPromises();
    expect([tag(w), headline(w)]).toEqual(['异常', '云服务连接失败']);
    expect(w.find('.cloud-error').text()).toBe(
      `${prefix}等待超时，对方没有及时响应：请稍后再试或检查网络。详情：timed out waiting for sign-in`,
    );
    expect(w.findAll('.cloud-actions button').map((b) => b.text())).toEqual([
      '重试开启云通道',
      '仅刷新状态',
    ]);
    w.unmount();
  });

  it('counts a failed device registration as signed in', async () => {
    shell.results.cmd_cloud_start_pkce = PKCE;
    shell.results.cmd_cloud_me = ME;
    shell.failures.cmd_cloud_register_device = 'missing access token';
    const store = allStores();
    store.setup.cloudStatus = STATUS;
    store.setup.cloudStep = 'idle';
    await store.setup.startCloudChannel();
    expect(store.setup.cloudStep).toBe('connected');
    expect(store.setup.cloudError).toBe(
      '设备登记失败（已登录但暂时无法同步）：尚未登录奥斯蒂凡云账号，请先登录后再试。',
    );
  });

  it('refuses to switch the channel on before sign-in', async () => {
    const store = allStores();
    store.snapshot.snapshot = emptySnapshot();
    await store.setup.toggleCloud();
    expect(store.toast.error).toBe('请先登录奥斯蒂凡云账号后再开启云通道');
    expect(shell.callsOf('cmd_set_cloud_on')).toEqual([]);
  });

  it('keeps a failed sync call as a disconnected report, a failed sync as the back end wrote it', async () => {
    const store = allStores();
    store.setup.cloudStep = 'connected';
    shell.failures.cmd_cloud_sync_now = 'server 503: <html>';
    await store.setup.runCloudSync();
    expect(store.setup.cloudSyncReport).toEqual({
      state: 'disconnected',
      kinds: [],
      lastSyncedMs: null,
      error: '奥斯蒂凡云服务暂时不可用，请稍后再试。',
    });
    delete shell.failures.cmd_cloud_sync_now;
    shell.results.cmd_cloud_sync_now = { ...REPORT, state: 'disconnected', error: 'server 503: x' };
    await store.setup.runCloudSync();
    expect(store.setup.cloudSyncReport?.error).toBe('server 503: x');
  });
});

describe('the sync kinds of this device', () => {
  it.each([
    [null, ['settings', 'rule', 'reminder', 'memory']],
    ['', ['settings', 'rule', 'reminder', 'memory']],
    ['["rule","bogus","rule"]', ['rule', 'rule']],
    ['[]', []],
    ['{"rule":true}', ['settings', 'rule', 'reminder', 'memory']],
    ['not json', ['settings', 'rule', 'reminder', 'memory']],
  ])('%o reads as %o', (raw, kinds) => {
    expect(parseCloudSyncKinds(raw)).toEqual(kinds);
  });

  it('moves a kind switched on again to the end and stores the list', () => {
    expect(withSyncKind(['settings', 'memory', 'rule'], 'memory', true)).toEqual([
      'settings',
      'rule',
      'memory',
    ]);
    const store = allStores();
    store.setup.setCloudSyncKind('memory', false);
    store.setup.setCloudSyncKind('memory', true);
    expect(JSON.parse(localStorage.getItem(CLOUD_SYNC_KINDS_KEY) ?? '')).toEqual([
      'settings',
      'rule',
      'reminder',
      'memory',
    ]);
    store.setup.setCloudSyncKind('settings', false);
    expect(store.setup.cloudSyncKinds).toEqual(['rule', 'reminder', 'memory']);
  });
});

describe('the first-sync bar', () => {
  const kind = (skipped: boolean) => ({ kind: 'rule' as const, skipped, pushed: 0, pulled: 0 });
  it.each<[CloudSyncReportDto | null, object]>([
    [null, { total: 0, done: 0, percent: 0, label: '准备中', finished: false }],
    [
      { state: 'idle', kinds: [], lastSyncedMs: 1, error: null },
      { total: 0, label: '准备中' },
    ],
    [{ state: 'disconnected', kinds: [], lastSyncedMs: null, error: 'x' }, { label: '断连' }],
    [
      { state: 'stale', kinds: [kind(true), kind(true)], lastSyncedMs: 1, error: null },
      { total: 2, done: 0, percent: 0, label: '部分滞后' },
    ],
    [
      {
        state: 'synced',
        kinds: [kind(false), kind(false), kind(true)],
        lastSyncedMs: 1,
        error: null,
      },
      { total: 3, done: 2, percent: 67, label: '完成', finished: true },
    ],
    [{ state: 'synced', kinds: [], lastSyncedMs: 1, error: null }, { finished: false }],
  ])('%o', (report, view) => {
    expect(syncProgressView(report)).toMatchObject(view);
  });
});

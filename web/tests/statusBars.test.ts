import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import AppTopbar from '@/components/AppTopbar.vue';
import RuntimeBar from '@/components/RuntimeBar.vue';
import { agoOrEmpty, agoText, sentinelChip, syncChip } from '@/components/AppTopbarModel';
import { COLLAPSED_KEY, runtimeCells } from '@/components/RuntimeBarModel';
import type { CloudSyncReportDto, CloudSyncState } from '@/api/types';
import { CONNECTION_LOST, resetChannelForTests } from '@/api/shell/core';
import { installMockShell } from './mockShell';
import { snapshotWith } from './fixtures/snapshot';
import { allStores } from './allStores';

const NOW = Date.UTC(2026, 4, 15, 8, 0, 0);
// Any state text, as a native side might send one.
const report = (state: string, lastSyncedMs: number | null): CloudSyncReportDto => ({
  state: state as CloudSyncState,
  kinds: [],
  lastSyncedMs,
  error: null,
});

describe('relative time of a past instant', () => {
  it.each([
    [NOW + 5_000, '刚刚'],
    [NOW, '1 秒前'],
    [NOW - 999, '1 秒前'],
    [NOW - 30_000, '30 秒前'],
    [NOW - 59_999, '59 秒前'],
    [NOW - 60_000, '1 分钟前'],
    [NOW - 3_599_999, '59 分钟前'],
    [NOW - 3_600_000, '1 小时前'],
    [NOW - 86_399_999, '23 小时前'],
    [NOW - 86_400_000, '1 天前'],
    [NOW - 10 * 86_400_000, '10 天前'],
  ])('%d → %s', (at, text) => {
    expect(agoText(at, NOW)).toBe(text);
  });

  it('gives nothing for a missing or zero instant in the top bar form', () => {
    expect([agoOrEmpty(null, NOW), agoOrEmpty(undefined, NOW), agoOrEmpty(0, NOW)]).toEqual([
      '',
      '',
      '',
    ]);
  });
});

// One row per cloud state: the top bar's two chips and the runtime bar's cells.
describe('cloud state in the top bar and the runtime bar', () => {
  it.each<[string, boolean, CloudSyncReportDto | null, string[], string[]]>([
    [
      'channel off',
      false,
      report('synced', NOW - 30_000),
      ['mute 云同步未开启', '-'],
      ['off 云同步未开启', 'off 哨兵未启用', '本地为准'],
    ],
    [
      'on, no report yet',
      true,
      null,
      ['mute 未同步', 'ok 哨兵守护中'],
      ['off 尚未同步', 'off 心跳尚未上报', '本地为准 + 云协同'],
    ],
    [
      'on, idle without a sync time',
      true,
      report('idle', null),
      ['mute 未同步', 'ok 哨兵守护中'],
      ['ok 尚未同步', 'ok 心跳尚未上报', '本地为准 + 云协同'],
    ],
    [
      'on, synced 30 s ago',
      true,
      report('synced', NOW - 30_000),
      ['ok 30 秒前', 'ok 哨兵守护中'],
      ['ok last_push 30 秒前', 'ok 心跳 30 秒前', '本地为准 + 云协同'],
    ],
    [
      'on, synced in the future',
      true,
      report('synced', NOW + 60_000),
      ['ok 刚刚', 'ok 哨兵守护中'],
      ['ok last_push 刚刚', 'ok 心跳 刚刚', '本地为准 + 云协同'],
    ],
    [
      'on, synced without a sync time',
      true,
      report('synced', null),
      ['ok 同步中', 'ok 哨兵守护中'],
      ['ok 尚未同步', 'ok 心跳尚未上报', '本地为准 + 云协同'],
    ],
    [
      'on, stale',
      true,
      report('stale', NOW - 7_200_000),
      ['warn 滞后', 'ok 哨兵守护中'],
      ['warn last_push 2 小时前', 'warn 心跳 2 小时前', '本地为准 + 云同步滞后'],
    ],
    [
      'on, disconnected',
      true,
      report('disconnected', null),
      ['bad 断连', 'bad 哨兵 · 连接异常'],
      ['bad 尚未同步', 'bad 心跳尚未上报', '本地为准 · 云端断连'],
    ],
  ])('%s', (_, cloudOn, rep, top, bottom) => {
    const sync = syncChip({ cloudOn, report: rep }, NOW);
    const sentinel = sentinelChip({ cloudOn, report: rep });
    expect([
      `${sync.tone} ${sync.label}`,
      sentinel ? `${sentinel.tone} ${sentinel.label}` : '-',
    ]).toEqual(top);
    expect(sync.title).toBe(cloudOn ? `云同步：${sync.label}` : '云同步未开启');

    const cells = runtimeCells(
      { cloudOn, report: rep, hasSnapshot: true, localDataError: null },
      NOW,
    );
    expect([
      `${cells.sync.tone} ${cells.sync.text}`,
      `${cells.heartbeat.tone} ${cells.heartbeat.text}`,
      cells.source,
    ]).toEqual(bottom);
  });

  it.each([
    [true, null, '正常 ok'],
    [false, null, '异常 bad'],
    [true, 'core: storage error: file is not a database', '异常 bad'],
  ])('local data with a snapshot %s and read failure %s reads %s', (hasSnapshot, why, text) => {
    const { local } = runtimeCells(
      { cloudOn: false, report: null, hasSnapshot, localDataError: why },
      NOW,
    );
    expect(`${local.text} ${local.tone}`).toBe(text);
  });

  it('says the back end is gone once the page lost it, whatever the snapshot says', () => {
    for (const cloudOn of [false, true]) {
      const cells = runtimeCells(
        {
          cloudOn,
          report: report('ok', NOW - 60_000),
          hasSnapshot: true,
          localDataError: null,
          connectionLost: CONNECTION_LOST,
        },
        NOW,
      );
      expect([`${cells.local.text} ${cells.local.tone}`, cells.source]).toEqual([
        '已断开 bad',
        CONNECTION_LOST,
      ]);
    }
  });
});

describe('status strips in the page', () => {
  beforeEach(() => {
    localStorage.clear();
    setActivePinia(createPinia());
  });
  afterEach(() => vi.restoreAllMocks());

  it('shows the sentinel chip only while the channel is on', async () => {
    const store = allStores();
    const wrapper = mount(AppTopbar);
    expect(wrapper.findAll('.chip').map((c) => c.text())).toEqual(['☁︎云同步未开启']);
    store.snapshot.snapshot = snapshotWith({ cloudOn: true });
    store.setup.cloudSyncReport = report('disconnected', null);
    await wrapper.vm.$nextTick();
    expect(wrapper.find('.chip-sync').classes()).toContain('tone-bad');
    expect(wrapper.find('.chip-sentinel').text()).toBe('🛡哨兵 · 连接异常');
    wrapper.unmount();
  });

  it('reads 异常 only while the local state cannot be read, not after a refused form', async () => {
    resetChannelForTests();
    const shell = installMockShell(window, {
      results: { cmd_snapshot: snapshotWith({}), cmd_list_chat_sessions: [] },
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = allStores();
    await store.snapshot.hydrate();
    const wrapper = mount(RuntimeBar);
    const local = () => wrapper.find('.cell-local').text();
    expect(local()).toBe('本地数据 正常');
    // A form's validation error and a refused link: the local data is fine.
    shell.failures.cmd_add_rule = 'validation: 规则名称不能为空';
    await store.records.addRule({} as never);
    await store.mail.openMailLink('javascript:alert(1)');
    await wrapper.vm.$nextTick();
    expect(store.toast.error).not.toBeNull();
    expect(local()).toBe('本地数据 正常');
    // The local state itself cannot be read.
    shell.failures.cmd_snapshot = 'core: storage error: file is not a database';
    await store.snapshot.hydrate();
    await wrapper.vm.$nextTick();
    expect(local()).toBe('本地数据 异常');
    delete shell.failures.cmd_snapshot;
    await store.snapshot.hydrate();
    await wrapper.vm.$nextTick();
    expect(local()).toBe('本地数据 正常');
    store.toast.dismissNotice();
    wrapper.unmount();
    delete window.__TANDREL_INTERNALS__;
  });

  it('starts collapsed from a stored "1" and writes "0" when expanded', async () => {
    localStorage.setItem(COLLAPSED_KEY, '1');
    const wrapper = mount(RuntimeBar);
    await wrapper.vm.$nextTick();
    expect(wrapper.classes()).toContain('collapsed');
    expect(wrapper.text()).toBe('▴运行态');
    expect(wrapper.find('.runtime-bar-toggle').attributes('title')).toBe('展开运行态');
    await wrapper.find('.runtime-bar-toggle').trigger('click');
    expect(wrapper.classes()).not.toContain('collapsed');
    expect(wrapper.find('.runtime-bar-toggle').attributes('title')).toBe('收起运行态');
    expect(localStorage.getItem(COLLAPSED_KEY)).toBe('0');
    wrapper.unmount();
  });

  it.each(['0', 'yes', null])('stays expanded for a stored %o', async (value) => {
    if (value !== null) localStorage.setItem(COLLAPSED_KEY, value);
    const wrapper = mount(RuntimeBar);
    await wrapper.vm.$nextTick();
    expect(wrapper.classes()).not.toContain('collapsed');
    wrapper.unmount();
  });

  it('stays expanded when storage cannot be read, and still toggles when it cannot be written', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const wrapper = mount(RuntimeBar);
    await wrapper.vm.$nextTick();
    expect(wrapper.classes()).not.toContain('collapsed');
    await wrapper.find('.runtime-bar-toggle').trigger('click');
    expect(wrapper.classes()).toContain('collapsed');
    wrapper.unmount();
  });
});

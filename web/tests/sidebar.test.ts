import { beforeEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import AppSidebar from '@/components/AppSidebar.vue';
import {
  NAV_ENTRIES,
  badgeText,
  badgeTitle,
  cardAvatar,
  cardIntent,
  cardSubtitle,
  cardTitle,
  cardTooltip,
  cardVariant,
  modeChip,
  navGroups,
  panelButtonText,
  panelDescription,
  panelDisabled,
  panelIntent,
  versionText,
  type SidebarSource,
} from '@/components/AppSidebarModel';
import type { CloudMeDto, OutgoingMessageDto, ThreadLineDto } from '@/api/types';
import { mailbox, row, session, snapshotWith } from './fixtures/snapshot';
import { allStores } from './allStores';

const me = (over: Partial<CloudMeDto> = {}): CloudMeDto => ({
  id: 'u_42',
  nickname: '小张',
  avatarUrl: '',
  role: 'user',
  adminLevel: '',
  ...over,
});

function source(over: Partial<SidebarSource> = {}): SidebarSource {
  return {
    snapshot: snapshotWith({}),
    screen: 'sentinel',
    draftMessages: [],
    cloudOn: false,
    cloudAuthed: false,
    cloudStep: 'unknown',
    cloudStatus: null,
    cloudMe: null,
    cloudError: '',
    cloudBusy: false,
    ...over,
  };
}

const signedIn = (cloudOn: boolean, over: Partial<SidebarSource> = {}) =>
  source({ cloudStep: 'connected', cloudAuthed: true, cloudMe: me(), cloudOn, ...over });

const badges = (s: SidebarSource) =>
  Object.fromEntries(NAV_ENTRIES.map((e) => [e.key, badgeText(e, s)]));

describe('sidebar navigation', () => {
  it('lays out thirteen entries in seven groups, in the order of their first entries', () => {
    expect(navGroups().map((g) => [g.label, g.entries.map((e) => e.key)])).toEqual([
      ['主控', ['tandchat', 'sentinel', 'dashboard', 'log']],
      ['邮件', ['inbox', 'outbox', 'accounts']],
      ['配置', ['rules']],
      ['智能', ['memory']],
      ['通知', ['notify']],
      ['审计', ['audit']],
      ['系统', ['settings', 'feedback']],
    ]);
  });

  it('shows no badge at all before the first snapshot', () => {
    expect(Object.values(badges(source({ snapshot: null })))).toEqual(
      Array(NAV_ENTRIES.length).fill(null),
    );
  });

  it('counts each badge from its part of the snapshot', () => {
    const base = snapshotWith({});
    const line = (state: string) => ({ state }) as ThreadLineDto;
    const snapshot = snapshotWith({
      activeChatSession: { ...session('chat_1'), turnCount: 7 },
      threadLines: [line('active'), line('archived'), line('active')],
      decisionItems: [{} as never, {} as never],
      mailboxAccounts: [mailbox('m1', 'a@x.cn')],
      // The inbox badge counts the rows the inbox lists, not the allowed figure: two allowed
      // mails and a protected one judged important, but neither a low one nor a blocked one.
      decisions: [
        row('r1', { rule: 'allow', verdict: 'none' }),
        row('r2', { rule: 'allow', verdict: 'important' }),
        row('r3', { rule: 'protect', verdict: 'important' }),
        row('r4', { rule: 'protect', verdict: 'low' }),
        row('r5', { rule: 'block', verdict: 'none' }),
      ],
      // Generated todos are not what the memory screen holds: two saved memories and one
      // suggestion waiting for review are.
      stats: { ...base.stats, allowed: 12, generatedTodos: 3 },
      memory: {
        ...base.memory,
        contacts: [{} as never],
        hints: [{} as never],
        completedTodos: [{} as never],
      },
      memoryMetrics: { ...base.memoryMetrics, candidatesPending: 1 },
      dashboardOverview: {
        ...base.dashboardOverview,
        periodMonth: {
          ...base.dashboardOverview.periodMonth,
          privacy: { ...base.dashboardOverview.periodMonth.privacy, aiUntouched: 9 },
        },
      },
    });
    const drafts = [{ id: 'd1' } as OutgoingMessageDto];
    expect(badges(source({ snapshot, draftMessages: drafts }))).toEqual({
      tandchat: '7',
      sentinel: '2',
      dashboard: '9',
      log: '2',
      inbox: '3',
      outbox: '1',
      accounts: '1',
      rules: null,
      memory: '3',
      notify: null,
      audit: null,
      settings: null,
      feedback: null,
    });
  });

  it('says on hover what each count counts', () => {
    const snapshot = snapshotWith({
      activeChatSession: { ...session('chat_1'), turnCount: 3 },
      mailboxAccounts: [mailbox('m1', 'a@x.cn')],
    });
    const titles = Object.fromEntries(
      NAV_ENTRIES.map((e) => [e.key, badgeTitle(e, source({ snapshot }))]),
    );
    expect(titles).toMatchObject({
      tandchat: '当前会话里问过 3 个问题；开始新会话后从 0 重新计数',
      sentinel: 'AI 正在跟踪的主线：0 条',
      dashboard: '本月 AI 没碰过的邮件：0 封（看板「本月」同一数字）',
      accounts: '已添加的邮箱：1 个',
      rules: null,
    });
    // Every badge shown says what it counts.
    for (const e of NAV_ENTRIES) {
      if (badgeText(e, source({ snapshot })) !== null) expect(titles[e.key]).not.toBeNull();
    }
  });

  it('shows zeros as "0", except the outbox without drafts and the chat without a session', () => {
    const got = badges(source({ snapshot: snapshotWith({}) }));
    expect(got.tandchat).toBeNull();
    expect(got.outbox).toBeNull();
    expect([got.sentinel, got.dashboard, got.log, got.inbox, got.accounts, got.memory]).toEqual(
      Array(6).fill('0'),
    );
    const empty = snapshotWith({ activeChatSession: session('chat_0') });
    expect(badges(source({ snapshot: empty })).tandchat).toBe('0');
  });

  it('counts the inbox of each snapshot read, not of the one before', () => {
    const first = snapshotWith({
      decisions: [row('r1', { rule: 'allow' }), row('r2', { rule: 'allow' })],
    });
    expect(badges(source({ snapshot: first })).inbox).toBe('2');
    // A re-read keeps row objects it already had but comes as a new list: one row now blocked.
    const again = snapshotWith({
      decisions: [
        first.decisions[0],
        row('r2', { rule: 'block' }),
        row('r3', { rule: 'allow' }),
        row('r4', { rule: 'allow' }),
      ],
    });
    expect(badges(source({ snapshot: again })).inbox).toBe('3');
    expect(
      badges(source({ snapshot: snapshotWith({ decisions: [first.decisions[0]] }) })).inbox,
    ).toBe('1');
    expect(badges(source({ snapshot: first })).inbox).toBe('2');
  });
});

describe('sidebar brand', () => {
  it.each([
    ['no snapshot', source({ snapshot: null }), '—', '本机模式'],
    ['signed in, sync off', signedIn(false), 'v0.2.2-rc1', '本机模式'],
    ['sync on but not signed in', source({ cloudOn: true }), 'v0.2.2-rc1', '本机模式'],
    ['signed in, sync on', signedIn(true), 'v0.2.2-rc1', '云同步中'],
  ])('%s', (_, s, version, chip) => {
    expect(versionText(s)).toBe(version);
    expect(modeChip(s).text).toBe(chip);
  });
});

describe('sidebar account card', () => {
  const compiled = {
    featureCompiled: true,
    enabled: false,
    baseUrl: '',
    accountUrl: '',
    deviceId: '',
  };
  it.each<[string, SidebarSource, string, string, string, string | null, string]>([
    ['unknown', source(), 'disabled', '云服务状态检测中…', '正在检测…', null, 'none'],
    [
      'unavailable, compiled',
      source({ cloudStep: 'unavailable', cloudStatus: compiled }),
      'disabled',
      '云服务暂不可用',
      '云服务尚未准备完成',
      null,
      'none',
    ],
    [
      'unavailable, not compiled',
      source({ cloudStep: 'unavailable' }),
      'disabled',
      '当前版本未开启云同步',
      '当前版本暂不支持云同步',
      null,
      'none',
    ],
    [
      'idle',
      source({ cloudStep: 'idle' }),
      'login',
      '登录奥斯蒂凡云',
      '同步规则、提醒与记忆',
      '登录奥斯蒂凡账号，开启云同步',
      'signin',
    ],
    [
      'authorizing',
      source({ cloudStep: 'authorizing' }),
      'busy',
      '正在授权…',
      '等待浏览器授权',
      '点击重新打开授权页',
      'reopen',
    ],
    [
      'error, empty text',
      source({ cloudStep: 'error' }),
      'error',
      '登录失败，点击重试',
      '点击重试登录',
      null,
      'signin',
    ],
    [
      'error with text',
      source({ cloudStep: 'error', cloudError: '授权被拒绝' }),
      'error',
      '登录失败，点击重试',
      '授权被拒绝',
      null,
      'signin',
    ],
    ['signed in, sync on', signedIn(true), 'ok', '小张', '云同步中', '查看账号详情', 'accounts'],
    [
      'signed in, sync off',
      signedIn(false),
      'warn',
      '小张',
      '本机模式',
      '查看账号详情',
      'accounts',
    ],
    [
      'a nickname of blanks',
      signedIn(true, { cloudMe: me({ nickname: '   ' }) }),
      'ok',
      'u_42',
      '云同步中',
      '查看账号详情',
      'accounts',
    ],
    [
      'connected without a profile',
      source({ cloudStep: 'connected', cloudOn: true }),
      'ok',
      '已登录',
      '云同步中',
      '查看账号详情',
      'signin',
    ],
    [
      'connected without a profile, sync off',
      source({ cloudStep: 'connected' }),
      'warn',
      '已登录',
      '本机模式',
      null,
      'signin',
    ],
  ])('%s', (_, s, variant, title, subtitle, tooltip, intent) => {
    expect(cardVariant(s)).toBe(variant);
    expect(cardTitle(s)).toBe(title);
    expect(cardSubtitle(s)).toBe(subtitle);
    expect(cardTooltip(s)).toBe(tooltip);
    expect(cardIntent(s)).toBe(intent);
  });

  it.each([
    [
      'an avatar address',
      signedIn(true, { cloudMe: me({ avatarUrl: 'https://a/b.png' }) }),
      { kind: 'image', src: 'https://a/b.png' },
    ],
    ['a nickname', signedIn(false), { kind: 'letter', text: '小' }],
    [
      'only an id',
      signedIn(true, { cloudMe: me({ nickname: ' ' }) }),
      { kind: 'letter', text: 'u' },
    ],
    ['no profile', source({ cloudStep: 'connected' }), { kind: 'letter', text: '云' }],
    ['login', source({ cloudStep: 'idle' }), { kind: 'icon', name: 'memory' }],
    ['busy', source({ cloudStep: 'authorizing' }), { kind: 'icon', name: 'settings' }],
    ['disabled', source(), { kind: 'icon', name: 'settings' }],
  ])('avatar from %s', (_, s, avatar) => {
    expect(cardAvatar(s)).toEqual(avatar);
  });
});

describe('sidebar cloud sync panel', () => {
  it.each<[string, SidebarSource, string, string, boolean, string]>([
    [
      'unknown',
      source(),
      '检测中…',
      '登录奥斯蒂凡账号即可同步邮件 / 推送至手机 / 离线回放',
      true,
      'none',
    ],
    [
      'unavailable',
      source({ cloudStep: 'unavailable' }),
      '当前版本不支持云同步',
      '请安装支持云同步的版本',
      true,
      'none',
    ],
    [
      'idle',
      source({ cloudStep: 'idle' }),
      '启用云同步 · 立即登录',
      '登录奥斯蒂凡账号即可同步邮件 / 推送至手机 / 离线回放',
      false,
      'signin',
    ],
    [
      'authorizing',
      source({ cloudStep: 'authorizing' }),
      '继续浏览器授权',
      '登录奥斯蒂凡账号即可同步邮件 / 推送至手机 / 离线回放',
      false,
      'reopen',
    ],
    [
      'busy while signed in',
      signedIn(true, { cloudBusy: true }),
      '处理中…',
      '邮件 / 决策 / 记忆体正在多端同步',
      true,
      'none',
    ],
    [
      'signed in, sync on',
      signedIn(true),
      '云同步已开启 · 点击关闭',
      '邮件 / 决策 / 记忆体正在多端同步',
      false,
      'toggle',
    ],
    [
      'signed in, sync off',
      signedIn(false),
      '启用云同步',
      '开启后邮件、决策与记忆体将在多端实时同步',
      false,
      'toggle',
    ],
  ])('%s', (_, s, text, desc, disabled, intent) => {
    expect(panelButtonText(s)).toBe(text);
    expect(panelDescription(s)).toBe(desc);
    expect(panelDisabled(s)).toBe(disabled);
    expect(panelIntent(s)).toBe(intent);
  });

  it('keeps the card clickable while the panel is busy', () => {
    const s = signedIn(true, { cloudBusy: true });
    expect(cardIntent(s)).toBe('accounts');
  });
});

describe('sidebar component', () => {
  beforeEach(() => setActivePinia(createPinia()));

  it('opens screens, marks the current one, and never marks the feedback entry', async () => {
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({ mailboxAccounts: [mailbox('m1', 'a@x.cn')] });
    const wrapper = mount(AppSidebar);
    const item = (label: string) =>
      wrapper.findAll('.nav-item').find((w) => w.text().startsWith(label))!;

    expect(item('雀窝哨兵').classes()).toContain('active');
    expect(item('邮箱账户').find('.nav-badge').text()).toBe('1');
    expect(item('草稿箱').find('.nav-badge').exists()).toBe(false);

    await item('邮箱账户').trigger('click');
    expect(store.navigation.screen).toBe('accounts');
    expect(item('邮箱账户').classes()).toContain('active');

    const openFeedbackCompose = vi.fn();
    Object.assign(store.compose, { openFeedbackCompose });
    await item('联系我们').trigger('click');
    expect(openFeedbackCompose).toHaveBeenCalledWith({ source: 'sidebar' });
    expect(store.navigation.screen).toBe('accounts');
    expect(wrapper.findAll('.nav-item.active').map((w) => w.text())).toEqual(['邮箱账户1']);

    // Before the cloud status is known the card is disabled and does nothing.
    expect(wrapper.find('.account-card').attributes('disabled')).toBeDefined();
    wrapper.unmount();
  });

  it('opens the accounts screen from the card while signed in', async () => {
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({ cloudOn: true });
    store.setup.cloudStep = 'connected';
    store.setup.cloudMe = me();
    const wrapper = mount(AppSidebar);
    expect(wrapper.find('.account-card .ttl').text()).toBe('小张');
    await wrapper.find('.account-card').trigger('click');
    expect(store.navigation.screen).toBe('accounts');
    expect(wrapper.find('.upsell .btn').classes()).toContain('is-active');
    wrapper.unmount();
  });
});

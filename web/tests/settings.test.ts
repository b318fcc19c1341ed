import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { createPinia, setActivePinia } from 'pinia';
import ScreenSettings from '@/screens/ScreenSettings.vue';
import { resetChannelForTests } from '@/api/shell/core';
import type { AiTaskOverrideDto, HarnessTaskType } from '@/api/types';
import { installMockShell, type MockShell } from './mockShell';
import {
  DEFAULT_AI_BASE_URL,
  REMOTE_AI_OFF_HINT,
  TASK_POLICY_ROWS,
  aiFormUnsaved,
  initialSettingsForm,
  keyLabel,
  numberFieldProblem,
  setTaskTier,
  settingsFormFrom,
  settingsSavePayload,
  splitMentions,
  taskFlag,
  taskTier,
  tierStatusText,
  tierStatusTone,
  reloadedSettingsForm,
  upsertTaskOverride,
  tierModelPlaceholder,
  withTierProvider,
  type SettingsForm,
} from '@/utils/settingsForm';
import { emptySnapshot } from './fixtures/snapshot';
import { allStores } from './allStores';

const form = (parts: Partial<SettingsForm> = {}): SettingsForm => ({
  ...initialSettingsForm(),
  ...parts,
});
const row = (taskType: string) => TASK_POLICY_ROWS.find((r) => r.taskType === taskType)!;

describe('the settings save payload', () => {
  it('sends all 41 fields', () => {
    expect(Object.keys(settingsSavePayload(form(), '', true))).toHaveLength(41);
  });

  it('mirrors the fast tier into the single-tier fields and never sends the single-tier key', () => {
    const p = settingsSavePayload(
      form({
        aiFastProvider: 'custom',
        aiFastBaseUrl: 'http://127.0.0.1:9/v1',
        aiFastModel: 'fast-1',
        aiProvider: 'stale',
        aiApiKey: 'stale-key',
      }),
      '',
      true,
    );
    expect(p).toMatchObject({
      aiProvider: 'custom',
      aiBaseUrl: 'http://127.0.0.1:9/v1',
      aiModel: 'fast-1',
      aiApiKey: null,
    });
  });

  it.each([
    ['empty', '', null],
    ['blanks', '   ', null],
    ['typed with blanks around', '  sk-1 ', 'sk-1'],
  ])('sends a %s key or webhook secret as %o', (_name, typed, sent) => {
    const p = settingsSavePayload(
      form({
        aiCapableApiKey: typed,
        aiFastApiKey: typed,
        aiVisionApiKey: typed,
        webhookUrl: typed,
        webhookSecret: typed,
      }),
      '',
      true,
    );
    expect([
      p.aiCapableApiKey,
      p.aiFastApiKey,
      p.aiVisionApiKey,
      p.webhookUrl,
      p.webhookSecret,
    ]).toEqual([sent, sent, sent, sent, sent]);
  });

  it('sends the cloud switch off unless signed in', () => {
    expect(settingsSavePayload(form({ cloudOn: true }), '', false).cloudOn).toBe(false);
    expect(settingsSavePayload(form({ cloudOn: true }), '', true).cloudOn).toBe(true);
  });

  it('splits the mentions at commas, full-width commas and blanks', () => {
    expect(splitMentions('138 0013，139,, 140 ,')).toEqual(['138', '0013', '139', '140']);
    expect(
      settingsSavePayload(form(), '13800138000, 13900139000', true).webhookMentionMobiles,
    ).toEqual(['13800138000', '13900139000']);
  });

  it('sends an emptied number field as the empty text', () => {
    expect(settingsSavePayload(form({ pollSeconds: '' }), '', true).pollSeconds).toBe('');
  });

  it.each([
    [{}, null],
    [{ scanWindowDays: -3 }, '「扫描窗口（天）」不能填 -3：请填 1 到 365 之间的整数'],
    [{ scanWindowDays: 0 }, '「扫描窗口（天）」不能填 0：请填 1 到 365 之间的整数'],
    [{ scanWindowDays: 2.5 }, '「扫描窗口（天）」不能填 2.5：请填 1 到 365 之间的整数'],
    [{ pollSeconds: '' }, '「轮询间隔（秒）」还没有填写：请填不小于 10 的整数'],
    [{ pollSeconds: 5 }, '「轮询间隔（秒）」不能填 5：请填不小于 10 的整数'],
    [{ pollSeconds: 4_294_967_296 }, '「轮询间隔（秒）」不能填 4294967296：请填不小于 10 的整数'],
    [{ bubbleTtlSecondsNow: 20 }, '「Now 气泡停留（秒）」不能填 20：请填 30 到 3600 之间的整数'],
    [
      { autoArchiveAnsweredAfterDays: 366 },
      '「已回应历史保留（天）」不能填 366：请填 1 到 365 之间的整数',
    ],
  ] as Array<[Partial<SettingsForm>, string | null]>)(
    'refuses the number fields %o before a save with %o',
    (parts, problem) => {
      expect(numberFieldProblem(form(parts))).toBe(problem);
    },
  );

  it('fills the form from the stored settings without any stored secret', () => {
    const s = {
      ...emptySnapshot().settings,
      aiFastKeyMasked: 'sk-…abcd',
      webhookUrlMasked: 'https://…',
    };
    const f = settingsFormFrom(s);
    expect([f.aiCapableApiKey, f.aiFastApiKey, f.aiVisionApiKey, f.aiApiKey]).toEqual([
      '',
      '',
      '',
      '',
    ]);
    expect([f.webhookUrl, f.webhookSecret]).toEqual([null, null]);
    expect(keyLabel(f.aiFastApiKey, s.aiFastKeyMasked)).toBe('sk-…abcd');
    expect(keyLabel(' sk-new', s.aiFastKeyMasked)).toBe('保存后更新密钥');
    expect(keyLabel('', '')).toBe('未配置');
  });
});

describe('the task preferences', () => {
  it('shows the defaults without overrides', () => {
    const ticked = TASK_POLICY_ROWS.filter((r) => taskFlag([], r, 'allowDegrade')).map(
      (r) => r.taskType,
    );
    expect(ticked).toEqual(['extract_action', 'create_reminder', 'propose_memory']);
    expect(TASK_POLICY_ROWS.map((r) => taskTier([], r))).toEqual(Array(7).fill('default'));
  });

  it('creates a whole entry from the defaults on the first change, and moves it to the end', () => {
    // A task this front end does not list, as a newer native side may send it.
    const foreign: AiTaskOverrideDto = {
      taskType: 'unlisted_task' as string as HarnessTaskType,
      tier: 'fast',
      allowDegrade: true,
      allowEscalate: true,
    };
    let list: AiTaskOverrideDto[] = [
      { taskType: 'parse_rule', tier: 'fast', allowDegrade: false, allowEscalate: true },
      foreign,
    ];
    list = upsertTaskOverride(list, row('extract_action'), { allowDegrade: false });
    expect(list.at(-1)).toEqual({
      taskType: 'extract_action',
      tier: 'capable',
      allowDegrade: false,
      allowEscalate: false,
    });
    expect(taskTier(list, row('extract_action'))).toBe('capable');

    list = upsertTaskOverride(list, row('parse_rule'), { allowDegrade: true });
    expect(list.map((o) => o.taskType)).toEqual(['unlisted_task', 'extract_action', 'parse_rule']);
    expect(list[2]).toEqual({
      taskType: 'parse_rule',
      tier: 'fast',
      allowDegrade: true,
      allowEscalate: true,
    });
    expect(list[0]).toBe(foreign);
  });

  it('drops every entry of the task when set back to the default', () => {
    const list: AiTaskOverrideDto[] = [
      { taskType: 'retrieve_memory', tier: 'capable', allowDegrade: true, allowEscalate: true },
      { taskType: 'retrieve_memory', tier: 'fast', allowDegrade: true, allowEscalate: true },
    ];
    const cleared = setTaskTier(list, row('retrieve_memory'), 'default');
    expect(cleared).toEqual([]);
    expect(taskFlag(cleared, row('retrieve_memory'), 'allowDegrade')).toBe(false);
    expect(setTaskTier([], row('retrieve_memory'), 'capable')).toEqual([
      { taskType: 'retrieve_memory', tier: 'capable', allowDegrade: false, allowEscalate: false },
    ]);
  });
});

describe('the tier status', () => {
  const tier = {
    provider: 'openai_compatible',
    model: 'm',
    configured: true,
    hasKey: true,
    circuitOpen: false,
    circuitOpensUntil: null,
    lastFailureReason: null,
    lastFailureAt: null,
  };
  it.each([
    [undefined, '读取中', 'info'],
    [{ ...tier, circuitOpen: true }, '暂时停用', 'block'],
    [{ ...tier, hasKey: false }, '未配置密钥', 'allow'],
    // The local rule engine calls no model: not ready for the AI's work, paused or not.
    [
      { ...tier, hasKey: false, provider: 'local_heuristic', configured: false },
      '本地规则',
      'honey',
    ],
    [{ ...tier, hasKey: false, provider: 'local_heuristic' }, '本地规则', 'honey'],
    [
      {
        ...tier,
        provider: 'local_heuristic',
        circuitOpen: true,
        lastFailureReason: 'adapter_error',
      },
      '本地规则',
      'honey',
    ],
    [{ ...tier, configured: false }, '未就绪', 'honey'],
    [{ ...tier, lastFailureReason: 'endpoint_error_401' }, '最近失败', 'honey'],
    [tier, '已就绪', 'allow'],
  ])('%o', (t, text, tone) => {
    expect([tierStatusText(t), tierStatusTone(t)]).toEqual([text, tone]);
  });
});

describe('the form across reloads', () => {
  const stored = form({ aiFastModel: 'gpt-4o-mini', aiFastBaseUrl: 'https://a.example/v1' });

  it.each([
    ['no earlier fill: the stored settings', null, {}, {}, {}],
    [
      'nothing changed in the store: the edits stay',
      stored,
      {},
      { aiFastModel: 'typed' },
      { aiFastModel: 'typed' },
    ],
    [
      'a stored field changed: it comes in, the other edits stay',
      stored,
      { aiFastBaseUrl: 'https://b.example/v1' },
      { aiFastModel: 'typed', aiFastApiKey: 'sk-typed' },
      { aiFastModel: 'typed', aiFastApiKey: 'sk-typed', aiFastBaseUrl: 'https://b.example/v1' },
    ],
    [
      'the saved value of an edited field: it comes in',
      stored,
      { aiFastModel: 'saved' },
      { aiFastModel: 'typed' },
      { aiFastModel: 'saved' },
    ],
  ])('%s', (_, previous, change, edits, expected) => {
    const next = { ...stored, ...change };
    const out = reloadedSettingsForm({ ...stored, ...edits }, previous, next);
    expect(out).toEqual({ ...(previous === null ? next : stored), ...expected });
  });

  it('counts typed keys and changed tier fields as unsaved, and nothing else', () => {
    expect(aiFormUnsaved(stored, stored)).toBe(false);
    expect(aiFormUnsaved({ ...stored, webhookEnabled: !stored.webhookEnabled }, stored)).toBe(
      false,
    );
    expect(aiFormUnsaved({ ...stored, aiCapableApiKey: ' sk ' }, stored)).toBe(true);
    expect(aiFormUnsaved({ ...stored, aiVisionModel: 'v' }, stored)).toBe(true);
    expect(aiFormUnsaved(stored, null)).toBe(true);
  });
});

describe('a tier moved off the local rule engine', () => {
  const local = form({
    aiFastProvider: 'local_heuristic',
    aiFastBaseUrl: 'local',
    aiFastModel: 'heuristic-keywords-v1',
    aiCapableProvider: 'local_heuristic',
    aiCapableBaseUrl: 'local',
    aiCapableModel: 'rule-parser-heuristic-v1',
    aiVisionProvider: 'local_heuristic',
    aiVisionBaseUrl: 'local',
    aiVisionModel: '未配置',
  });

  it.each([
    ['fast', local, ['aiFastBaseUrl', 'aiFastModel'], [DEFAULT_AI_BASE_URL, 'gpt-4o-mini']],
    // Never left without a model: the capable tier starts with the one its field offers.
    ['capable', local, ['aiCapableBaseUrl', 'aiCapableModel'], [DEFAULT_AI_BASE_URL, 'gpt-4o']],
    ['vision', local, ['aiVisionBaseUrl', 'aiVisionModel'], [DEFAULT_AI_BASE_URL, 'gpt-4o-mini']],
    [
      'fast',
      { ...local, aiFastBaseUrl: 'http://127.0.0.1:8080/v1', aiFastModel: 'qwen2.5' },
      ['aiFastBaseUrl', 'aiFastModel'],
      ['http://127.0.0.1:8080/v1', 'qwen2.5'],
    ],
  ] as const)('%s tier from %o', (tier, start, fields, expected) => {
    const f = { ...start };
    withTierProvider(f, tier, 'openai_compatible');
    const text = f as unknown as Record<string, string>;
    expect(fields.map((k) => text[k])).toEqual(expected);
    expect(text[`ai${tier[0].toUpperCase()}${tier.slice(1)}Provider`]).toBe('openai_compatible');
  });

  it('fills a vision model stored as 未配置 with the fast model it falls back to', () => {
    const s = { ...emptySnapshot().settings, aiFastModel: 'fast-m' };
    expect(settingsFormFrom({ ...s, aiVisionModel: '未配置' }).aiVisionModel).toBe('fast-m');
    expect(settingsFormFrom({ ...s, aiVisionModel: 'vision-m' }).aiVisionModel).toBe('vision-m');
  });

  // Moved back to the local engine, a tier holds the engine's own values, not the remote
  // address, model or typed key; moved to a remote provider again in the same form, it gets
  // back what it had.
  it.each([
    [
      'fast',
      ['aiFastProvider', 'aiFastBaseUrl', 'aiFastModel', 'aiFastApiKey'],
      'heuristic-keywords-v1',
    ],
    [
      'capable',
      ['aiCapableProvider', 'aiCapableBaseUrl', 'aiCapableModel', 'aiCapableApiKey'],
      'rule-parser-heuristic-v1',
    ],
    ['vision', ['aiVisionProvider', 'aiVisionBaseUrl', 'aiVisionModel', 'aiVisionApiKey'], ''],
  ] as const)('the %s tier moved back to the local engine and out again', (tier, keys, model) => {
    const f = { ...local };
    const text = f as unknown as Record<string, string>;
    withTierProvider(f, tier, 'openai_compatible');
    text[keys[1]] = 'https://models.example/v1';
    text[keys[2]] = 'remote-model';
    text[keys[3]] = 'sk-typed';
    withTierProvider(f, tier, 'local_heuristic');
    expect(keys.map((k) => text[k])).toEqual(['local_heuristic', 'local', model, '']);
    withTierProvider(f, tier, 'custom');
    expect(keys.slice(0, 3).map((k) => text[k])).toEqual([
      'custom',
      'https://models.example/v1',
      'remote-model',
    ]);
  });

  // The word "未配置" is no model name: the field of a vision tier on the local engine stays
  // empty and says it as its placeholder, and a save stores the word the stored settings hold.
  it('reads a vision tier on the local engine without a model, and saves it with its word', () => {
    const s = {
      ...emptySnapshot().settings,
      aiFastModel: 'fast-m',
      aiVisionProvider: 'local_heuristic',
      aiVisionBaseUrl: 'local',
      aiVisionModel: '未配置',
    };
    const read = settingsFormFrom(s);
    expect(read.aiVisionModel).toBe('');
    expect(tierModelPlaceholder('vision', read.aiVisionProvider)).toBe('未配置');
    expect(tierModelPlaceholder('vision', 'custom')).toBe('gpt-4o-mini');
    expect(tierModelPlaceholder('capable', 'local_heuristic')).toBe('gpt-4o');
    expect(settingsSavePayload(read, '', false).aiVisionModel).toBe('未配置');
    expect(
      settingsSavePayload({ ...read, aiVisionProvider: 'custom' }, '', false).aiVisionModel,
    ).toBe('');
    expect(settingsSavePayload({ ...read, aiVisionModel: 'v-m' }, '', false).aiVisionModel).toBe(
      'v-m',
    );
  });
});

describe('the settings screen', () => {
  let shell: MockShell;

  beforeEach(() => {
    localStorage.clear();
    resetChannelForTests();
    shell = installMockShell(window, { results: { cmd_list_chat_sessions: [] } });
    setActivePinia(createPinia());
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.restoreAllMocks();
    delete window.__TANDREL_INTERNALS__;
  });

  it('empties the typed key after a save and keeps it after a refused one', async () => {
    const store = allStores();
    store.snapshot.snapshot = emptySnapshot();
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    const wrapper = mount(ScreenSettings, { attachTo: document.body });
    const key = () => wrapper.findAll('input[type=password]')[1];
    const saveButton = () => wrapper.find('.main-head .btn-primary');

    shell.failures.cmd_update_settings = 'validation: 启用远程 AI 前需要填写快速模型 API 密钥';
    await key().setValue(' sk-typed ');
    expect(wrapper.findAll('.status-field .mono-value')[1].text()).toBe('保存后更新密钥');
    await saveButton().trigger('click');
    await flushPromises();
    expect(store.toast.error).toBe('启用远程 AI 前需要填写快速模型 API 密钥');
    expect((key().element as HTMLInputElement).value).toBe(' sk-typed ');

    delete shell.failures.cmd_update_settings;
    await saveButton().trigger('click');
    await flushPromises();
    const sent = shell.callsOf('cmd_update_settings').at(-1)?.input as Record<string, unknown>;
    expect(sent.aiFastApiKey).toBe('sk-typed');
    expect(sent.cloudOn).toBe(false);
    expect(store.toast.notice).toBe('设置已保存');
    expect((key().element as HTMLInputElement).value).toBe('');
    wrapper.unmount();
  });

  it('shows the view the save returned, and the re-read after it builds no settings again', async () => {
    const store = allStores();
    store.snapshot.snapshot = emptySnapshot();
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    const saved = {
      ...store.snapshot.snapshot.settings,
      aiVisionBaseUrl: 'http://127.0.0.1:9/vision',
    };
    shell.results.cmd_update_settings = saved;
    const wrapper = mount(ScreenSettings, { attachTo: document.body });
    await wrapper.find('.main-head .btn-primary').trigger('click');
    await flushPromises();

    expect(store.toast.notice).toBe('设置已保存');
    expect(shell.callsOf('cmd_snapshot_update').at(-1)).toMatchObject({ settingsHeld: true });
    expect(store.snapshot.snapshot!.settings).toEqual(saved);
    const urls = wrapper.findAll('input').map((i) => (i.element as HTMLInputElement).value);
    expect(urls).toContain('http://127.0.0.1:9/vision');
    // Any other re-read builds the settings again.
    await store.snapshot.hydrate();
    expect(shell.callsOf('cmd_snapshot_update').at(-1)).not.toHaveProperty('settingsHeld');
    wrapper.unmount();
  });

  it('says beside 保存 that remote AI is still off once a remote model holds a key', async () => {
    const store = allStores();
    const keyed = {
      ...emptySnapshot().settings,
      aiEnabled: false,
      aiFastProvider: 'openai_compatible',
      aiFastKeyMasked: 'sk-a****b2',
    };
    store.snapshot.snapshot = { ...emptySnapshot(), settings: keyed };
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    const wrapper = mount(ScreenSettings, { attachTo: document.body });
    await flushPromises();
    const hint = () => wrapper.find('.main-head .remote-ai-off');
    expect(hint().text()).toBe('远程 AI 未开启 · 去打开');
    expect(hint().attributes('title')).toBe(REMOTE_AI_OFF_HINT);
    // The save's notice says it too.
    await wrapper.find('.main-head .btn-primary').trigger('click');
    await flushPromises();
    expect(store.toast.notice).toBe(`设置已保存。${REMOTE_AI_OFF_HINT}`);
    // Switched on in the form (saved or not), or with no key anywhere, nothing is said.
    await wrapper.findAll('.switch-field')[0].find('.switch').trigger('click');
    expect(hint().exists()).toBe(false);
    store.snapshot.snapshot = {
      ...emptySnapshot(),
      settings: { ...keyed, aiFastKeyMasked: '' },
    };
    await wrapper.findAll('.switch-field')[0].find('.switch').trigger('click');
    await flushPromises();
    expect(hint().exists()).toBe(false);
    wrapper.unmount();
  });

  it('says the remote-AI switch waits for the save, and asks before a reload drops edits', async () => {
    const store = allStores();
    store.snapshot.snapshot = emptySnapshot();
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    const wrapper = mount(ScreenSettings, { attachTo: document.body });
    await flushPromises();
    const reload = () => {
      const event = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    };
    const switchRow = () => wrapper.findAll('.switch-field')[0];
    expect(wrapper.find('.settings-unsaved').exists()).toBe(false);
    expect(switchRow().find('.tag').text()).toBe('本地规则');
    expect(reload()).toBe(false);

    await switchRow().find('.switch').trigger('click');
    expect(switchRow().find('.tag').text()).toBe('保存后开启');
    expect(wrapper.find('.settings-unsaved').text()).toBe('有未保存的修改');
    expect(reload()).toBe(true);

    // Switched back: nothing is left to save.
    await switchRow().find('.switch').trigger('click');
    expect(switchRow().find('.tag').text()).toBe('本地规则');
    expect(reload()).toBe(false);

    // Any other edit counts too, a typed key among them, until it is saved.
    await wrapper.findAll('input[type=password]')[1].setValue('sk-typed');
    expect(reload()).toBe(true);
    shell.results.cmd_update_settings = store.snapshot.snapshot!.settings;
    await wrapper.find('.main-head .btn-primary').trigger('click');
    await flushPromises();
    expect(store.toast.notice).toBe('设置已保存');
    expect(wrapper.find('.settings-unsaved').exists()).toBe(false);
    expect(reload()).toBe(false);
    wrapper.unmount();
    // The screen gone, its form no longer holds a reload back.
    expect(reload()).toBe(false);
  });

  it('refuses a negative scan window in words and sends nothing', async () => {
    const store = allStores();
    store.snapshot.snapshot = emptySnapshot();
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    const wrapper = mount(ScreenSettings, { attachTo: document.body });
    const windowDays = wrapper
      .findAll('label.field')
      .find((f) => f.find('span').text() === '扫描窗口（天）')!
      .find('input');
    expect(windowDays.attributes('min')).toBe('1');
    expect(windowDays.attributes('max')).toBe('365');
    await windowDays.setValue('-3');
    await wrapper.find('.main-head .btn-primary').trigger('click');
    await flushPromises();
    expect(store.toast.error).toBe('「扫描窗口（天）」不能填 -3：请填 1 到 365 之间的整数');
    expect(shell.callsOf('cmd_update_settings')).toEqual([]);
    wrapper.unmount();
  });

  it('probes the typed settings and keeps them through the reload that follows', async () => {
    const store = allStores();
    store.snapshot.snapshot = emptySnapshot();
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    shell.results.cmd_ai_diagnostic_probe = {
      ok: true,
      tierUsed: 'fast',
      modelUsed: 'typed-model',
      reason: '',
    };
    const wrapper = mount(ScreenSettings, { attachTo: document.body });
    const key = () => wrapper.findAll('input[type=password]')[1];
    await key().setValue('sk-typed');
    const model = wrapper
      .findAll('input')
      .find(
        (i) =>
          (i.element as HTMLInputElement).value === store.snapshot.snapshot!.settings.aiFastModel,
      )!;
    await model.setValue('typed-model');

    await wrapper.find('.ai-probe').trigger('click');
    await flushPromises();
    const sent = shell.callsOf('cmd_ai_diagnostic_probe').at(-1)?.form as Record<string, unknown>;
    expect([sent.aiFastApiKey, sent.aiFastModel]).toEqual(['sk-typed', 'typed-model']);
    expect(shell.callsOf('cmd_update_settings')).toEqual([]);
    expect(store.toast.notice).toBe(
      'AI 链路可用：快速模型 · typed-model（检测的是表单中尚未保存的设置，保存后生效；远程 AI 尚未开启）',
    );

    // A reload with the same stored settings (the probe's own one among them) keeps the edits.
    store.snapshot.snapshot = { ...emptySnapshot() };
    await flushPromises();
    expect((key().element as HTMLInputElement).value).toBe('sk-typed');
    expect((model.element as HTMLInputElement).value).toBe('typed-model');
    wrapper.unmount();
  });
});

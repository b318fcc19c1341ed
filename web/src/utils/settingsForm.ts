// The settings screen's one form: its initial values, how the stored settings fill it, what a
// save sends, and the texts its cards derive from the form and the snapshot. Stored secrets
// (model keys, the webhook URL and secret) never enter the form: the user types a new one or
// leaves the field blank, which keeps the stored one.

import type {
  AiRuntimeStatusDto,
  AiTaskOverrideDto,
  AiTierStatusDto,
  HarnessTaskType,
  ModelTier,
  SettingsDto,
  SettingsUpdateDto,
  TierCostDto,
} from '@/api/types';
import { USER_SETTINGS_DEFAULTS } from '@/api/wire';
import type { TagTone } from '@tandrel/ui';
import type { CloudStep } from './cloudCard';
import { smartMailTime } from './datetime';
import { failureCodeLabel } from './userErrorText';

export const DEFAULT_AI_BASE_URL = 'https://api.openai.com/v1';

/** A number input the user emptied holds an empty text, which is sent unchanged. */
type NumberField = number | string;

/**
 * The form holds every field the save sends (SettingsUpdateDto, generated from the native field
 * table), each present; a number field may hold the text of an emptied input.
 */
export type SettingsForm = {
  [K in keyof SettingsUpdateDto]-?: FormValue<Exclude<SettingsUpdateDto[K], undefined>>;
};
type FormValue<V> = V extends number ? NumberField : V;

/**
 * The form before the stored settings arrive: the user settings of a first start as the native
 * side states them, a remote endpoint for the model tiers, and every switch off.
 */
export function initialSettingsForm(): SettingsForm {
  return {
    ...USER_SETTINGS_DEFAULTS,
    aiProvider: 'openai_compatible',
    aiBaseUrl: DEFAULT_AI_BASE_URL,
    aiModel: 'gpt-4o-mini',
    aiCapableProvider: 'openai_compatible',
    aiCapableBaseUrl: DEFAULT_AI_BASE_URL,
    aiCapableModel: '',
    aiCapableApiKey: '',
    aiFastProvider: 'openai_compatible',
    aiFastBaseUrl: DEFAULT_AI_BASE_URL,
    aiFastModel: 'gpt-4o-mini',
    aiFastApiKey: '',
    aiVisionProvider: 'openai_compatible',
    aiVisionBaseUrl: DEFAULT_AI_BASE_URL,
    aiVisionModel: 'gpt-4o-mini',
    aiApiKey: '',
    aiVisionApiKey: '',
    aiEnabled: false,
    imageRecognitionEnabled: false,
    cloudOn: false,
    aiTaskOverrides: [],
    webhookKind: 'dingtalk',
    webhookUrl: null,
    webhookSecret: null,
    webhookMentionMobiles: [],
    webhookEnabled: false,
  };
}

const copyOverrides = (list: readonly AiTaskOverrideDto[]): AiTaskOverrideDto[] =>
  list.map((o) => ({ ...o }));

/** A stored value as the form holds it: lists and their entries copied. */
function formCopy(value: unknown): unknown {
  return Array.isArray(value)
    ? value.map((e: unknown) => (typeof e === 'object' && e !== null ? { ...e } : e))
    : value;
}

/**
 * The form's values from the stored settings: every field the view shows under the form's key
 * (the two records share their keys, both generated from the native field tables); the secrets,
 * which the view shows only masked, stay empty.
 */
export function settingsFormFrom(s: SettingsDto): SettingsForm {
  const form = initialSettingsForm();
  const shown = s as unknown as Record<string, unknown>;
  const fields = form as unknown as Record<string, unknown>;
  for (const key of Object.keys(fields)) {
    if (Object.hasOwn(shown, key)) fields[key] = formCopy(shown[key]);
  }
  // A vision tier that was never set up is stored with the word "未配置" for its model; the
  // field holds a model name, the fast tier's, as the vision tier falls back to it. On the
  // local rule engine it has no model at all: the field stays empty, and says the word as its
  // placeholder (a save stores the word again, settingsSavePayload).
  if (s.aiVisionModel === NOT_CONFIGURED) {
    form.aiVisionModel = isLocalProvider(s.aiVisionProvider) ? '' : s.aiFastModel;
  }
  return form;
}

const NOT_CONFIGURED = '未配置';

function sameValue(a: unknown, b: unknown): boolean {
  return JSON.stringify(a) === JSON.stringify(b);
}

/**
 * The form after the stored settings were read again: a field takes the stored value only when
 * that value changed since the form was last filled (a save, a change made elsewhere); every
 * other field keeps what the user typed. Reloads that change no setting (a probe, a focus
 * project saved) therefore leave unsaved edits, typed keys included, where they are. Without an
 * earlier fill the form is the stored settings.
 */
export function reloadedSettingsForm(
  form: SettingsForm,
  previous: SettingsForm | null,
  next: SettingsForm,
): SettingsForm {
  if (previous === null) return next;
  const out = { ...form } as Record<string, unknown>;
  const was = previous as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(next)) {
    if (!sameValue(was[key], value)) out[key] = value;
  }
  return out as unknown as SettingsForm;
}

export type TierKey = 'capable' | 'fast' | 'vision';

const TIER_FIELDS: Record<TierKey, { provider: string; baseUrl: string; model: string }> = {
  capable: { provider: 'aiCapableProvider', baseUrl: 'aiCapableBaseUrl', model: 'aiCapableModel' },
  fast: { provider: 'aiFastProvider', baseUrl: 'aiFastBaseUrl', model: 'aiFastModel' },
  vision: { provider: 'aiVisionProvider', baseUrl: 'aiVisionBaseUrl', model: 'aiVisionModel' },
};

/**
 * The model a tier moved to a remote provider starts with: the one its field offers as its
 * placeholder, so that no tier is left without a model it would then fail to call.
 */
const REMOTE_MODEL: Record<TierKey, string> = {
  capable: 'gpt-4o',
  fast: 'gpt-4o-mini',
  vision: 'gpt-4o-mini',
};

/** The model field's placeholder: the remote model a tier starts with, "未配置" where it has none. */
export function tierModelPlaceholder(tier: TierKey, provider: string): string {
  return isLocalProvider(provider) && LOCAL_MODEL[tier] === ''
    ? NOT_CONFIGURED
    : REMOTE_MODEL[tier];
}

/**
 * What the local rule engine holds for each tier in the form: its endpoint word and its model
 * names; the vision tier has none (stored as "未配置").
 */
const LOCAL_BASE_URL = 'local';
const LOCAL_MODEL: Record<TierKey, string> = {
  capable: 'rule-parser-heuristic-v1',
  fast: 'heuristic-keywords-v1',
  vision: '',
};

// The remote endpoint a tier had in a form before it was moved to the local engine, so that
// moving it back within the same form brings the address and model back.
const remoteBeforeLocal = new WeakMap<SettingsForm, Partial<Record<TierKey, [string, string]>>>();

/** The values that only the local rule engine uses: its endpoint word and its model names. */
function localEndpoint(baseUrl: string): boolean {
  const t = baseUrl.trim().toLowerCase();
  return t === '' || t === 'local' || t === 'offline' || t === 'heuristic';
}
function localModel(model: string): boolean {
  const t = model.trim();
  return t === '' || t === NOT_CONFIGURED || t.startsWith('heuristic') || t.includes('-heuristic');
}

/**
 * A tier's provider chosen in the form. Moving to the local rule engine gives the tier the
 * engine's own values (no remote address or model is kept under it, nor a typed key); moving to
 * a remote provider replaces what only the local engine understands with the remote endpoint the
 * tier had before in this form, else the remote defaults; values the user entered stay.
 */
export function withTierProvider(form: SettingsForm, tier: TierKey, provider: string): void {
  const f = TIER_FIELDS[tier];
  const text = form as unknown as Record<string, string>;
  const wasLocal = isLocalProvider(text[f.provider] ?? '');
  text[f.provider] = provider;
  const remembered = remoteBeforeLocal.get(form) ?? {};
  if (isLocalProvider(provider)) {
    if (!wasLocal) {
      remembered[tier] = [text[f.baseUrl], text[f.model]];
      remoteBeforeLocal.set(form, remembered);
    }
    text[f.baseUrl] = LOCAL_BASE_URL;
    text[f.model] = LOCAL_MODEL[tier];
    text[TIER_KEY_FIELDS[tier]] = '';
    return;
  }
  const [baseUrl, model] = remembered[tier] ?? ['', ''];
  if (localEndpoint(text[f.baseUrl])) text[f.baseUrl] = baseUrl.trim() || DEFAULT_AI_BASE_URL;
  if (localModel(text[f.model])) text[f.model] = model.trim() || REMOTE_MODEL[tier];
}

const TIER_KEY_FIELDS: Record<TierKey, string> = {
  capable: 'aiCapableApiKey',
  fast: 'aiFastApiKey',
  vision: 'aiVisionApiKey',
};

/** The local rule engine by its provider's name, as the back end tells it. */
export function isLocalProvider(provider: string): boolean {
  return ['local', 'offline', 'heuristic', 'local_heuristic'].includes(
    provider.trim().toLowerCase(),
  );
}

/** Said near 「保存修改」 while the models are set up but remote AI is off. */
export const REMOTE_AI_OFF_HINT =
  '远程 AI 还没有开启：打开「AI 模型」里的「远程 AI」开关并保存后，坦德尔才会调用这些模型';

/**
 * Whether a remote model is set up (a tier on a remote provider holds a key) while remote AI is
 * off: saving the models alone then calls none of them.
 */
export function remoteAiWaiting(s: SettingsDto): boolean {
  if (s.aiEnabled) return false;
  const tiers: Array<[string, string]> = [
    [s.aiCapableProvider, s.aiCapableKeyMasked],
    [s.aiFastProvider, s.aiFastKeyMasked],
    [s.aiVisionProvider, s.aiVisionKeyMasked],
  ];
  return tiers.some(([provider, key]) => !isLocalProvider(provider) && (key ?? '').trim() !== '');
}

/** Whether the form's model settings differ from the stored ones (a typed key counts). */
export function aiFormUnsaved(form: SettingsForm, stored: SettingsForm | null): boolean {
  if ([form.aiCapableApiKey, form.aiFastApiKey, form.aiVisionApiKey].some((k) => (k ?? '').trim()))
    return true;
  if (stored === null) return true;
  return Object.values(TIER_FIELDS).some((f) => {
    const a = form as unknown as Record<string, string>;
    const b = stored as unknown as Record<string, string>;
    return [f.provider, f.baseUrl, f.model].some(
      (k) => (a[k] ?? '').trim() !== (b[k] ?? '').trim(),
    );
  });
}

/**
 * Whether the form holds anything a save would change: a field other than the ones a save
 * replaces differs from the stored settings, a key or robot secret is typed, or the mention
 * list reads differently. Before the stored settings were read, nothing counts as unsaved.
 */
export function settingsUnsaved(
  form: SettingsForm,
  stored: SettingsForm | null,
  mentionInput: string,
  storedMentions: string,
): boolean {
  if (stored === null) return false;
  if ([form.aiCapableApiKey, form.aiFastApiKey, form.aiVisionApiKey].some((k) => (k ?? '').trim()))
    return true;
  if ((form.webhookUrl ?? '').trim() || (form.webhookSecret ?? '').trim()) return true;
  if (splitMentions(mentionInput).join(',') !== splitMentions(storedMentions).join(','))
    return true;
  // Replaced on save (the single-tier fields mirror the fast tier) or secret: not compared.
  const skipped = new Set([
    'aiProvider',
    'aiBaseUrl',
    'aiModel',
    'aiApiKey',
    'aiCapableApiKey',
    'aiFastApiKey',
    'aiVisionApiKey',
    'webhookUrl',
    'webhookSecret',
    'webhookMentionMobiles',
  ]);
  const a = form as unknown as Record<string, unknown>;
  const b = stored as unknown as Record<string, unknown>;
  return Object.keys(b).some((k) => !skipped.has(k) && !sameValue(a[k], b[k]));
}

export function mentionInputFrom(mobiles: readonly string[]): string {
  return mobiles.join(', ');
}

/** Entries split at every run of full-width commas, commas and white space. */
export function splitMentions(text: string): string[] {
  return text
    .split(/[，,\s]+/)
    .map((p) => p.trim())
    .filter((p) => p !== '');
}

function secretOrNull(value: string | null): string | null {
  const trimmed = (value ?? '').trim();
  return trimmed === '' ? null : trimmed;
}

// ------------------------------------------------------------------ number fields

const U32_MAX = 4_294_967_295;

type NumberKey =
  | 'pollSeconds'
  | 'scanWindowDays'
  | 'nudgeLeadTimeNowThresholdMinutes'
  | 'nudgeLeadTimeTodayThresholdMinutes'
  | 'bubbleTtlSecondsNow'
  | 'bubbleTtlSecondsToday'
  | 'autoArchiveAnsweredAfterDays';

/**
 * The number fields of the form with the range each may hold, as their inputs show it: what the
 * back end refuses (a poll under 10 s, a window of 0 days, a negative number, text) or would
 * silently move into its range is refused before a save sends it.
 */
export const NUMBER_FIELDS: Readonly<
  Record<NumberKey, { label: string; min: number; max: number | null }>
> = {
  // No upper bound of its own: the largest whole number the back end keeps.
  pollSeconds: { label: '轮询间隔（秒）', min: 10, max: null },
  scanWindowDays: { label: '扫描窗口（天）', min: 1, max: 365 },
  nudgeLeadTimeNowThresholdMinutes: { label: 'Now 阈值（分钟）', min: 1, max: 1440 },
  nudgeLeadTimeTodayThresholdMinutes: { label: 'Today 阈值（分钟）', min: 60, max: 10_080 },
  bubbleTtlSecondsNow: { label: 'Now 气泡停留（秒）', min: 30, max: 3600 },
  bubbleTtlSecondsToday: { label: 'Today 气泡停留（秒）', min: 60, max: 86_400 },
  autoArchiveAnsweredAfterDays: { label: '已回应历史保留（天）', min: 1, max: 365 },
};

/** Why the form's number fields cannot be saved as they stand (the first field that fails), or null. */
export function numberFieldProblem(form: Pick<SettingsForm, NumberKey>): string | null {
  for (const [key, { label, min, max }] of Object.entries(NUMBER_FIELDS) as Array<
    [NumberKey, (typeof NUMBER_FIELDS)[NumberKey]]
  >) {
    const value = form[key];
    const text = typeof value === 'number' ? String(value) : value.trim();
    const range = max === null ? `不小于 ${min} 的整数` : ` ${min} 到 ${max} 之间的整数`;
    if (text === '') return `「${label}」还没有填写：请填${range}`;
    const n = typeof value === 'number' ? value : Number(text);
    if (!Number.isInteger(n) || n < min || n > (max ?? U32_MAX)) {
      return `「${label}」不能填 ${text}：请填${range}`;
    }
  }
  return null;
}

/**
 * The update record of a save: the whole form, with the single-tier fields mirroring the fast
 * tier, blank secrets sent as null (keep the stored one) and the cloud switch off unless the
 * user is signed in to the cloud account.
 */
export function settingsSavePayload(
  form: SettingsForm,
  mentionInput: string,
  cloudAuthed: boolean,
): SettingsUpdateDto {
  // Number fields go out as they are held: an emptied one as its empty text, for the settings
  // service to refuse.
  return {
    ...(form as unknown as SettingsUpdateDto),
    cloudOn: cloudAuthed ? form.cloudOn : false,
    aiProvider: form.aiFastProvider,
    aiBaseUrl: form.aiFastBaseUrl,
    aiModel: form.aiFastModel,
    aiApiKey: null,
    aiCapableApiKey: secretOrNull(form.aiCapableApiKey),
    aiFastApiKey: secretOrNull(form.aiFastApiKey),
    aiVisionApiKey: secretOrNull(form.aiVisionApiKey),
    // The stored settings say "未配置" for a vision tier without a model on the local engine.
    aiVisionModel:
      isLocalProvider(form.aiVisionProvider) && form.aiVisionModel.trim() === ''
        ? NOT_CONFIGURED
        : form.aiVisionModel,
    aiTaskOverrides: copyOverrides(form.aiTaskOverrides),
    webhookUrl: secretOrNull(form.webhookUrl),
    webhookSecret: secretOrNull(form.webhookSecret),
    webhookMentionMobiles: splitMentions(mentionInput),
  };
}

// ------------------------------------------------------------------ model tiers

/** "保存后更新密钥" while a new key is typed, else the stored key masked, else "未配置". */
export function keyLabel(typed: string | null, masked: string | undefined): string {
  if ((typed ?? '').trim() !== '') return '保存后更新密钥';
  return masked || '未配置';
}

/** The local rule engine: it calls no model, so nothing of the AI's can run on such a tier. */
export function isLocalTier(tier: Pick<AiTierStatusDto, 'provider'>): boolean {
  return isLocalProvider(tier.provider);
}

// A tier whose last call failed is not shown as ready beside that failure: a success clears the
// failure, so a failure on record means the last call failed. A tier on the local rule engine is
// not ready for anything the AI does, and its refusals (and the pause they cause) are no
// failures of a model; it says what it is.
export function tierStatusText(tier: AiTierStatusDto | undefined): string {
  if (!tier) return '读取中';
  if (isLocalTier(tier)) return '本地规则';
  if (tier.circuitOpen) return '暂时停用';
  if (!tier.hasKey && tier.provider !== 'local_heuristic') return '未配置密钥';
  if (!tier.configured) return '未就绪';
  if (tier.lastFailureReason) return '最近失败';
  return '已就绪';
}

export function tierStatusTone(tier: AiTierStatusDto | undefined): TagTone {
  if (!tier) return 'info';
  if (isLocalTier(tier)) return 'honey';
  if (tier.circuitOpen) return 'block';
  if (!tier.configured || tier.lastFailureReason) return 'honey';
  return 'allow';
}

export function tierMetaLine(tier: AiTierStatusDto | undefined): string {
  if (!tier) return '';
  if (isLocalTier(tier)) return '不调用模型 · 要让 AI 整理邮件，请为此档位选择 OpenAI 兼容接口';
  if (tier.circuitOpen && tier.circuitOpensUntil) {
    return `暂时停用 · ${smartMailTime(tier.circuitOpensUntil)} 后再试`;
  }
  const reason = tier.lastFailureReason ? failureCodeLabel(tier.lastFailureReason) : '';
  if (reason && tier.lastFailureAt) {
    return `上次失败 ${smartMailTime(tier.lastFailureAt)} · ${reason}`;
  }
  if (reason) return `上次失败：${reason}`;
  return '最近无失败';
}

/** What each remote tier does under the built-in task preferences. */
export const TIER_ROLE: Readonly<Record<ModelTier, string>> = Object.freeze({
  fast: '快速模型：默认负责判断邮件重要程度、回忆你的偏好和通知投递',
  capable: '高级模型：默认负责整理待办、生成提醒、沉淀长期记忆和理解规则描述',
});

/** A tier's status tag explained: what the tier does, then its state in words. */
export function tierStatusTitle(key: ModelTier, tier: AiTierStatusDto | undefined): string {
  const meta = tierMetaLine(tier);
  return meta ? `${TIER_ROLE[key]} · ${meta}` : TIER_ROLE[key];
}

export function fallbackRatio(runtime: AiRuntimeStatusDto | undefined): string {
  if (!runtime || runtime.recentRunsTotal === 0) return '0%';
  return `${Math.round((runtime.recentRunsFallback / runtime.recentRunsTotal) * 100)}%`;
}

// ------------------------------------------------------------------ task preferences

export interface TaskPolicyRow {
  taskType: HarnessTaskType;
  label: string;
  tier: ModelTier;
  allowDegrade: boolean;
  allowEscalate: boolean;
}

export const TASK_POLICY_ROWS: readonly TaskPolicyRow[] = [
  {
    taskType: 'classify_importance',
    label: '判断邮件重要程度',
    tier: 'fast',
    allowDegrade: false,
    allowEscalate: false,
  },
  {
    taskType: 'retrieve_memory',
    label: '回忆你的偏好',
    tier: 'fast',
    allowDegrade: false,
    allowEscalate: false,
  },
  {
    taskType: 'extract_action',
    label: '整理待办',
    tier: 'capable',
    allowDegrade: true,
    allowEscalate: false,
  },
  {
    taskType: 'create_reminder',
    label: '生成提醒',
    tier: 'capable',
    allowDegrade: true,
    allowEscalate: false,
  },
  {
    taskType: 'propose_memory',
    label: '沉淀长期记忆',
    tier: 'capable',
    allowDegrade: true,
    allowEscalate: false,
  },
  {
    taskType: 'parse_rule',
    label: '理解规则描述',
    tier: 'capable',
    allowDegrade: false,
    allowEscalate: false,
  },
  {
    taskType: 'send_notification',
    label: '通知投递',
    tier: 'fast',
    allowDegrade: false,
    allowEscalate: false,
  },
];

export function taskOverride(
  list: readonly AiTaskOverrideDto[],
  taskType: string,
): AiTaskOverrideDto | undefined {
  return list.find((o) => o.taskType === taskType);
}

export function taskTier(list: readonly AiTaskOverrideDto[], row: TaskPolicyRow): string {
  return taskOverride(list, row.taskType)?.tier ?? 'default';
}

export function taskFlag(
  list: readonly AiTaskOverrideDto[],
  row: TaskPolicyRow,
  flag: 'allowDegrade' | 'allowEscalate',
): boolean {
  return taskOverride(list, row.taskType)?.[flag] ?? row[flag];
}

/** The list without any entry of the task, with `entry` (when given) appended at the end. */
export function replaceTaskOverride(
  list: readonly AiTaskOverrideDto[],
  taskType: string,
  entry: AiTaskOverrideDto | null,
): AiTaskOverrideDto[] {
  const rest = list.filter((o) => o.taskType !== taskType);
  return entry ? [...rest, entry] : rest;
}

/** The list after one field of the task's entry changed; a missing entry starts from defaults. */
export function upsertTaskOverride(
  list: readonly AiTaskOverrideDto[],
  row: TaskPolicyRow,
  change: Partial<Pick<AiTaskOverrideDto, 'tier' | 'allowDegrade' | 'allowEscalate'>>,
): AiTaskOverrideDto[] {
  const current = taskOverride(list, row.taskType);
  const entry: AiTaskOverrideDto = {
    taskType: row.taskType,
    tier: current?.tier ?? row.tier,
    allowDegrade: current?.allowDegrade ?? row.allowDegrade,
    allowEscalate: current?.allowEscalate ?? row.allowEscalate,
    ...change,
  };
  return replaceTaskOverride(list, row.taskType, entry);
}

/** The list after the tier select changed: "default" drops the task's entry. */
export function setTaskTier(
  list: readonly AiTaskOverrideDto[],
  row: TaskPolicyRow,
  tier: ModelTier | 'default',
): AiTaskOverrideDto[] {
  return tier === 'default'
    ? replaceTaskOverride(list, row.taskType, null)
    : upsertTaskOverride(list, row, { tier });
}

export function tierTotal(cost: TierCostDto | undefined | null): number {
  if (!cost) return 0;
  return cost.uncachedIn + cost.cacheRead + cost.cacheWrite + cost.output;
}

// ------------------------------------------------------------------ webhook and cloud switch

export function webhookUrlLabel(typed: string | null, masked: string | undefined): string {
  if ((typed ?? '').trim() !== '') return '保存后更新 URL';
  return masked || '未配置';
}

export function webhookSecretLabel(typed: string | null, masked: string | undefined): string {
  if ((typed ?? '').trim() !== '') return '保存后更新签名密钥';
  return masked || '未配置';
}

export function cloudEnableBadge(
  authed: boolean,
  cloudOn: boolean,
): { text: string; tone: TagTone } {
  if (!authed) return { text: '需要登录奥斯蒂凡云', tone: 'protect' };
  return cloudOn ? { text: '已开启', tone: 'allow' } : { text: '可开启', tone: 'info' };
}

export function cloudEnableCtaLabel(authed: boolean, step: CloudStep): string {
  if (authed || step === 'unavailable' || step === 'unknown') return '';
  return step === 'authorizing' ? '继续授权…' : '前往授权';
}

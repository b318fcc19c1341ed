// What the sentinel screen derives from the snapshot, apart from its markup: the focus and
// ask helpers, the grouping of failed thread lines, the labels of cards, assignments and AI
// runs, and the shaping of the records its forms send.

import type {
  AgentAskDto,
  AskKind,
  AskStatus,
  AssignmentCandidateDto,
  AssignmentTrigger,
  FocusHitDto,
  FocusPriority,
  FocusProjectDto,
  FocusProjectInputDto,
  FocusStatus,
  FirstScanSummaryDto,
  HarnessRunStatus,
  HarnessTaskType,
  RecentHarnessRunDto,
  SuccessCondition,
  ThreadLineDto,
  UnmetAction,
  UserAssignmentDto,
  UserAssignmentInputDto,
} from '@/api/types';
import type { TagTone } from '@tandrel/ui';
import {
  formatDecimal,
  formatInteger,
  formatMoneyMicrosPrecise,
  formatPercentInt,
  formatTokenCount,
} from '@tandrel/ui';
import { monthDayMinute, smartMailTime } from './datetime';
import { tableText } from './labels';
import { failureCodeLabel, userErrorText } from './userErrorText';

// ------------------------------------------------------------------ words and focus

/**
 * The words of a keywords field: split at blanks and ASCII, full-width and enumeration commas,
 * trimmed, empty ones dropped, repeats (by lower case) dropped keeping the first spelling.
 */
export function splitWords(text: string): string[] {
  const seen = new Set<string>();
  const words: string[] = [];
  for (const piece of text.split(/[\s,，、]+/u)) {
    const word = piece.trim();
    if (word === '') continue;
    const key = word.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    words.push(word);
  }
  return words;
}

export function normalizeFocusStatus(status: unknown): FocusStatus {
  const s = typeof status === 'string' ? status.trim().toLowerCase() : '';
  return s === 'paused' || s === 'archived' ? s : 'active';
}

export function normalizeFocusPriority(priority: unknown): FocusPriority {
  return typeof priority === 'string' && priority.trim().toLowerCase() === 'top' ? 'top' : 'normal';
}

export function focusStatusLabel(status: string): string {
  if (status === 'active' || status === 'Active') return '跟踪中';
  if (status === 'paused' || status === 'Paused') return '暂停';
  if (status === 'archived' || status === 'Archived') return '已归档';
  return status;
}

export function waitingOnLabel(waitingOn: unknown): string {
  const obj =
    typeof waitingOn === 'object' && waitingOn !== null && !Array.isArray(waitingOn)
      ? (waitingOn as { kind?: unknown; value?: unknown })
      : {};
  const kind = typeof obj.kind === 'string' ? obj.kind.toLowerCase() : '';
  const value = typeof obj.value === 'string' ? obj.value.trim() : '';
  if (kind === 'person') return value ? `等 ${value}` : '等某人';
  if (kind === 'external') return value ? `等 ${value}` : '等外部';
  if (kind === 'nothing') return '无卡点';
  return '等自己';
}

export function focusDueLabel(project: Pick<FocusProjectDto, 'dueAt'>): string {
  return project.dueAt ? smartMailTime(project.dueAt) : '';
}

export function hasFocusHit(hits: FocusHitDto[] | null | undefined, focusId: string): boolean {
  return (hits ?? []).some((h) => h.focusId === focusId);
}

export function primaryFocusHit(hits: FocusHitDto[] | null | undefined): FocusHitDto | null {
  const list = hits ?? [];
  return list.find((h) => h.priority === 'top') ?? list[0] ?? null;
}

export function focusTitleById(focusById: ReadonlyMap<string, { title: string }>, id: string) {
  return focusById.get(id)?.title ?? '当前焦点';
}

export function focusHitTone(hit: Pick<FocusHitDto, 'priority'>): TagTone {
  return hit.priority === 'top' ? 'honey' : 'info';
}

/** The record the quick focus form saves. */
export function focusProjectInput(
  title: string,
  keywords: string,
  priority: 'top' | 'normal',
): FocusProjectInputDto {
  const trimmed = title.trim();
  return {
    id: null,
    title: trimmed,
    waitingOn: { kind: 'self_' },
    desiredOutcome: null,
    dueAt: null,
    priority,
    status: 'active',
    keywords: splitWords(keywords === '' ? trimmed : keywords),
    mailboxScope: null,
  };
}

// ------------------------------------------------------------------ filtering

function haystack(parts: Array<string | null | undefined>): string {
  return parts
    .filter((p): p is string => typeof p === 'string' && p !== '')
    .join(' ')
    .toLowerCase();
}

export function threadHaystack(t: ThreadLineDto): string {
  return haystack([
    t.title,
    t.statusSummary,
    t.waitingOn,
    t.nextStep,
    t.lastProgress,
    t.noThreadLineReason,
    t.sampleSubject,
    t.sampleSender,
  ]);
}

export function decisionHaystack(d: {
  askText: string;
  evidenceExcerpt: string;
  subject: string | null;
  from: string | null;
}): string {
  return haystack([d.askText, d.evidenceExcerpt, d.subject, d.from]);
}

/** Items of the main column left by the focus chip and the search text. */
export function filterByFocusAndQuery<T extends { focusHits: FocusHitDto[] }>(
  items: T[],
  focusId: string,
  normalizedQuery: string,
  text: (item: T) => string,
): T[] {
  let out = items;
  if (focusId !== 'all') out = out.filter((i) => hasFocusHit(i.focusHits, focusId));
  if (normalizedQuery !== '') out = out.filter((i) => text(i).includes(normalizedQuery));
  return out;
}

// ------------------------------------------------------------------ failed thread lines

export interface FailedThreadGroup {
  key: string;
  primary: ThreadLineDto;
  failures: ThreadLineDto[];
}

function byUpdatedDesc(a: ThreadLineDto, b: ThreadLineDto): number {
  const ta = Date.parse(a.updatedAt);
  const tb = Date.parse(b.updatedAt);
  return (Number.isNaN(tb) ? 0 : tb) - (Number.isNaN(ta) ? 0 : ta);
}

export function failureGroupKey(line: Pick<ThreadLineDto, 'memberEventIds'>): string {
  // Plain code-unit order, whatever the locale.
  return [...(line.memberEventIds ?? [])].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0)).join('|');
}

/** Failed lines over the same set of mails become one group, newest failure first. */
export function failedThreadGroups(lines: ThreadLineDto[]): FailedThreadGroup[] {
  const groups = new Map<string, ThreadLineDto[]>();
  for (const line of lines) {
    if (line.state !== 'extraction_failed') continue;
    const key = failureGroupKey(line);
    const list = groups.get(key);
    if (list) list.push(line);
    else groups.set(key, [line]);
  }
  const out: FailedThreadGroup[] = [];
  for (const [key, list] of groups) {
    const failures = [...list].sort(byUpdatedDesc);
    out.push({ key, primary: failures[0], failures });
  }
  return out.sort((a, b) => byUpdatedDesc(a.primary, b.primary));
}

export function failureTitle(primary: ThreadLineDto): string {
  return (primary.sampleSubject ?? '').trim() || '这条主线暂时整理失败';
}

/** The address inside the first angle brackets, else the whole text; empty for none. */
export function senderAddress(sender: string | null | undefined): string {
  const text = (sender ?? '').trim();
  const inside = text.match(/<([^>]+)>/);
  return inside ? inside[1].trim() : text;
}

export function failureSender(primary: ThreadLineDto): string {
  return senderAddress(primary.sampleSender);
}

export function failureReasonText(primary: ThreadLineDto): string {
  const message = (primary.errorMessage ?? '').trim();
  if (message) return userErrorText(message);
  const code = (primary.errorCode ?? '').trim();
  if (code) return failureCodeLabel(code);
  return '稍后可重试；如反复失败，建议检查 AI 档位密钥与网络。';
}

export function failureAttemptsText(group: FailedThreadGroup): string {
  return `已尝试 ${group.failures.length} 次`;
}

export function isFailureRetryable(primary: ThreadLineDto): boolean {
  return primary.retryable !== false;
}

export type FailureAction = 'settings' | 'rules' | 'feedback' | 'retry';

export interface FailureResolution {
  hint: string | null;
  label: string;
  action: FailureAction;
  /** The primary button is disabled whatever the busy state. */
  blocked: boolean;
  /** The "反馈给我们" button is offered beside the primary one. */
  feedbackButton: boolean;
}

/** What the card of a failure group offers, by its primary's resolution. */
export function failureResolution(primary: ThreadLineDto): FailureResolution {
  const retryable = isFailureRetryable(primary);
  switch (primary.resolution) {
    case 'open_settings':
      return {
        hint: '需要先补齐 AI 档位、模型或 API Key 配置。',
        label: '打开设置',
        action: 'settings',
        blocked: false,
        feedbackButton: true,
      };
    case 'open_rules':
      return {
        hint: '当前规则或隐私设置阻止了综合所需内容，请检查规则雀窝。',
        label: '检查规则',
        action: 'rules',
        blocked: false,
        feedbackButton: true,
      };
    case 'internal':
      return {
        hint: '这是内部字段契约异常，请把诊断信息发给我们。',
        label: '反馈给我们',
        action: 'feedback',
        blocked: false,
        feedbackButton: false,
      };
    case 'auto_retry':
      return {
        hint: '像网络或模型接口短暂失败，已安排自动重试；也可手动立即重新整理。',
        label: '重新整理',
        action: 'retry',
        blocked: !retryable,
        feedbackButton: true,
      };
    case 'manual_retry':
      return {
        hint: '可手动重新整理；如果仍失败，请带诊断信息反馈给我们。',
        label: '重新整理',
        action: 'retry',
        blocked: !retryable,
        feedbackButton: true,
      };
    default:
      return {
        hint: retryable ? null : '同一组邮件再点也是这个结果，请改用下方出口处理。',
        label: '重新整理',
        action: 'retry',
        blocked: !retryable,
        feedbackButton: true,
      };
  }
}

export function failureDetail(line: ThreadLineDto): string {
  const message = (line.errorMessage ?? '').trim();
  if (message) return userErrorText(message);
  const code = (line.errorCode ?? '').trim();
  return code ? failureCodeLabel(code) : '无附加错误描述';
}

// ------------------------------------------------------------------ card labels

export function urgencyLabel(urgency: string): string {
  return urgency === 'urgent' ? '紧急' : urgency === 'watch' ? '关注' : '平稳';
}

export function urgencyTone(urgency: string): TagTone {
  if (urgency === 'urgent') return 'block';
  if (urgency === 'watch') return 'honey';
  if (urgency === 'calm') return 'allow';
  return 'info';
}

export function decisionUrgencyLabel(urgency: string): string {
  return urgency === 'urgent' ? '紧急' : urgency === 'normal' ? '一般' : '低';
}

export function decisionStatusLabel(status: string): string {
  return status === 'resolved' ? '已处理' : status === 'dismissed' ? '已忽略' : '待处理';
}

export function decisionUrgencyTone(urgency: string): TagTone {
  return urgency === 'urgent' ? 'block' : urgency === 'normal' ? 'honey' : 'allow';
}

type DeadlineSource = { deadline: string | null; deadlineSource: string | null };

/**
 * A decision item's deadline as its key and its time: "截止" or, for a deadline taken from a
 * focus project, "参考焦点截止". Null without a deadline.
 */
export function decisionDeadlineParts(item: DeadlineSource): { key: string; time: string } | null {
  if (!item.deadline) return null;
  const key = item.deadlineSource === 'focus_project' ? '参考焦点截止' : '截止';
  return { key, time: smartMailTime(item.deadline) };
}

export function decisionDeadlineLabel(item: DeadlineSource): string {
  const parts = decisionDeadlineParts(item);
  return parts ? `${parts.key} ${parts.time}` : '';
}

export function noThreadTitle(line: ThreadLineDto): string {
  return (line.sampleSubject ?? '').trim() || '这组邮件暂无可整理主线';
}

export function noThreadReason(line: ThreadLineDto): string {
  return (
    (line.noThreadLineReason ?? '').trim() ||
    '这组邮件还没有形成明确进展；后续有新回复时会重新整理。'
  );
}

// ------------------------------------------------------------------ agent asks

/** camelCase and PascalCase spellings to snake_case: "BlockingClarification" → "blocking_clarification". */
export function normalizeAskKind(value: unknown): string {
  const text = typeof value === 'string' ? value : '';
  return text
    .replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`)
    .replace(/^_/, '')
    .toLowerCase();
}

export const normalizeAskStatus = normalizeAskKind;

/** The ask list's tabs: three kinds of ask, and the answered and closed ones. */
export type AskTab = Extract<AskKind, 'clarification' | 'approval' | 'nudge'> | 'history';

const HISTORY_STATUSES = new Set(['answered', 'dismissed', 'expired', 'superseded']);

/** The tab that lists an ask, or null when it is listed in none. */
export function askTabOf(ask: Pick<AgentAskDto, 'kind' | 'status'>): AskTab | null {
  const status = normalizeAskStatus(ask.status);
  if (HISTORY_STATUSES.has(status)) return 'history';
  if (status !== 'pending') return null;
  const kind = normalizeAskKind(ask.kind);
  if (kind === 'clarification' || kind === 'blocking_clarification') return 'clarification';
  if (kind === 'approval') return 'approval';
  if (kind === 'nudge') return 'nudge';
  return null;
}

export function isPendingAsk(ask: Pick<AgentAskDto, 'status'>): boolean {
  return normalizeAskStatus(ask.status) === 'pending';
}

export function askKindLabel(kind: unknown): string {
  switch (normalizeAskKind(kind)) {
    case 'approval':
      return '审批';
    case 'nudge':
      return '提醒';
    case 'confirmation':
      return '确认';
    case 'blocking_clarification':
      return '阻塞澄清';
    default:
      return '澄清';
  }
}

export function askKindTone(kind: unknown): TagTone {
  switch (normalizeAskKind(kind)) {
    case 'approval':
      return 'honey';
    case 'nudge':
      return 'info';
    case 'blocking_clarification':
      return 'block';
    default:
      return 'allow';
  }
}

const ASK_STATUS_LABELS: Readonly<Record<AskStatus, string>> = {
  pending: '待回应',
  bubble_shown: '气泡中',
  answered: '已回应',
  dismissed: '已关闭',
  expired: '已过期',
  superseded: '已替换',
};

export function askStatusLabel(status: unknown): string {
  const key = normalizeAskStatus(status);
  return tableText(ASK_STATUS_LABELS, key) ?? String(status ?? '');
}

export function askContextLabel(ask: Pick<AgentAskDto, 'contextRefs'>): string | null {
  const refs: unknown[] = Array.isArray(ask.contextRefs) ? ask.contextRefs : [];
  const first = refs.find((r) => typeof r === 'object' && r !== null && !Array.isArray(r)) as
    { label?: unknown } | undefined;
  return first && typeof first.label === 'string' ? first.label : null;
}

export function askMetaLine(ask: AgentAskDto): string {
  const parts = [askKindLabel(ask.kind), askStatusLabel(ask.status)];
  const context = askContextLabel(ask);
  if (context) parts.push(context);
  if (ask.expiresAt && normalizeAskKind(ask.kind) !== 'approval') {
    parts.push(`到期 ${smartMailTime(ask.expiresAt)}`);
  }
  return parts.join(' · ');
}

export function canDismissAsk(ask: Pick<AgentAskDto, 'kind' | 'status'>): boolean {
  return isPendingAsk(ask) && normalizeAskKind(ask.kind) !== 'approval';
}

// ------------------------------------------------------------------ deep links

/**
 * A route from model output that the page may follow: an internal path ("/…"). A
 * protocol-relative or backslash form ("//host", "/\\host") is not internal. Null for anything
 * else, which is shown as text only.
 */
export function internalRoute(route: unknown): string | null {
  if (typeof route !== 'string') return null;
  const r = route.trim();
  if (!r.startsWith('/') || r.startsWith('//') || r.startsWith('/\\')) return null;
  return r;
}

/** The deep-link route an ask option carries, if any. */
export function optionRoute(option: { side_effect?: unknown }): string | null {
  const effect = option.side_effect as { kind?: unknown; value?: { route?: unknown } } | undefined;
  if (!effect || effect.kind !== 'open_deep_link') return null;
  return typeof effect.value?.route === 'string' ? effect.value.route : null;
}

// ------------------------------------------------------------------ user assignments

// The kinds the assignment form offers, of those the native side knows.
export type AssignmentTriggerKind = Extract<AssignmentTrigger['kind'], 'at' | 'before'>;
export type AssignmentSuccessKind = Extract<
  SuccessCondition['kind'],
  'reply_received' | 'manual_mark' | 'deadline_passed'
>;
export type AssignmentActionKind = Extract<UnmetAction['kind'], 'notify_user' | 'reschedule'>;

const pad = (n: number) => String(n).padStart(2, '0');

/** 24 hours from `now`, as the value text of a local date-time input. */
export function defaultAssignmentDue(now: Date = new Date()): string {
  const d = new Date(now.getTime() + 86_400_000);
  return (
    `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}` +
    `T${pad(d.getHours())}:${pad(d.getMinutes())}`
  );
}

/** A local date-time input value as UTC ISO text; empty or unreadable gives now + 24 hours. */
export function dueInputToIso(text: string, now: Date = new Date()): string {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(text.trim());
  if (m) {
    const d = new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], m[6] ? +m[6] : 0);
    if (!Number.isNaN(d.getTime()) && d.getMonth() === +m[2] - 1) return d.toISOString();
  }
  return new Date(now.getTime() + 86_400_000).toISOString();
}

export interface AssignmentForm {
  title: string;
  instruction: string;
  keywords: string;
  due: string;
  triggerKind: AssignmentTriggerKind;
  successKind: AssignmentSuccessKind;
  actionKind: AssignmentActionKind;
  priority: 'top' | 'normal' | 'low';
}

/** The candidate record and its source text made from the assignment form; null without a title. */
export function assignmentInput(
  form: AssignmentForm,
  now: Date = new Date(),
): { input: UserAssignmentInputDto; sourceUtterance: string } | null {
  const title = form.title.trim();
  if (title === '') return null;
  const keywords = splitWords(form.keywords === '' ? title : form.keywords);
  const instruction = form.instruction.trim() || title;
  const due = dueInputToIso(form.due, now);
  const input: UserAssignmentInputDto = {
    id: null,
    title,
    instruction,
    trigger:
      form.triggerKind === 'before'
        ? { kind: 'before', value: { deadline: due, lead_time_seconds: 86400 } }
        : { kind: 'at', value: due },
    watchScope: { kind: 'keyword_match', value: keywords },
    successCondition: { kind: form.successKind },
    onUnmetActions:
      form.actionKind === 'reschedule'
        ? [{ kind: 'reschedule', value: { lead_time_seconds: 3600, max_reschedule_count: 2 } }]
        : [{ kind: 'notify_user', value: { urgency: 'today', message: null } }],
    priority: form.priority,
    linkedFocusId: null,
    linkedMailboxId: null,
  };
  const sourceUtterance = [title, instruction, keywords.join(' ')]
    .filter((p) => p !== '')
    .join(' / ');
  return { input, sourceUtterance };
}

/** The longest assignment title the back end stores, in characters. */
export const ASSIGNMENT_TITLE_MAX = 80;

export function assignmentStatusLabel(status: string): string {
  switch (status) {
    case 'active':
    case 'Active':
      return '跟踪中';
    case 'triggered':
    case 'Triggered':
      return '已触发';
    case 'awaiting_user_response':
    case 'AwaitingUserResponse':
      return '待确认';
    case 'completed':
    case 'Completed':
      return '已完成';
    default:
      return status;
  }
}

/** Short label of a trigger, watch scope or success condition. */
export function assignmentDraftSummary(tagged: unknown): string {
  if (typeof tagged !== 'object' || tagged === null || Array.isArray(tagged)) return '';
  const { kind, value } = tagged as { kind?: unknown; value?: unknown };
  if (typeof kind !== 'string') return '';
  switch (kind) {
    case 'keyword_match':
      return Array.isArray(value) ? `匹配 ${value.join('、')}` : kind;
    case 'reply_received':
      return '收到回复';
    case 'manual_mark':
      return '手动确认';
    case 'deadline_passed':
      return '到期完成';
    case 'at':
      return '定时检查';
    case 'before':
      return '提前检查';
    default:
      return kind;
  }
}

export function assignmentActionSummary(actions: unknown): string {
  const first = Array.isArray(actions) ? (actions[0] as { kind?: unknown } | undefined) : undefined;
  if (!first || typeof first !== 'object' || typeof first.kind !== 'string') return '未设置动作';
  switch (first.kind) {
    case 'notify_user':
      return '未满足时提醒';
    case 'draft_follow_up':
      return '未满足时起草跟进';
    case 'reschedule':
      return '未满足时重排';
    default:
      return first.kind;
  }
}

const WEEKDAYS = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'];

/** "12-31 周五 18:00": a time the user plans by, with its weekday; empty when unreadable. */
export function plannedTime(value: string | null | undefined): string {
  const at = value ? new Date(value) : null;
  if (!at || Number.isNaN(at.getTime())) return '';
  const [day, clock] = monthDayMinute(value).split(' ');
  return `${day} ${WEEKDAYS[at.getDay()]} ${clock}`;
}

/** When a trigger checks, with its time: a candidate's deadline is what the user judges it by. */
export function assignmentTriggerText(trigger: unknown): string {
  if (typeof trigger !== 'object' || trigger === null) return '';
  const { kind, value } = trigger as { kind?: unknown; value?: unknown };
  const inner = (typeof value === 'object' && value !== null ? value : {}) as Record<
    string,
    unknown
  >;
  if (kind === 'at' && typeof value === 'string') {
    const at = plannedTime(value);
    return at ? `${at} 检查` : '定时检查';
  }
  if (kind === 'before' && typeof inner.deadline === 'string') {
    const at = plannedTime(inner.deadline);
    return at ? `截止 ${at}` : '提前检查';
  }
  if (kind === 'recurring_until' && typeof inner.until === 'string') {
    const at = plannedTime(inner.until);
    return at ? `定期检查到 ${at}` : '定期检查';
  }
  if (kind === 'on_event') {
    if (inner.kind === 'email_received_from_sender' && typeof inner.value === 'string') {
      return `收到 ${inner.value} 的来信时检查`;
    }
    if (inner.kind === 'decision_item_resolved') return '决断处理后检查';
    if (inner.kind === 'focus_project_due_at') return '焦点到期时检查';
    return '事件发生时检查';
  }
  return assignmentDraftSummary(trigger);
}

export function assignmentCandidateMeta(candidate: AssignmentCandidateDto): string {
  const draft = candidate.draft;
  const parts = [
    assignmentTriggerText(draft?.trigger),
    assignmentDraftSummary(draft?.watchScope),
    assignmentDraftSummary(draft?.successCondition),
    `置信 ${formatPercentInt(draft?.parserConfidence ?? 0)}`,
    smartMailTime(candidate.createdAt),
  ];
  return parts.filter((p) => p !== '').join(' · ');
}

export function assignmentLine(a: UserAssignmentDto): string {
  const head = `${assignmentStatusLabel(a.status)} · ${assignmentTriggerText(a.trigger)} · ${assignmentActionSummary(a.onUnmetActions)}`;
  if (a.lastCheckAt) return `${head} · ${smartMailTime(a.lastCheckAt)}`;
  if (a.historyLen > 0) return `${head} · ${a.historyLen} 条历史`;
  return head;
}

// ------------------------------------------------------------------ status and runs

// Every task type has its name: a run never reads as an unnamed "其他处理".
export const TASK_LABELS: Readonly<Record<HarnessTaskType, string>> = Object.freeze({
  classify_importance: '邮件分类',
  retrieve_memory: '记忆检索',
  extract_action: '动作抽取',
  create_reminder: '提醒创建',
  propose_memory: '记忆候选',
  parse_rule: '规则解析',
  send_notification: '通知投递',
  extract_decision_item: '决断事项抽取',
  synthesize_thread_line: '主线整理',
  chat_tool_call: '雀语工具',
  review_active_items: '主动复核',
  review_sender_pattern: '发件人模式复核',
  review_focus_project: '焦点复核',
  compose_reply: '起草回复',
  parse_assignment: '嘱托解析',
  review_assignment: '嘱托复核',
  chat_plan_turn: '雀语对话',
});

export function taskLabel(taskType: string): string {
  return tableText(TASK_LABELS, taskType) ?? '其他处理';
}

const RUN_STATUS_LABELS: Readonly<Record<HarnessRunStatus, string>> = {
  succeeded: '成功',
  failed: '失败',
  skipped: '已跳过',
  cancelled: '已取消',
  running: '进行中',
  queued: '排队中',
};

export function runStatusLabel(status: string): string {
  return tableText(RUN_STATUS_LABELS, status) ?? status;
}

const LOCAL_FALLBACK = 'remote_model_unavailable';

export function runTierLabel(run: Pick<RecentHarnessRunDto, 'degradeReason' | 'tierUsed'>): string {
  if (run.degradeReason === LOCAL_FALLBACK) return '本机处理';
  if (run.tierUsed === 'capable') return '高级模型';
  if (run.tierUsed === 'fast') return '快速模型';
  return '其他方式';
}

export function runStatusTone(run: Pick<RecentHarnessRunDto, 'status' | 'degradeReason'>): TagTone {
  switch (run.status) {
    case 'succeeded':
      return run.degradeReason === LOCAL_FALLBACK ? 'info' : 'allow';
    case 'failed':
      return 'block';
    case 'running':
    case 'queued':
      return 'honey';
    default:
      return 'info';
  }
}

export function runMetaLine(run: RecentHarnessRunDto): string {
  const parts: string[] = [];
  if (run.tokens > 0) parts.push(`约 ${formatTokenCount(run.tokens)} 字量`);
  if (run.priceMicros > 0) parts.push(formatMoneyMicrosPrecise(run.priceMicros));
  else if (run.tierUsed !== 'capable' && run.tierUsed !== 'fast') parts.push('本机处理');
  if (typeof run.durationMs === 'number') {
    parts.push(
      run.durationMs < 1000
        ? `${run.durationMs} 毫秒`
        : `${formatDecimal(run.durationMs / 1000, 1)} 秒`,
    );
  }
  const started = smartMailTime(run.startedAt);
  if (started) parts.push(started);
  if (run.errorCode) parts.push('处理失败');
  return parts.join(' · ');
}

/**
 * The screen an internal route leads to ("/inbox", "/compose/<draft id>" → the drafts), or
 * null when the route is not internal or names no screen.
 */
export function routeScreen<S extends string>(route: unknown, screens: readonly S[]): S | null {
  const r = internalRoute(route);
  if (r === null) return null;
  const head = r.slice(1).split(/[/?#]/)[0];
  const target = head === 'compose' ? 'outbox' : head;
  return (screens as readonly string[]).includes(target) ? (target as S) : null;
}

/**
 * The first-scan card's line of findings: the mail with a deadline (a deadline word, or one the
 * AI found), bills and codes, and the senders who wrote twice or more, the ones a rule
 * suggestion is made for; a sender of one mail is no frequent sender.
 */
export function firstScanFindings(summary: FirstScanSummaryDto): string {
  const frequent = summary.topSenders.filter((s) => s.count >= 2).length;
  const parts = [
    `截止信号 ${formatInteger(summary.deadlineHintCount)} 封`,
    `账单/验证码 ${formatInteger(summary.billOrOtpCount)} 封`,
  ];
  if (frequent > 0) parts.push(`等 ${frequent} 位高频发件人`);
  return parts.join(' · ');
}

/**
 * What the card says while no rule suggestion waits: before any sender wrote twice, when the
 * first ones will come; once some did, that their suggestions were dealt with (or, for a
 * newsletter, wait for its third mail), without promising what is already past.
 */
export function firstScanNoSuggestion(summary: FirstScanSummaryDto): string {
  return summary.topSenders.some((s) => s.count >= 2)
    ? '暂无待审的规则建议'
    : '暂无规则建议：同一发件人来信达到两封后，这里会给出建议';
}

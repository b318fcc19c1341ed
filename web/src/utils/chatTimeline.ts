// The chat screen's reading of stored turns: the timeline (a tool call and its result merged
// into one step), step labels and products, the plain text, role label and cost line of a
// bubble, and the attachments under an answer. Turn contents come from the model's work and are
// read defensively: every field may be missing or of another type, and nothing here throws.

import type { ChatRole, ChatTurnDto } from '@/api/types';
import { tableText } from './labels';
import { splitErrorDetail, userErrorText } from './userErrorText';

type Obj = Record<string, unknown>;

function isObject(value: unknown): value is Obj {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function text(value: unknown): string | null {
  return typeof value === 'string' ? value : null;
}

/** The first of the keys whose value is neither absent nor null, as text. */
function firstPresent(value: Obj, keys: readonly string[]): string | null {
  for (const key of keys) {
    const v = value[key];
    if (v !== undefined && v !== null) return String(v);
  }
  return null;
}

/** Those of the values that are non-empty texts after trimming, joined with " · ". */
function joinTexts(values: unknown[]): string {
  return values
    .map((v) => (typeof v === 'string' ? v.trim() : ''))
    .filter((v) => v !== '')
    .join(' · ');
}

function listText(value: unknown): string {
  return Array.isArray(value) ? value.map((v) => String(v)).join(', ') : '';
}

// ------------------------------------------------------------------ content accessors

export function chatContentKind(turn: Pick<ChatTurnDto, 'content'>): string {
  const content: unknown = turn.content;
  if (!isObject(content)) return 'unknown';
  const kind = content.kind;
  return kind === undefined || kind === null ? 'unknown' : String(kind);
}

export function chatContentValue(turn: Pick<ChatTurnDto, 'content'>): Obj {
  const content: unknown = turn.content;
  if (!isObject(content)) return {};
  return isObject(content.value) ? content.value : {};
}

export function chatToolName(turn: Pick<ChatTurnDto, 'content'>): string {
  const tool = chatContentValue(turn).tool;
  return tool === undefined || tool === null ? 'tool' : String(tool);
}

function toolRunId(turn: Pick<ChatTurnDto, 'content'>): string {
  return text(chatContentValue(turn).run_id) ?? '';
}

// ------------------------------------------------------------------ tool labels

export const TOOL_STEP_LABELS: Readonly<Record<string, string>> = Object.freeze({
  list_thread_lines: '梳理邮件主线',
  get_thread_detail: '查看主线详情',
  list_decision_items: '查看决断事项',
  list_focus_projects: '查看焦点项目',
  list_assignments: '查看嘱托',
  search_emails: '检索邮件',
  get_mail_event_detail: '查看邮件详情',
  get_audit_trail: '查看审计记录',
  summarize_recent_inbox: '概览近期收件箱',
  trigger_synthesize_threads: '整理邮件主线',
  trigger_review_assignment: '复核嘱托',
  trigger_extract_decision: '抽取决断事项',
  create_assignment: '创建嘱托',
  edit_assignment: '修改嘱托',
  create_focus_project: '创建焦点项目',
  edit_focus_project: '修改焦点项目',
  propose_rule: '拟定规则',
  propose_memory_item: '拟定记忆',
  draft_reply: '起草回复',
  draft_fresh_email: '起草新邮件',
  update_user_preference: '更新偏好',
  cancel_assignment: '取消嘱托',
  dismiss_decision_item: '忽略决断事项',
  archive_focus_project: '归档焦点项目',
  delete_memory_item: '删除记忆',
  dismiss_agent_ask: '忽略主动询问',
  list_memory_items: '查看记忆',
  retrieve_memory: '检索记忆',
  request_body_access: '请求正文授权',
  propose_actions: '整理可选动作',
});

/** Whether the name is one of the assistant's tools. */
export function isKnownTool(name: unknown): name is string {
  return typeof name === 'string' && Object.prototype.hasOwnProperty.call(TOOL_STEP_LABELS, name);
}

export function toolLabel(tool: string): string {
  return isKnownTool(tool) ? TOOL_STEP_LABELS[tool] : tool;
}

// ------------------------------------------------------------------ tool products

export interface ToolProduct {
  id: string;
  title: string;
  sub: string;
  targetId: string | null;
  isEmail: boolean;
}

export const TOOL_PRODUCT_KEYS = [
  'events',
  'items',
  'threads',
  'decisions',
  'focusProjects',
  'assignments',
] as const;

const MAX_PRODUCTS = 20;

/** What a successful tool outcome produced, for the step's list. */
export function extractToolProducts(value: unknown): ToolProduct[] {
  if (!isObject(value)) return [];
  const draft = value.draft;
  if (isObject(draft)) {
    const id = text(draft.id);
    return [
      {
        id: `draft:${draft.id === undefined || draft.id === null ? 'draft' : String(draft.id)}`,
        title:
          draft.subject === undefined || draft.subject === null
            ? '未命名草稿'
            : String(draft.subject),
        sub: joinTexts([listText(draft.recipientsTo), draft.bodyText]),
        targetId: id,
        isEmail: false,
      },
    ];
  }
  for (const key of TOOL_PRODUCT_KEYS) {
    const list = value[key];
    if (!Array.isArray(list)) continue;
    return list.slice(0, MAX_PRODUCTS).map((element, index) => {
      const item: Obj = isObject(element) ? element : {};
      const id = item.id;
      return {
        id: id === undefined || id === null ? String(index) : String(id),
        title: firstPresent(item, ['subject', 'title', 'label', 'name']) ?? `结果 ${index + 1}`,
        sub: joinTexts([item.sender, item.summary, item.preview, item.text, item.statusSummary]),
        targetId: text(id),
        isEmail: key === 'events',
      };
    });
  }
  return [];
}

/** What a click on a product opens: a mail's preview, a stored draft, or nothing. */
export type ProductTarget = { kind: 'mail'; id: string } | { kind: 'draft'; id: string } | null;

export function toolProductTarget(product: ToolProduct): ProductTarget {
  if (product.isEmail && product.targetId) return { kind: 'mail', id: product.targetId };
  if (product.id.startsWith('draft') && product.targetId) {
    return { kind: 'draft', id: product.targetId };
  }
  return null;
}

// ------------------------------------------------------------------ the timeline

export type ToolStepState = 'running' | 'done' | 'error';

export interface TurnRow {
  rowKind: 'turn';
  turn: ChatTurnDto;
}

export interface ToolStepRow {
  rowKind: 'tool_step';
  key: string;
  state: ToolStepState;
  label: string;
  errorMessage: string;
  products: ToolProduct[];
  createdAt: ChatTurnDto['createdAt'];
}

export type TimelineRow = TurnRow | ToolStepRow;

function outcomeOf(turn: ChatTurnDto): Obj | null {
  const outcome = chatContentValue(turn).outcome;
  return isObject(outcome) ? outcome : null;
}

/** The turns as the conversation shows them: every call merged with its result. */
export function buildTimeline(turns: readonly ChatTurnDto[]): TimelineRow[] {
  const rows: TimelineRow[] = [];
  const byRun = new Map<string, ToolStepRow>();
  let previousCall: ToolStepRow | null = null;
  for (const turn of turns) {
    if (turn.role === 'tool_call') {
      const runId = toolRunId(turn);
      const step: ToolStepRow = {
        rowKind: 'tool_step',
        key: runId || `call-${turn.id}`,
        state: 'running',
        label: toolLabel(chatToolName(turn)),
        errorMessage: '',
        products: [],
        createdAt: turn.createdAt,
      };
      rows.push(step);
      if (runId) byRun.set(runId, step);
      previousCall = step;
      continue;
    }
    if (turn.role === 'tool_result') {
      const outcome = outcomeOf(turn);
      const isError = outcome?.kind === 'error';
      const errorValue = isError && isObject(outcome?.value) ? outcome.value : {};
      const errorMessage = isError
        ? errorValue.message === undefined || errorValue.message === null
          ? '失败'
          : String(errorValue.message)
        : '';
      const products = isError ? [] : extractToolProducts(outcome?.value);
      const runId = toolRunId(turn);
      const step = (runId ? byRun.get(runId) : undefined) ?? previousCall;
      if (step) {
        step.state = isError ? 'error' : 'done';
        step.errorMessage = errorMessage;
        step.products = products;
        step.createdAt = turn.createdAt;
      } else {
        rows.push({
          rowKind: 'tool_step',
          key: runId || `result-${turn.id}`,
          state: isError ? 'error' : 'done',
          label: toolLabel(chatToolName(turn)),
          errorMessage,
          products,
          createdAt: turn.createdAt,
        });
      }
      previousCall = null;
      continue;
    }
    rows.push({ rowKind: 'turn', turn });
    previousCall = null;
  }
  return rows;
}

export function stepStatusText(step: ToolStepRow): string {
  if (step.state === 'running') return '进行中';
  // A status line has room for the failure's sentence only.
  if (step.state === 'error') return splitErrorDetail(userErrorText(step.errorMessage)).sentence;
  return step.products.length > 0 ? `${step.products.length} 项` : '完成';
}

// ------------------------------------------------------------------ bubbles

const CONFIRM_FALLBACK = '确认执行这次操作？';

function toolResultText(turn: ChatTurnDto): string {
  const outcome = outcomeOf(turn);
  if (!outcome) return '工具返回结果';
  if (outcome.kind === 'error') {
    const value = isObject(outcome.value) ? outcome.value : {};
    return value.message === undefined || value.message === null
      ? '工具执行失败'
      : userErrorText(String(value.message));
  }
  return '工具执行完成';
}

/** The plain text of a turn. */
export function chatTurnText(turn: ChatTurnDto): string {
  const value = chatContentValue(turn);
  switch (chatContentKind(turn)) {
    case 'user_text':
    case 'assistant_text':
    case 'system':
      return value.text === undefined || value.text === null ? '' : String(value.text);
    case 'confirmation':
      return value.action_description === undefined || value.action_description === null
        ? CONFIRM_FALLBACK
        : String(value.action_description);
    case 'tool_call':
      return `调用 ${chatToolName(turn)}`;
    case 'tool_result':
      return toolResultText(turn);
    default:
      return '';
  }
}

export function chatTurnIsMarkdown(turn: ChatTurnDto): boolean {
  return chatContentKind(turn) === 'assistant_text';
}

const ROLE_LABELS: Readonly<Partial<Record<ChatRole, string>>> = {
  user: '你',
  assistant: '雀语',
  confirmation: '需确认',
  system: '系统',
};

export function chatRoleLabel(role: string): string {
  return tableText(ROLE_LABELS, role) ?? role;
}

/** The cost line of a bubble, or null for none. */
export function chatTurnCostText(turn: Pick<ChatTurnDto, 'cost'>): string | null {
  const cost: unknown = turn.cost;
  if (!isObject(cost)) return null;
  const model = text(cost.model) ?? '';
  const raw = Number(cost.totalTokens ?? 0);
  const tokens = Number.isFinite(raw) ? raw : 0;
  if (model === '' && tokens <= 0) return null;
  const parts = model === '' ? [] : [model];
  parts.push(`${tokens} tokens`);
  return parts.join(' · ');
}

// ------------------------------------------------------------------ attachments

export interface ChatAttachmentView {
  kind: string;
  value: Obj;
}

function attachmentsOf(turn: ChatTurnDto): ChatAttachmentView[] {
  const list = chatContentValue(turn).attachments;
  if (!Array.isArray(list)) return [];
  return list.filter(isObject).map((a) => ({
    kind: a.kind === undefined || a.kind === null ? 'unknown' : String(a.kind),
    value: isObject(a.value) ? a.value : {},
  }));
}

/**
 * What a thread or decision card says when the privacy gate held its texts back: the back end
 * leaves its snippet blank or sets it to the record's id, which would read as a card with no
 * title.
 */
const WITHHELD_CARD: Readonly<Record<string, string>> = {
  thread_line: '一条主线（标题未显示：相关邮件的隐私级别不允许显示 AI 整理的内容）',
  decision_item: '一项决断（内容未显示：来源邮件的隐私级别不允许显示 AI 整理的内容）',
};

export function chatAttachmentText(attachment: ChatAttachmentView): string {
  const v = attachment.value;
  if (attachment.kind === 'draft_preview') {
    return joinTexts([v.subject, listText(v.recipients_to), v.body_text]);
  }
  if (attachment.kind === 'rich_card' && typeof v.kind === 'string') {
    const snippet = typeof v.snippet === 'string' ? v.snippet.trim() : '';
    const withheld = Object.hasOwn(WITHHELD_CARD, v.kind) ? WITHHELD_CARD[v.kind] : null;
    if (withheld && (snippet === '' || snippet === v.target_id)) return withheld;
  }
  return firstPresent(v, ['snippet', 'label', 'target_id']) ?? '关联结果';
}

export function isEmailSourceAttachment(attachment: ChatAttachmentView): boolean {
  return attachment.kind === 'rich_card' && attachment.value.kind === 'email_summary';
}

export function chatSourceAttachments(turn: ChatTurnDto): ChatAttachmentView[] {
  return attachmentsOf(turn).filter(isEmailSourceAttachment);
}

export function chatActionAttachments(turn: ChatTurnDto): ChatAttachmentView[] {
  return attachmentsOf(turn).filter((a) => !isEmailSourceAttachment(a));
}

export function chatConfirmationPending(turn: ChatTurnDto): boolean {
  if (chatContentKind(turn) !== 'confirmation') return false;
  const decision = chatContentValue(turn).decision;
  return decision === undefined || decision === null || decision === 'pending';
}

/** The tool call a suggested action runs: only a known tool, with object arguments. */
export function suggestedToolCall(
  attachment: ChatAttachmentView,
): { tool: string; args: Obj } | null {
  const call = attachment.value.suggested_tool_call;
  if (!isObject(call)) return null;
  const tool = call.tool;
  if (!isKnownTool(tool)) return null;
  return { tool, args: isObject(call.args) ? call.args : {} };
}

/** Where a deep link leads: a stored draft, the sentinel screen, or nowhere. */
export type DeepLinkTarget = { kind: 'draft'; id: string } | { kind: 'sentinel' } | null;

export function deepLinkTarget(attachment: ChatAttachmentView): DeepLinkTarget {
  const route = text(attachment.value.route) ?? '';
  // Only the app's own paths: "//host" and "/\host" would name another site.
  if (!route.startsWith('/') || route.startsWith('//') || route.startsWith('/\\')) return null;
  if (route.startsWith('/compose/')) {
    const id = route.slice('/compose/'.length);
    return id === '' ? null : { kind: 'draft', id };
  }
  if (route.startsWith('/sentinel')) return { kind: 'sentinel' };
  return null;
}

/** The mail a source card names, or null. */
export function sourceMailId(attachment: ChatAttachmentView): string | null {
  const id = text(attachment.value.target_id);
  return id ? id : null;
}

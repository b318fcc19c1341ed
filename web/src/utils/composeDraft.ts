// The compose drawer's editing state and the records made from it: the reply's subject, the
// recipients split from what was typed, the draft a save sends, and the feedback mail with its
// diagnostic lines.

import type {
  AppSnapshot,
  MailboxAccountDto,
  OutgoingAttachmentDto,
  OutgoingDraftInputDto,
  OutgoingMessageDto,
  ThreadLineDto,
} from '@/api/types';
import { localTimestamp } from '@/ui/format';

/** The compose drawer's editing state; the drawer binds its inputs to these fields. */
export interface ComposeEditorState {
  id: string | null;
  mailboxId: string;
  sourceEventId: string | null;
  sourceRunId: string | null;
  sourceAssignmentId: string | null;
  subject: string;
  bodyText: string;
  /** The empty text means no HTML body. */
  bodyHtml: string;
  /** Free text as typed; split into addresses only when saved. */
  recipientsTo: string;
  recipientsCc: string;
  recipientsBcc: string;
  inReplyTo: string | null;
  references: string[];
  language: string;
  attachments: OutgoingAttachmentDto[];
  aiGenerated: boolean;
  errorMessage: string | null;
  /** AI drafting waits for the user's leave to read the mail body. */
  needsBodyAuthorization?: boolean;
  /**
   * The stored message that holds exactly what AI drafting wrote into this editor: set by a
   * drafting, cleared once the user saves text of their own into it.
   */
  aiDraftId?: string | null;
  /**
   * The AI drafts of this mail that a later AI draft took the place of in the editor (every
   * drafting stores a new message). They go once the mail is sent, so no earlier version the AI
   * wrote stays behind; a draft the user wrote or saved edits into is never one of them.
   */
  replacedDraftIds?: string[];
}

/** A feedback mail offered for copying when no account can send it. */
export interface FeedbackFallbackState {
  email: string;
  subject: string;
  bodyText: string;
  diagnostic: string;
}

/** Where feedback was asked for, and what it concerns. */
export interface FeedbackComposeContext {
  source?: 'sidebar' | 'thread_failure';
  threadLine?: ThreadLineDto | null;
  reason?: string | null;
}

/** The back end's refusal of a save whose draft changed elsewhere since the editor opened it. */
export const DRAFT_CHANGED_ELSEWHERE =
  '这封草稿已在别处（另一个页面或窗口）修改过，这次的修改还没有保存';
/** What the drawer offers beside that refusal. */
export const DRAFT_CHANGED_CHOICE =
  '：可以载入较新的内容（这里的修改不再保留），或两份都保留（这里的修改另存为一封新草稿）。';

/** Whether two stored messages hold the same mail: what the user writes, not its send's state. */
export function sameDraftContent(a: OutgoingMessageDto, b: OutgoingMessageDto): boolean {
  const content = (m: OutgoingMessageDto) =>
    JSON.stringify([
      m.mailboxId,
      m.subject,
      m.bodyText,
      m.bodyHtml ?? null,
      m.recipientsTo ?? [],
      m.recipientsCc ?? [],
      m.recipientsBcc ?? [],
      m.language ?? null,
      (m.attachments ?? []).map((x) => [x.id, x.sizeBytes]),
    ]);
  return content(a) === content(b);
}

/** The makers' feedback address: a setting of the build. */
export const FEEDBACK_EMAIL = 'feedback@tandrel.app';

/** The separators an input method types in place of "," and ";". */
const WIDE_SEPARATORS = new Set(['；', '，', '、']);

/**
 * Splits an address text at commas, semicolons and line feeds, and at the full-width "；", "，"
 * and "、" a Chinese input method types, except inside a quoted display name or an address in
 * angle brackets ('"Wang, Lei" <w@x.cn>' is one entry). A full-width separator ends an entry only
 * once the entry holds an "@": before it, it belongs to a display name ("华信科技，王磊 <w@x.cn>").
 * Each entry is read as foldFullWidthRecipient reads it; nothing else is validated: the back
 * end refuses an entry that is not an address, naming a character the address cannot hold.
 */
export function splitAddresses(text: string): string[] {
  const parts: string[] = [];
  let current = '';
  let hasAt = false;
  let quoted = false;
  let escaped = false;
  let angle = false;
  for (const ch of text) {
    const outside = !quoted && !angle;
    if (
      outside &&
      (ch === ',' || ch === ';' || ch === '\n' || (hasAt && WIDE_SEPARATORS.has(ch)))
    ) {
      parts.push(current);
      current = '';
      hasAt = false;
      continue;
    }
    if (ch === '@' || ch === '＠') hasAt = true;
    if (quoted) {
      if (escaped) escaped = false;
      else if (ch === '\\') escaped = true;
      else if (ch === '"') quoted = false;
    } else if (ch === '"' && !angle) quoted = true;
    else if (ch === '<' || ch === '＜') angle = true;
    else if (ch === '>' || ch === '＞') angle = false;
    current += ch;
  }
  parts.push(current);
  return parts.map((part) => foldFullWidthRecipient(part.trim())).filter((part) => part !== '');
}

/** The ASCII character a full-width form in an address stands for, or null. */
function asciiOfWideAddressChar(ch: string): string | null {
  const c = ch.codePointAt(0) ?? 0;
  const letterOrDigit =
    (c >= 0xff10 && c <= 0xff19) || (c >= 0xff21 && c <= 0xff3a) || (c >= 0xff41 && c <= 0xff5a);
  if (letterOrDigit || '＠．－＿＋'.includes(ch)) return String.fromCodePoint(c - 0xfee0);
  return ch === '。' ? '.' : null;
}

/** The characters of the entry outside a quoted name, each with its offset. */
function unquotedChars(entry: string): Array<[string, number]> {
  const out: Array<[string, number]> = [];
  let quoted = false;
  let escaped = false;
  let at = 0;
  for (const ch of entry) {
    if (quoted) {
      if (escaped) escaped = false;
      else if (ch === '\\') escaped = true;
      else if (ch === '"') quoted = false;
    } else if (ch === '"') quoted = true;
    else out.push([ch, at]);
    at += ch.length;
  }
  return out;
}

/**
 * A recipient typed the way a Chinese input method in full-width mode types it, as the address
 * it plainly is (the back end reads it the same way): "＜" and "＞" are the angle brackets where
 * the entry has no ASCII one of the kind outside a quoted name, and within the address the
 * full-width letters, digits, "＠", "．", "－", "＿", "＋" and the ideographic full stop "。" are
 * their ASCII forms. The name stays as typed; whatever else is wrong the back end names.
 */
export function foldFullWidthRecipient(entry: string): string {
  const outside = unquotedChars(entry);
  const hasLess = outside.some(([ch]) => ch === '<');
  const hasGreater = outside.some(([ch]) => ch === '>');
  const replaced = new Map<number, string>();
  for (const [ch, at] of outside) {
    if (ch === '＜' && !hasLess) replaced.set(at, '<');
    else if (ch === '＞' && !hasGreater) replaced.set(at, '>');
  }
  let text = '';
  let at = 0;
  for (const ch of entry) {
    text += replaced.get(at) ?? ch;
    at += ch.length;
  }
  // The address: within the last unquoted "<" and the ">" that ends the entry, else the whole.
  let from = 0;
  let to = text.length;
  const end = text.trimEnd();
  if (end.endsWith('>')) {
    const less = unquotedChars(text).filter(([ch]) => ch === '<');
    if (less.length > 0) {
      from = less[less.length - 1][1] + 1;
      to = end.length - 1;
    }
  }
  let address = '';
  for (const ch of text.slice(from, to)) address += asciiOfWideAddressChar(ch) ?? ch;
  return text.slice(0, from) + address + text.slice(to);
}

/** A new mail from `mailboxId`, nothing in it yet. */
export function blankEditor(mailboxId: string, language: string): ComposeEditorState {
  return {
    id: null,
    mailboxId,
    sourceEventId: null,
    sourceRunId: null,
    sourceAssignmentId: null,
    subject: '',
    bodyText: '',
    bodyHtml: '',
    recipientsTo: '',
    recipientsCc: '',
    recipientsBcc: '',
    inReplyTo: null,
    references: [],
    language,
    attachments: [],
    aiGenerated: false,
    errorMessage: null,
  };
}

/** The subject of a reply: unchanged when it already starts with "re:", else "Re: " before it. */
export function replySubject(subject: string): string {
  return subject.trim().toLowerCase().startsWith('re:') ? subject : `Re: ${subject}`;
}

export function composeEditorFromMessage(
  message: OutgoingMessageDto,
  fallbackLanguage: string,
): ComposeEditorState {
  return {
    id: message.id,
    mailboxId: message.mailboxId,
    sourceEventId: message.sourceEventId,
    sourceRunId: message.sourceRunId,
    sourceAssignmentId: message.sourceAssignmentId ?? null,
    subject: message.subject,
    bodyText: message.bodyText,
    bodyHtml: message.bodyHtml ?? '',
    recipientsTo: (message.recipientsTo ?? []).join(', '),
    recipientsCc: (message.recipientsCc ?? []).join(', '),
    recipientsBcc: (message.recipientsBcc ?? []).join(', '),
    inReplyTo: message.inReplyTo,
    references: message.references ?? [],
    language: message.language ?? fallbackLanguage,
    attachments: message.attachments ?? [],
    aiGenerated: false,
    errorMessage: null,
  };
}

/** The texts the user types in the editor: the subject, the bodies and the recipients. */
function typedTexts(editor: ComposeEditorState): string[] {
  return [
    editor.subject,
    editor.bodyText,
    editor.bodyHtml,
    editor.recipientsTo,
    editor.recipientsCc,
    editor.recipientsBcc,
  ];
}

/** What the user can change in the editor, as one comparable text. */
export function editorContent(editor: ComposeEditorState): string {
  return JSON.stringify([
    editor.mailboxId,
    ...typedTexts(editor),
    editor.language,
    editor.attachments.map((a) => a.id),
  ]);
}

/** Whether the editor holds anything worth keeping: a text that is not blank, or a file. */
export function editorHasText(editor: ComposeEditorState): boolean {
  return typedTexts(editor).some((text) => text.trim() !== '') || editor.attachments.length > 0;
}

/** The input record a save sends, built from the editor. */
export function draftInputFromEditor(editor: ComposeEditorState): OutgoingDraftInputDto {
  return {
    id: editor.id,
    mailboxId: editor.mailboxId,
    sourceEventId: editor.sourceEventId,
    sourceRunId: editor.sourceRunId,
    sourceAssignmentId: editor.sourceAssignmentId,
    subject: editor.subject,
    bodyText: editor.bodyText,
    bodyHtml: editor.bodyHtml.trim() === '' ? null : editor.bodyHtml,
    recipientsTo: splitAddresses(editor.recipientsTo),
    recipientsCc: splitAddresses(editor.recipientsCc),
    recipientsBcc: splitAddresses(editor.recipientsBcc),
    inReplyTo: editor.inReplyTo,
    references: editor.references,
    language: editor.language,
    attachments: editor.attachments,
  };
}

const UNSTATED = '未提供';

function orUnstated(value: string | null | undefined): string {
  return value === undefined || value === null ? UNSTATED : value;
}

/** The feedback mail's subject and body, with its block of diagnostic lines. */
export function buildFeedbackDraft(
  snapshot: AppSnapshot,
  context: FeedbackComposeContext = {},
  now: Date = new Date(),
): { subject: string; bodyText: string } {
  const line = context.threadLine ?? null;
  const subject =
    context.source === 'thread_failure' && line
      ? `[坦德尔 反馈] 主线综合失败 ${line.id}`
      : '[坦德尔 反馈] 使用反馈';
  const lines = [
    '请在这里补充你希望我们看到的现象、期待结果，或你愿意留下的联系方式。',
    '',
    '--- 诊断信息，请审阅后再发送 ---',
    `Tandrel 版本：${snapshot.version}`,
    `生成时间：${localTimestamp(now)}`,
    `入口：${context.source ?? 'sidebar'}`,
  ];
  if (line) {
    const members = line.memberEventIds ?? [];
    lines.push(
      `主线 ID：${line.id}`,
      `状态：${line.state}`,
      `解决出口：${orUnstated(line.resolution)}`,
      `错误码：${orUnstated(line.errorCode)}`,
      `错误说明：${orUnstated(line.errorMessage ?? line.noThreadLineReason)}`,
      `Harness Run：${line.sourceRunId}`,
      `重试次数：${line.retryCount ?? 0}`,
      `证据邮件数：${members.length}`,
      `证据邮件 ID：${members.join(', ')}`,
      `样例主题：${orUnstated(line.sampleSubject)}`,
      `样例发件人：${orUnstated(line.sampleSender)}`,
    );
  }
  if (context.reason) lines.push(`用户选择原因：${context.reason}`);
  lines.push('', '这封邮件不会自动发送；请确认内容后手动点击发送。');
  return { subject, bodyText: lines.join('\n') };
}

/**
 * A sender of the compose list: its address, marked when its last sign-in failed, since mail
 * from it may fail the same way.
 */
export function senderOptionLabel(account: Pick<MailboxAccountDto, 'email' | 'status'>): string {
  return account.status === 'error' ? `${account.email}（登录失败）` : account.email;
}

/** The hint under the sender list for a sender whose last sign-in failed; null otherwise. */
/**
 * What the editor says of a sender account that was deleted after the draft was written: the
 * draft is kept, but it leaves only from another account.
 */
export function deletedSenderHint(
  mailboxId: string | null | undefined,
  accounts: readonly Pick<MailboxAccountDto, 'id'>[],
): string | null {
  if (!mailboxId || accounts.some((a) => a.id === mailboxId)) return null;
  return '这封邮件的发件账户已被删除，不能从它发送：请在「发件账户」里改选一个邮箱后再发送。';
}

export function failingSenderHint(
  account: Pick<MailboxAccountDto, 'status'> | null | undefined,
): string | null {
  if (account?.status !== 'error') return null;
  return '这个邮箱上次登录失败，发信可能同样失败：请先到「邮箱账户」点「修复」检查密码和服务器，或换一个发件账户。';
}

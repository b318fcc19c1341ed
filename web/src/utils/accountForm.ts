// The mailbox form of the accounts screen: its defaults, how a stored mailbox fills it, what is
// sent on save, the confirmations of the destructive actions, and the texts of a mailbox card.
// Passwords never come back from the native side; the form only ever holds what the user typed.

import type {
  AuditEntryDto,
  AuthType,
  BodyCachePolicy,
  MailProvider,
  MailboxAccountDto,
  MailboxDraftDto,
  MailboxUpdateDto,
  SmtpSecurity,
} from '@/api/types';
import type { TagTone } from '@tandrel/ui';
import { SYNC_FAILED_ACTION } from './mailLabels';

export interface MailboxForm {
  provider: MailProvider;
  email: string;
  displayName: string;
  imapHost: string;
  /** A number, or an empty text when the user cleared the field. */
  imapPort: number | string;
  authType: AuthType;
  credentialRef: string;
  bodyCachePolicy: BodyCachePolicy;
  smtpHost: string;
  smtpPort: number | string;
  smtpSecurity: SmtpSecurity;
  smtpCredential: string;
}

export function defaultMailboxForm(): MailboxForm {
  return {
    provider: 'imap',
    email: '',
    displayName: '',
    imapHost: '',
    imapPort: 993,
    authType: 'app_password',
    credentialRef: '',
    bodyCachePolicy: 'store_full',
    smtpHost: '',
    smtpPort: 465,
    smtpSecurity: 'tls',
    smtpCredential: '',
  };
}

const KEYCHAIN_PREFIX = 'keychain://';

/** The form filled from a stored mailbox; the password fields stay empty. */
export function mailboxFormFrom(account: MailboxAccountDto): MailboxForm {
  const ref = account.credentialRef;
  return {
    provider: account.provider,
    email: account.email,
    displayName: account.displayName ?? '',
    imapHost: account.imapHost ?? '',
    imapPort: account.imapPort ?? 993,
    authType: account.authType,
    // A reference into the credential store is never shown; any other stored value is the
    // user's own text and comes back as it was.
    credentialRef: ref === null || ref.startsWith(KEYCHAIN_PREFIX) ? '' : ref,
    bodyCachePolicy: account.bodyCachePolicy,
    smtpHost: account.smtpHost ?? '',
    smtpPort: account.smtpPort ?? 465,
    smtpSecurity: account.smtpSecurity || 'tls',
    smtpCredential: '',
  };
}

function textOrNull(value: string): string | null {
  const trimmed = value.trim();
  return trimmed === '' ? null : trimmed;
}

function portOrNull(value: number | string): number | null {
  if (typeof value === 'string') {
    const trimmed = value.trim();
    if (trimmed === '') return null;
    const n = Number(trimmed);
    return Number.isFinite(n) && n !== 0 ? n : null;
  }
  return Number.isFinite(value) && value !== 0 ? value : null;
}

/** What "保存邮箱" sends while adding. */
export function mailboxPayload(form: MailboxForm): MailboxDraftDto {
  return {
    provider: form.provider,
    email: form.email.trim(),
    displayName: textOrNull(form.displayName),
    imapHost: textOrNull(form.imapHost),
    imapPort: portOrNull(form.imapPort),
    authType: form.authType,
    credentialRef: textOrNull(form.credentialRef),
    bodyCachePolicy: form.bodyCachePolicy,
    smtpHost: textOrNull(form.smtpHost),
    smtpPort: portOrNull(form.smtpPort),
    smtpSecurity: form.smtpSecurity,
    smtpCredential: textOrNull(form.smtpCredential),
  };
}

/** What "保存邮箱" sends while editing the mailbox `id`. */
export function mailboxUpdatePayload(id: string, form: MailboxForm): MailboxUpdateDto {
  return { id, ...mailboxPayload(form) };
}

export function credentialPlaceholder(editing: boolean): string {
  return editing ? '留空保持现有凭据，或输入新密码覆盖' : '应用专用密码';
}

export function smtpCredentialPlaceholder(editing: boolean): string {
  return editing ? '留空＝沿用现有 SMTP 密码' : '留空＝与 IMAP 共用密码';
}

/** The form's warning before it saves a mailbox that would send its passwords unencrypted. */
export function plainTextWarning(form: MailboxForm): string | null {
  if (form.smtpSecurity !== 'none' || form.smtpHost.trim() === '') return null;
  return '“不加密”会让 SMTP 密码和邮件以明文经过网络，仅在可信的内网服务器上使用。';
}

/** Says, while editing, what a blank password field does. */
export function keepPasswordHint(editing: boolean): string | null {
  return editing ? '密码栏留空保存时，已保存的密码保持不变。' : null;
}

export interface ConfirmRequest {
  title: string;
  message: string;
  detail?: string;
  confirmLabel: string;
  tone: 'default' | 'danger';
  onConfirm: () => unknown;
}

export function deleteConfirmation(email: string, onConfirm: () => unknown): ConfirmRequest {
  return {
    title: '删除邮箱账户',
    message: `确定删除邮箱 ${email} 吗？`,
    detail: '该邮箱的本地缓存邮件、提醒和记忆数据会一并清除，且无法恢复。',
    confirmLabel: '删除',
    tone: 'danger',
    onConfirm,
  };
}

export function clearCacheConfirmation(email: string, onConfirm: () => unknown): ConfirmRequest {
  return {
    title: '清空缓存邮件',
    message: `清空 ${email} 的缓存邮件？`,
    detail: '本地邮件及其提醒、记忆数据会被清除，账号与凭据保留；之后可重新同步拉取。',
    confirmLabel: '清空缓存',
    tone: 'default',
    onConfirm,
  };
}

export function accountStatusTone(status: string): TagTone {
  if (status === 'connected') return 'allow';
  if (status === 'error') return 'block';
  return 'info';
}

export function mailboxServerText(account: MailboxAccountDto): string {
  return `${account.imapHost || '未配置服务器'}:${account.imapPort ?? 993}`;
}

export function lastSeenUidText(account: MailboxAccountDto): string {
  const uid = account.lastSeenUid;
  return uid === null || uid === '' || Number(uid) === 0 ? '暂无 UID' : uid;
}

/**
 * What the syncs left on the server, for the mailbox's card: a first sync takes only the newest
 * 50 mails, and the older ones stay there until a sync since a day brings them in. Null when
 * nothing is known to be left.
 */
export function mailLeftOnServerText(
  account: Pick<MailboxAccountDto, 'mailLeftOnServer'>,
): string | null {
  const left = account.mailLeftOnServer ?? 0;
  if (left <= 0) return null;
  return (
    `服务器上还有 ${left} 封较早的邮件没有下载（首次同步只取最新的 50 封）：` +
    '需要时在「收件箱」点「历史邮件」，选一个日期拉取'
  );
}

/**
 * A failure text as the back end writes a sign-in failure, "{what failed}：{what to check}。详情：
 * {the server's or system's words}", split so that the detail can wait behind "详情". A text
 * without a detail is all sentence.
 */
export function splitFailureDetail(text: string): { sentence: string; detail: string | null } {
  const at = text.indexOf('。详情：');
  if (at < 0) return { sentence: text, detail: null };
  return { sentence: text.slice(0, at), detail: text.slice(at + '。详情：'.length) };
}

/**
 * Why a mailbox does not sync, for its card: the failure of its last sync from this page, else
 * the newest failure the app noted for it while its status is error, else a pointer to what to
 * check. Null for a mailbox that is not failing.
 */
export function mailboxFailure(
  account: Pick<MailboxAccountDto, 'id' | 'status'>,
  syncError: string | null,
  audit: readonly Pick<AuditEntryDto, 'action' | 'emphasis' | 'target' | 'createdAt'>[],
): string | null {
  if (syncError) return syncError;
  if (account.status !== 'error') return null;
  let latest: (typeof audit)[number] | null = null;
  for (const e of audit) {
    if (e.action !== SYNC_FAILED_ACTION || e.target !== account.id) continue;
    if (!latest || e.createdAt > latest.createdAt) latest = e;
  }
  return latest?.emphasis || '上次同步失败：请点「修复」检查服务器地址、端口和密码';
}

/**
 * What the card's second button does: pause a mailbox that works, resume a paused one, and for
 * a failing one open the form to fix it, since resuming would only fail again.
 */
export function mailboxToggleAction(status: string): { label: string; fix: boolean } {
  if (status === 'connected') return { label: '暂停', fix: false };
  if (status === 'error') return { label: '修复', fix: true };
  return { label: '启用', fix: false };
}

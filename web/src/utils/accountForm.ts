// The mailbox form of the accounts screen: its defaults, how a stored mailbox fills it, what is
// sent on save, the confirmations of the destructive actions, and the texts of a mailbox card.
// Passwords never come back from the native side; the form only ever holds what the user typed.

import type {
  AuthType,
  BodyCachePolicy,
  MailProvider,
  MailboxAccountDto,
  MailboxDraftDto,
  MailboxUpdateDto,
  SmtpSecurity,
} from '@/api/types';
import type { TagTone } from '@tandrel/ui';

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
    detail:
      '该邮箱的本地缓存邮件、提醒和记忆数据，以及它的草稿、发送失败和已发送的邮件会一并清除，且无法恢复；正在发送的邮件会先发完再删除。',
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

// The audit screen's day filter and paging over the snapshot's audit entries, in the user's
// time zone, and the entries' lines in the user's words.

import type { AuditEntryDto } from '@/api/types';
import { localDate, localTime, toDate } from '@/ui/format';
import { userErrorText } from './userErrorText';

export const AUDIT_PAGE_SIZE = 40;

/** Today's date in the user's time zone, YYYY-MM-DD. */
export function localDay(now: Date = new Date()): string {
  return localDate(now);
}

/**
 * The entries of one local calendar day (by the local date of `createdAt`), the day the user
 * lives in, as every other time of the page; an empty day keeps every entry. An entry whose time
 * cannot be read is kept only without a day.
 */
export function entriesOfDay(entries: readonly AuditEntryDto[], day: string): AuditEntryDto[] {
  if (day === '') return [...entries];
  return entries.filter((e) => {
    const at = toDate(e.createdAt);
    return at !== null && localDate(at) === day;
  });
}

/** The entry's time of day in the user's time zone, HH:MM:SS; the sent text when unreadable. */
export function auditClock(entry: Pick<AuditEntryDto, 'createdAt' | 'time'>): string {
  const at = toDate(entry.createdAt);
  if (!at) return entry.time;
  return `${localTime(at)}:${String(at.getSeconds()).padStart(2, '0')}`;
}

export function pageCount(total: number, size: number = AUDIT_PAGE_SIZE): number {
  return Math.max(1, Math.ceil(total / size));
}

/** The page asked for, lowered to the last page there is. */
export function currentPage(page: number, total: number, size: number = AUDIT_PAGE_SIZE): number {
  return Math.max(1, Math.min(page, pageCount(total, size)));
}

export function pageRows<T>(rows: readonly T[], page: number, size: number = AUDIT_PAGE_SIZE): T[] {
  const current = currentPage(page, rows.length, size);
  return rows.slice((current - 1) * size, current * size);
}

// ------------------------------------------------------------------ the entries' words

/**
 * The audit labels that keep the back end's English words: they are stored as they were
 * written, so the screen says them in the user's words, old rows and new alike.
 */
const ACTION_WORDS: Readonly<Record<string, string>> = {
  'Agent 唤醒失败': '助手唤醒失败',
  'Agent 唤醒 catch-up 合并': '助手唤醒合并（错过的时间点合成一次）',
  'Agent 唤醒 backstop 补齐': '助手唤醒兜底补齐',
};

/** What the user did with a bubble or a notification, by its recorded name. */
const RESPONSE_WORDS: Readonly<Record<string, string>> = {
  opened: '已打开',
  dismissed: '已关闭',
  snoozed: '稍后提醒',
  timeout: '超时未处理',
};

/** The entry's action as the screen shows it. */
export function auditAction(entry: Pick<AuditEntryDto, 'action'>): string {
  const action = entry.action;
  if (Object.hasOwn(ACTION_WORDS, action)) return ACTION_WORDS[action];
  return action.startsWith('Agent ') ? `助手${action.slice(6)}` : action;
}

/**
 * The entry's emphasis as the screen shows it: the notes whose detail the back end writes in a
 * fixed technical form ("to=1, cc=0, source=(none)", "{sender}: dismissed", "queued") are said in
 * words, a failure's error text as every failure is; every other emphasis is shown as written.
 */
export function auditEmphasis(entry: Pick<AuditEntryDto, 'action' | 'emphasis'>): string {
  const text = entry.emphasis;
  if (entry.action === '发送邮件') {
    const plan = /^to=(\d+), cc=(\d+), source=(.*)$/.exec(text);
    if (plan) {
      const kind = plan[3] === '(none)' ? '新邮件' : '回复邮件';
      return `收件人 ${plan[1]} 位 · 抄送 ${plan[2]} 位 · ${kind}`;
    }
  }
  if (entry.action === '通知响应' || entry.action === '询问气泡响应') {
    const at = text.lastIndexOf(': ');
    const word = at >= 0 ? text.slice(at + 2) : '';
    if (Object.hasOwn(RESPONSE_WORDS, word)) {
      const who = text.slice(0, at).trim();
      const fallback = entry.action === '通知响应' ? '发件人未知' : '询问';
      return `${who === '' ? fallback : who} · ${RESPONSE_WORDS[word]}`;
    }
  }
  if (entry.action === '启动正文补抓' && text === 'queued') return '已排队';
  // A failure's note carries the error as the back end wrote it, and so does the note that the
  // desktop's notification service cannot be reached.
  if ((entry.action.endsWith('失败') || entry.action.endsWith('无法连接')) && text.trim() !== '')
    return userErrorText(text);
  return text;
}

/** The most audit entries the snapshot carries: an export of exactly this many may stop short. */
export const AUDIT_SNAPSHOT_LIMIT = 200;

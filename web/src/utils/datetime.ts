import { localDate, localTime, toDate } from '@/ui/format';

type MailTime = string | Date | null | undefined;

/**
 * Calendar days from the local day of `from` to the local day of `to`. Counted on the dates
 * themselves, not on the milliseconds between the two midnights: across a daylight-saving change
 * a day is 23 or 25 hours long, and dividing by 24 hours would come out a day short.
 */
export function localDayDiff(from: Date, to: Date): number {
  const day = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate());
  return Math.round((day(to) - day(from)) / 86_400_000);
}

/**
 * The short time of a mail in lists, by local calendar days from today. A time on a later day
 * (a deadline, a due date) carries its date: two deadlines on different days never read alike.
 */
export function smartMailTime(value: MailTime): string {
  const time = toDate(value);
  if (!time) return '';
  const now = new Date();
  const days = localDayDiff(time, now);
  const sameYear = time.getFullYear() === now.getFullYear();
  if (days < 0) {
    const date = sameYear ? localDate(time).slice(5) : localDate(time);
    return `${date} ${localTime(time)}`;
  }
  if (days === 0) return localTime(time);
  if (days === 1) return '昨天';
  if (days < 7) return `${days} 天前`;
  if (sameYear) return localDate(time).slice(5);
  return localDate(time);
}

/** "MM-DD HH:MM" in local time; empty for a missing or unreadable value. */
export function monthDayMinute(value: MailTime): string {
  const time = toDate(value);
  return time ? `${localDate(time).slice(5)} ${localTime(time)}` : '';
}

/** "YYYY-MM-DD HH:MM" in local time. */
export function fullMailTimestamp(value: MailTime): string {
  const time = toDate(value);
  return time ? `${localDate(time)} ${localTime(time)}` : '';
}

import { localDate, localMidnight, localTime, toDate } from '@/ui/format';

type MailTime = string | Date | null | undefined;

/** The short time of a mail in lists, by local calendar days from today. */
export function smartMailTime(value: MailTime): string {
  const time = toDate(value);
  if (!time) return '';
  const now = new Date();
  const days = Math.floor((localMidnight(now) - localMidnight(time)) / 86_400_000);
  if (days <= 0) return localTime(time);
  if (days === 1) return '昨天';
  if (days < 7) return `${days} 天前`;
  if (time.getFullYear() === now.getFullYear()) return localDate(time).slice(5);
  return localDate(time);
}

/** "YYYY-MM-DD HH:MM" in local time. */
export function fullMailTimestamp(value: MailTime): string {
  const time = toDate(value);
  return time ? `${localDate(time)} ${localTime(time)}` : '';
}

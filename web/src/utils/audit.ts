// The audit screen's day filter and paging over the snapshot's audit entries, in the user's
// time zone.

import type { AuditEntryDto } from '@/api/types';
import { localDate, localTime, toDate } from '@/ui/format';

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

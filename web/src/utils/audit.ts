// The audit screen's day filter and paging over the snapshot's audit entries.

import type { AuditEntryDto } from '@/api/types';

export const AUDIT_PAGE_SIZE = 40;

/** The current date in UTC, YYYY-MM-DD. */
export function utcDay(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

/** The entries of one UTC day (by the prefix of `createdAt`); an empty day keeps every entry. */
export function entriesOfDay(entries: readonly AuditEntryDto[], day: string): AuditEntryDto[] {
  return entries.filter((e) => String(e.createdAt).startsWith(day));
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

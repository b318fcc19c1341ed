// Files the page exports: the text is built here from what the snapshot or a command gave. In a
// browser the file is handed over as a download; the desktop window has no download handling,
// so there the file goes through the app's save dialog and is written where the user picks
// (the records store's saveExport).

import type { AppSnapshot, AuditEntryDto, DecisionRowDto } from '@/api/types';
import { localOffset, localTimestamp, toDate } from '@/ui/format';

/** The byte-order mark before a CSV file, so spreadsheet programs read it as UTF-8. */
export const BOM = '\uFEFF';

/**
 * The current local time with its offset as YYYY-MM-DDTHH-mm-ss+hhmm: 24 characters, the day and
 * clock the user sees, and safe in a file name (no colon, no point).
 */
export function stamp(now: Date = new Date()): string {
  return localTimestamp(now).slice(0, 19).replace(/:/g, '-') + localOffset(now).replace(':', '');
}

// A spreadsheet reads a cell as a formula when it starts with one of these, also in their
// full-width forms, which some fold to the ASCII ones; a leading tab or carriage return is a
// formula start of its own, and leading blanks and line breaks are skipped before the look.
const FORMULA_AFTER_BLANKS = /^[ \t\r\n\u00a0\u3000]*[=+\-@\uff1d\uff0b\uff0d\uff20]/;

/** Whether a spreadsheet could evaluate the text as a formula. */
function formulaStart(text: string): boolean {
  return text.startsWith('\t') || text.startsWith('\r') || FORMULA_AFTER_BLANKS.test(text);
}

/**
 * One CSV cell, always quoted: a list joined with " / ", quotes doubled, and a leading "'"
 * before a formula start, so that mail text a sender wrote is never evaluated.
 */
export function csvCell(value: unknown): string {
  let text: string;
  if (Array.isArray(value))
    text = value.map((v) => (v === null || v === undefined ? '' : String(v))).join(' / ');
  else if (value === null || value === undefined) text = '';
  else text = String(value);
  if (formulaStart(text)) text = `'${text}`;
  return `"${text.replaceAll('"', '""')}"`;
}

/** Hands one file to the web view: an object URL, a temporary link clicked once, released. */
export function downloadTextFile(filename: string, content: string, mime: string): void {
  const url = URL.createObjectURL(new Blob([content], { type: mime }));
  const link = document.createElement('a');
  link.href = url;
  link.download = filename;
  link.style.display = 'none';
  document.body.appendChild(link);
  try {
    link.click();
  } finally {
    link.remove();
    // Released once the web view has started reading it; at once it may cancel the download.
    setTimeout(() => URL.revokeObjectURL(url), 1000);
  }
}

/** Where an export went: written to a path, handed to the browser, or not saved at all. */
export type ExportDelivery =
  { kind: 'saved'; path: string } | { kind: 'downloaded' } | { kind: 'cancelled' };

/** The notice of a delivered export: the text, and where the file went when it was saved. */
export function exportNotice(text: string, delivery: ExportDelivery): string {
  return delivery.kind === 'saved' ? `${text} · 已保存到 ${delivery.path}` : text;
}

/** The notice of an export whose save dialog was cancelled. */
export const EXPORT_CANCELLED = '已取消导出，未保存文件';

const DECISION_HEADER = [
  'time',
  'rule',
  'verdict',
  'from',
  'fromName',
  'subject',
  'ruleSource',
  'notified',
].join(',');

/** The mail rows as CSV: the byte-order mark, the header and one line per row. */
export function decisionsCsv(rows: readonly DecisionRowDto[]): string {
  const lines = rows.map((r) =>
    [r.time, r.rule, r.verdict, r.from, r.fromName, r.subject, r.ruleSrc, r.notified]
      .map(csvCell)
      .join(','),
  );
  return BOM + [DECISION_HEADER, ...lines].join('\n');
}

/**
 * The audit entries as JSON Lines with a line feed after the last: each entry as received, its
 * `time` the local date and time of `createdAt` with the offset (the day and clock the audit
 * screen shows, which the clock text alone leaves without a date), and `createdAt` the stored
 * UTC instant, which a program reading the file may rely on. An entry whose instant cannot be
 * read keeps the time it came with.
 */
export function auditJsonl(entries: readonly AuditEntryDto[]): string {
  return (
    entries
      .map((e) => {
        const at = toDate(e.createdAt);
        return JSON.stringify(at ? { ...e, time: localTimestamp(at) } : e);
      })
      .join('\n') + '\n'
  );
}

/** The configuration file: the keys in their fixed order, two-space indent, no final line feed. */
export function configJson(snapshot: AppSnapshot, now: Date = new Date()): string {
  return JSON.stringify(
    {
      exportedAt: now.toISOString(),
      version: snapshot.version,
      settings: snapshot.settings,
      cloudOn: snapshot.cloudOn,
      channels: snapshot.channels,
      ruleGroups: snapshot.ruleGroups,
    },
    null,
    2,
  );
}

/** The dashboard file: the byte-order mark and the command's text, unchanged. */
export function dashboardCsv(text: string): string {
  return BOM + text;
}

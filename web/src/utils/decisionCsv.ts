// The CSV export of the pending and history lists of decision items, and the download that
// carries it. It is read by people in a spreadsheet: every column under its Chinese header holds
// what the screen shows (the status and urgency by their labels, the time in local time to the
// second). Its cells are escaped by the one CSV cell of the exports (csvCell).

import type { DecisionItemDto } from '@/api/types';
import { localDate, localTime, toDate } from '@/ui/format';
import { csvCell, stamp } from '@/utils/exports';
import { decisionStatusLabel, decisionUrgencyLabel } from '@/utils/sentinel';

export const DECISION_CSV_HEADER = [
  '时间',
  '状态',
  '紧急程度',
  '事项',
  '邮件主题',
  '发件人',
  '原文摘录',
];

type CsvRow = Pick<
  DecisionItemDto,
  | 'resolvedAt'
  | 'createdAt'
  | 'status'
  | 'urgency'
  | 'askText'
  | 'subject'
  | 'from'
  | 'evidenceExcerpt'
>;

/** "YYYY-MM-DD HH:MM:SS" in local time; a time that cannot be read stays as it came. */
export function csvLocalTime(value: string | null | undefined): string {
  const time = toDate(value);
  if (!time) return value ?? '';
  return `${localDate(time)} ${localTime(time)}:${String(time.getSeconds()).padStart(2, '0')}`;
}

export function decisionCsv(rows: CsvRow[]): string {
  const lines = [DECISION_CSV_HEADER.join(',')];
  for (const r of rows) {
    lines.push(
      [
        csvLocalTime(r.resolvedAt ?? r.createdAt),
        decisionStatusLabel(r.status),
        decisionUrgencyLabel(r.urgency),
        r.askText,
        r.subject,
        r.from,
        r.evidenceExcerpt,
      ]
        .map(csvCell)
        .join(','),
    );
  }
  return `\uFEFF${lines.join('\n')}`;
}

export function decisionCsvName(tab: 'pending' | 'history', now: Date = new Date()): string {
  return `坦德尔-${tab === 'pending' ? '待处理' : '历史'}-${stamp(now)}.csv`;
}

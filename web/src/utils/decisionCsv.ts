// The CSV export of the pending and history lists of decision items, and the download that
// carries it. A program may read it back: under the Chinese header every cell holds the raw
// value (the status and urgency as their English enum values, the time in RFC 3339), the time
// given in the user's local time with its offset, so that the day a spreadsheet shows is the
// user's. Its cells are escaped by the one CSV cell of the exports (csvCell).

import type { DecisionItemDto } from '@/api/types';
import { localTimestamp, toDate } from '@/ui/format';
import { csvCell, stamp } from '@/utils/exports';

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

/** RFC 3339 in local time with the offset; a time that cannot be read stays as it came. */
function csvLocalTime(value: string | null | undefined): string {
  const time = toDate(value);
  if (!time) return value ?? '';
  return localTimestamp(time);
}

export function decisionCsv(rows: CsvRow[]): string {
  const lines = [DECISION_CSV_HEADER.join(',')];
  for (const r of rows) {
    lines.push(
      [
        csvLocalTime(r.resolvedAt ?? r.createdAt),
        r.status,
        r.urgency,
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

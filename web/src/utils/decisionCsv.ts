// The CSV export of the pending and history lists of decision items, and the download that
// carries it. Its cells are escaped by the one CSV cell of the exports (csvCell).

import type { DecisionItemDto } from '@/api/types';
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

export function decisionCsv(rows: CsvRow[]): string {
  const lines = [DECISION_CSV_HEADER.join(',')];
  for (const r of rows) {
    lines.push(
      [
        r.resolvedAt ?? r.createdAt,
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

// The memory screen's lists: the search over every category, and the rows, tabs and filters of
// its detail view.

import type { MemoryKind, MemoryOverviewDto, MemoryProposedAction } from '@/api/types';
import { tableText } from './labels';

export type MemoryPanel = 'contacts' | 'projects' | 'todos' | 'commitments' | 'risks' | 'hints';

/** The snapshot's memory lists as the screen's search leaves them. */
export type MemoryLists = Pick<
  MemoryOverviewDto,
  'contacts' | 'projects' | 'todos' | 'completedTodos' | 'commitments' | 'risks' | 'hints'
>;

export const EMPTY_MEMORY: Readonly<MemoryLists> = Object.freeze({
  contacts: [],
  projects: [],
  todos: [],
  completedTodos: [],
  commitments: [],
  risks: [],
  hints: [],
});

/** True when the needle is empty or the values, joined by blanks and lower-cased, hold it. */
export function includesQuery(needle: string, values: ReadonlyArray<unknown>): boolean {
  if (needle === '') return true;
  return values
    .map((v) => (v === null || v === undefined ? '' : String(v)))
    .join(' ')
    .toLowerCase()
    .includes(needle);
}

export function normalizeQuery(query: string): string {
  return query.trim().toLowerCase();
}

/** Every list kept in its order and narrowed by the search text. */
export function filterMemory(
  memory: Partial<MemoryLists> | null | undefined,
  query: string,
): MemoryLists {
  const q = normalizeQuery(query);
  const m = { ...EMPTY_MEMORY, ...(memory ?? {}) };
  return {
    contacts: (m.contacts ?? []).filter((c) => includesQuery(q, [c.name, c.role, c.lastSeen])),
    projects: (m.projects ?? []).filter((p) => includesQuery(q, [p.name, p.active, p.members])),
    todos: (m.todos ?? []).filter((t) => includesQuery(q, [t.text, t.from, t.due])),
    completedTodos: (m.completedTodos ?? []).filter((t) =>
      includesQuery(q, [t.text, t.from, t.due]),
    ),
    commitments: (m.commitments ?? []).filter((c) => includesQuery(q, [c.text, c.due])),
    risks: (m.risks ?? []).filter((r) => includesQuery(q, [r.text, r.source])),
    hints: (m.hints ?? []).filter((h) => includesQuery(q, [h.title, h.summary])),
  };
}

export function hintKindLabel(kind: string): string {
  return kind === 'rule_hint' ? '规则建议' : kind === 'focus_link_correction' ? '焦点纠错' : '偏好';
}

const CANDIDATE_KINDS: Readonly<Record<MemoryKind, string>> = {
  contact: '联系人',
  project: '项目',
  commitment: '承诺',
  todo: '待办',
  risk: '风险',
  preference: '偏好',
  rule_hint: '规则建议',
  focus_link_correction: '焦点纠错',
};
const CANDIDATE_ACTIONS: Readonly<Record<MemoryProposedAction, string>> = {
  remember: '记住',
  create_task: '生成待办',
  create_rule_hint: '建议规则',
  ignore: '忽略',
};

export function candidateKindLabel(kind: string): string {
  return tableText(CANDIDATE_KINDS, kind) ?? kind;
}

export function candidateActionLabel(action: string): string {
  return tableText(CANDIDATE_ACTIONS, action) ?? action;
}

const AI_TASKS: readonly string[] = [
  'classify_importance',
  'ClassifyImportance',
  'propose_memory',
  'ProposeMemory',
  'extract_action',
  'ExtractAction',
];

/** Whether mail has gone through the AI tasks that can propose memory. */
export function aiHasRun(runs: ReadonlyArray<{ taskType: string }>): boolean {
  return runs.some((r) => AI_TASKS.includes(r.taskType));
}

/** One row of the detail view, the same shape for every category. */
export interface DetailItem {
  id: string;
  title: string;
  meta: string;
  aux: string;
  kind: MemoryPanel;
  status?: 'active' | 'done';
  priority?: string;
  archivable: boolean;
}

export interface PanelTab {
  id: MemoryPanel;
  label: string;
  count: number;
}

export function panelTabs(lists: MemoryLists): PanelTab[] {
  return [
    { id: 'contacts', label: '联系人', count: lists.contacts.length },
    { id: 'projects', label: '项目', count: lists.projects.length },
    { id: 'todos', label: '待办', count: lists.todos.length + lists.completedTodos.length },
    { id: 'commitments', label: '承诺', count: lists.commitments.length },
    { id: 'risks', label: '风险', count: lists.risks.length },
    { id: 'hints', label: '偏好与规则建议', count: lists.hints.length },
  ];
}

export function detailItemsOf(panel: MemoryPanel, lists: MemoryLists): DetailItem[] {
  switch (panel) {
    case 'contacts':
      return lists.contacts.map((c) => ({
        id: c.name,
        title: c.name,
        meta: c.role,
        aux: c.lastSeen,
        kind: panel,
        archivable: false,
      }));
    case 'projects':
      return lists.projects.map((p) => ({
        id: p.name,
        title: p.name,
        meta: `${p.members} 成员`,
        aux: `活跃 ${p.active}`,
        kind: panel,
        archivable: false,
      }));
    case 'todos':
      return [...lists.todos, ...lists.completedTodos].map((t) => ({
        id: t.id,
        title: t.text,
        meta: t.from ?? '未标注来源',
        aux: t.due,
        kind: panel,
        status: t.done ? 'done' : 'active',
        priority: t.priority,
        archivable: true,
      }));
    case 'commitments':
      return lists.commitments.map((c) => ({
        id: c.id,
        title: c.text,
        meta: '承诺',
        aux: c.due,
        kind: panel,
        archivable: true,
      }));
    case 'risks':
      return lists.risks.map((r) => ({
        id: r.id,
        title: r.text,
        meta: r.source,
        aux: '风险',
        kind: panel,
        archivable: true,
      }));
    case 'hints':
      return lists.hints.map((h) => ({
        id: h.id,
        title: h.title,
        meta: `${hintKindLabel(h.kind)} · ${h.summary}`,
        aux: h.updatedAt,
        kind: panel,
        archivable: true,
      }));
  }
}

export interface FilterOption {
  value: string;
  label: string;
}

export function detailFilterOptions(panel: MemoryPanel): FilterOption[] {
  return panel === 'todos'
    ? [
        { value: 'all', label: '全部' },
        { value: 'active', label: '未完成' },
        { value: 'done', label: '已完成' },
        { value: 'high', label: '高优先级' },
      ]
    : [{ value: 'all', label: '全部' }];
}

/** The rows the detail view shows: the search text over title, meta and aux, and the filter. */
export function filterDetailItems(
  items: readonly DetailItem[],
  query: string,
  filter: string,
): DetailItem[] {
  const needle = normalizeQuery(query);
  return items.filter(
    (item) =>
      includesQuery(needle, [item.title, item.meta, item.aux]) &&
      (filter === 'all' || filter === item.status || filter === item.priority),
  );
}

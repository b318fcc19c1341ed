// The focus project editor of the settings screen: its state, how a stored project fills it,
// the input it saves, the limit of two active Top projects, and the labels of the lists.

import type {
  FocusPriority,
  FocusProjectDto,
  FocusProjectInputDto,
  FocusStatus,
  WaitingOn,
} from '@/api/types';
import type { TagTone } from '@tandrel/ui';

/** The waiting-on kinds, with the user's own as the form sends it ("self"). */
export type FocusWaitingKind = Exclude<WaitingOn['kind'], 'self_'> | 'self';

export interface FocusEditorState {
  id: string | null;
  title: string;
  waitingKind: FocusWaitingKind;
  waitingValue: string;
  desiredOutcome: string;
  dueAtLocal: string;
  priority: FocusPriority;
  status: FocusStatus;
  keywords: string;
  mailboxScope: string;
}

export const TOP_FOCUS_LIMIT = 2;
/** The longest title the back end stores, in characters. */
export const FOCUS_TITLE_MAX = 60;
/** The longest desired outcome the back end stores, in characters. */
export const FOCUS_OUTCOME_MAX = 200;

export function initialFocusEditor(): FocusEditorState {
  return {
    id: null,
    title: '',
    waitingKind: 'self',
    waitingValue: '',
    desiredOutcome: '',
    dueAtLocal: '',
    priority: 'normal',
    status: 'active',
    keywords: '',
    mailboxScope: '',
  };
}

export function normalizeFocusStatus(status: unknown): FocusStatus {
  const s = typeof status === 'string' ? status.trim().toLowerCase() : '';
  return s === 'paused' ? 'paused' : s === 'archived' ? 'archived' : 'active';
}

export function normalizeFocusPriority(priority: unknown): FocusPriority {
  return typeof priority === 'string' && priority.trim().toLowerCase() === 'top' ? 'top' : 'normal';
}

export function waitingKindFrom(waitingOn: unknown): FocusWaitingKind {
  if (!waitingOn || typeof waitingOn !== 'object') return 'self';
  const kind = (waitingOn as { kind?: unknown }).kind;
  const k = typeof kind === 'string' ? kind.toLowerCase() : '';
  return k === 'person' || k === 'external' || k === 'nothing' ? k : 'self';
}

export function waitingValueFrom(waitingOn: unknown): string {
  if (!waitingOn || typeof waitingOn !== 'object') return '';
  const value = (waitingOn as { value?: unknown }).value;
  return typeof value === 'string' ? value : '';
}

export function waitingOnLabel(waitingOn: unknown): string {
  const kind = waitingKindFrom(waitingOn);
  const value = waitingValueFrom(waitingOn);
  if (kind === 'person') return value ? `等 ${value}` : '等某人';
  if (kind === 'external') return value ? `等 ${value}` : '等外部';
  if (kind === 'nothing') return '无卡点';
  return '等自己';
}

export function focusStatusView(status: unknown): { text: string; tone: TagTone } {
  const s = normalizeFocusStatus(status);
  if (s === 'paused') return { text: '暂停', tone: 'honey' };
  if (s === 'archived') return { text: '已归档', tone: 'info' };
  return { text: '跟踪中', tone: 'allow' };
}

export function focusPriorityView(priority: unknown): { text: string; tone: TagTone } {
  return normalizeFocusPriority(priority) === 'top'
    ? { text: 'Top', tone: 'honey' }
    : { text: '普通', tone: 'info' };
}

function pad(n: number): string {
  return String(n).padStart(2, '0');
}

/** A stored instant as the local "YYYY-MM-DDTHH:MM" of a datetime-local input; empty when invalid. */
export function localInputFrom(instant: string | null | undefined): string {
  if (!instant) return '';
  const d = new Date(instant);
  if (Number.isNaN(d.getTime())) return '';
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** The local time of the input as a UTC instant with milliseconds, or null. */
export function instantFromLocalInput(local: string): string | null {
  const text = local.trim();
  if (text === '') return null;
  const d = new Date(text);
  return Number.isNaN(d.getTime()) ? null : d.toISOString();
}

export function splitKeywords(text: string): string[] {
  return text
    .split(/[，,\r\n]+/)
    .map((k) => k.trim())
    .filter((k) => k !== '');
}

function waitingOnFrom(editor: FocusEditorState): WaitingOn {
  if (editor.waitingKind === 'person' || editor.waitingKind === 'external') {
    return { kind: editor.waitingKind, value: editor.waitingValue.trim() };
  }
  return editor.waitingKind === 'nothing' ? { kind: 'nothing' } : { kind: 'self_' };
}

export function focusInputFromEditor(editor: FocusEditorState): FocusProjectInputDto {
  const outcome = editor.desiredOutcome.trim();
  return {
    id: editor.id,
    title: editor.title.trim(),
    waitingOn: waitingOnFrom(editor),
    desiredOutcome: outcome === '' ? null : outcome,
    dueAt: instantFromLocalInput(editor.dueAtLocal),
    priority: editor.priority,
    status: editor.status,
    keywords: splitKeywords(editor.keywords),
    mailboxScope: editor.mailboxScope === '' ? null : editor.mailboxScope,
  };
}

export function editorFromProject(p: FocusProjectDto): FocusEditorState {
  return {
    id: p.id,
    title: p.title,
    waitingKind: waitingKindFrom(p.waitingOn),
    waitingValue: waitingValueFrom(p.waitingOn),
    desiredOutcome: p.desiredOutcome ?? '',
    dueAtLocal: localInputFrom(p.dueAt),
    priority: normalizeFocusPriority(p.priority),
    status: normalizeFocusStatus(p.status),
    keywords: p.keywords.join(', '),
    mailboxScope: p.mailboxScope ?? '',
  };
}

/** A stored project sent back with only its status changed. */
export function statusChangeInput(p: FocusProjectDto, status: FocusStatus): FocusProjectInputDto {
  return {
    id: p.id,
    title: p.title,
    waitingOn: p.waitingOn,
    desiredOutcome: p.desiredOutcome ?? null,
    dueAt: p.dueAt ?? null,
    priority: normalizeFocusPriority(p.priority),
    status,
    keywords: [...p.keywords],
    mailboxScope: p.mailboxScope ?? null,
  };
}

export function activeTopCountExcluding(
  projects: readonly FocusProjectDto[],
  editorId: string | null,
): number {
  return projects.filter(
    (p) =>
      p.id !== editorId &&
      normalizeFocusStatus(p.status) === 'active' &&
      normalizeFocusPriority(p.priority) === 'top',
  ).length;
}

export function topLimitBlocking(
  projects: readonly FocusProjectDto[],
  editor: FocusEditorState,
): boolean {
  return (
    editor.status === 'active' &&
    editor.priority === 'top' &&
    activeTopCountExcluding(projects, editor.id) >= TOP_FOCUS_LIMIT
  );
}

/**
 * Why the sentinel's quick form cannot save a new project as it stands, or null: a third active
 * Top project, which the back end refuses.
 */
export function quickFocusBlocked(
  projects: readonly FocusProjectDto[],
  priority: FocusPriority,
): string | null {
  if (priority !== 'top' || activeTopCountExcluding(projects, null) < TOP_FOCUS_LIMIT) return null;
  return `已有 ${TOP_FOCUS_LIMIT} 个跟踪中的置顶焦点：先把其中一个改为普通，或这次选「普通」`;
}

// The chat screen's reading of sessions: their status, titles, the second line of a session
// item and which archived sessions the panel lists.

import type { ChatSessionDto, ChatSessionStatus, ChatTurnDto } from '@/api/types';
import { smartMailTime } from './datetime';
import { chatTurnText } from './chatTimeline';

/** A session's status as sent, matched loosely; unknown for a text that names none. */
export function normalizeSessionStatus(
  status: string | null | undefined,
): ChatSessionStatus | 'unknown' {
  const s = typeof status === 'string' ? status.trim().toLowerCase() : '';
  return s === 'active' ? 'active' : s === 'archived' ? 'archived' : 'unknown';
}

const TITLE_MAX = 22;

/** White space collapsed to single blanks and trimmed; past 22 code units cut with "...". */
export function compactTitle(text: string): string {
  const compact = text.replace(/\s+/g, ' ').trim();
  return compact.length > TITLE_MAX ? `${compact.slice(0, TITLE_MAX)}...` : compact;
}

/** The plain text of the first user turn, trimmed; empty when there is none. */
export function firstUserTurnText(turns: readonly ChatTurnDto[]): string {
  const first = turns.find((t) => t.role === 'user');
  return first ? chatTurnText(first).trim() : '';
}

/**
 * A session's title: its own, else (for the session on view) its first message, else
 * "未命名对话"; "新对话" when there is no session.
 */
export function titleForSession(
  session: ChatSessionDto | null | undefined,
  viewedId: string | null,
  turns: readonly ChatTurnDto[],
): string {
  if (!session) return '新对话';
  const own = typeof session.title === 'string' ? session.title.trim() : '';
  if (own !== '') return own;
  if (viewedId !== null && session.id === viewedId) {
    const first = compactTitle(firstUserTurnText(turns));
    if (first !== '') return first;
  }
  return '未命名对话';
}

export function sessionMeta(session: ChatSessionDto): string {
  return `${session.turnCount} 轮 · ${smartMailTime(session.lastActivityAt)}`;
}

const ARCHIVED_LISTED = 10;

function timeOf(value: unknown): number {
  const t = typeof value === 'string' ? Date.parse(value) : NaN;
  return Number.isFinite(t) ? t : Number.NEGATIVE_INFINITY;
}

/** The ten archived sessions with the latest activity, most recent first. */
export function archivedSessions(sessions: readonly ChatSessionDto[]): ChatSessionDto[] {
  return sessions
    .filter((s) => normalizeSessionStatus(s.status) === 'archived')
    .map((s, i) => ({ s, i, t: timeOf(s.lastActivityAt) }))
    .sort((a, b) => (b.t !== a.t ? (b.t > a.t ? 1 : -1) : a.i - b.i))
    .slice(0, ARCHIVED_LISTED)
    .map((e) => e.s);
}

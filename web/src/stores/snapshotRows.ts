// The snapshot as the page reads it again (`cmd_snapshot_update`): the native side names the
// mail rows the page already holds by their position in the answer it came in, and writes out
// only the others; a first read writes the rows in view and leaves the others for pieces
// (`cmd_snapshot_rows`). At tens of thousands of mails the rows are nearly all of the snapshot, and
// after most actions nearly all of them are as they were. The rows are records the page never
// changes, so a row kept from the held snapshot is the same object in the new one.

import type { AppSnapshot, DecisionRowDto, SnapshotRows, SnapshotUpdate } from '@/api/types';
import { noteMadeFrom } from '@/utils/rowSubsets';

/** A snapshot the page holds, with the tag of the answer it was put together from. */
export interface HeldSnapshot {
  tag: string;
  snapshot: AppSnapshot;
}

/**
 * The whole snapshot of an answer asked against `held` (null: asked with no tag). Null when the
 * answer does not fit what is held: it names rows of another answer, or positions or written
 * rows that are not there. The caller then reads again without a tag.
 */
export function assembleSnapshot(
  update: SnapshotUpdate,
  held: HeldSnapshot | null,
): AppSnapshot | null {
  const base: DecisionRowDto[] | null =
    update.base !== null && held !== null && update.base === held.tag
      ? held.snapshot.decisions
      : null;
  if (update.base !== null && base === null) return null;
  const written = update.snapshot.decisions;
  const runs = update.rows;
  if (runs.length % 2 !== 0) return null;
  // Each run is one slice of the list it names, and the slices are joined at once: at a hundred
  // thousand rows, joining a row at a time would take a good part of a re-read's time.
  const pieces: DecisionRowDto[][] = [];
  let next = 0;
  for (let i = 0; i < runs.length; i += 2) {
    const from = runs[i];
    const count = runs[i + 1];
    if (!Number.isInteger(from) || !Number.isInteger(count) || count <= 0) return null;
    if (from < 0) {
      if (next + count > written.length) return null;
      pieces.push(written.slice(next, next + count));
      next += count;
    } else {
      if (base === null || from + count > base.length) return null;
      pieces.push(base.slice(from, from + count));
    }
  }
  if (next !== written.length) return null;
  const rows = pieces.length === 1 ? pieces[0] : ([] as DecisionRowDto[]).concat(...pieces);
  // Every held row in its place: the held list itself, so that what is derived from the rows
  // (the inbox, its badge, the counts) is not made again after an action that changed no mail.
  const same =
    base !== null &&
    rows.length === base.length &&
    written.length === 0 &&
    (runs.length === 0 || (runs.length === 2 && runs[0] === 0));
  // What is derived from the held rows is carried over to the kept ones (rowSubsets.ts).
  if (!same && base !== null) noteMadeFrom(rows, base, runs);
  return { ...update.snapshot, decisions: same ? base : rows };
}

// The tag of the answer each snapshot the page holds was put together from. Keyed by the
// snapshot itself, so that a snapshot set any other way has no tag and the next read is whole.
const heldTags = new WeakMap<AppSnapshot, string>();

/** How a read takes the rows an answer leaves for pieces (SnapshotUpdate.rest). */
export interface RowPieces {
  /** The rows of the answer `tag` from `from` on, a piece at a time. */
  readRows: (tag: string, from: number) => Promise<SnapshotRows>;
  /** Given the snapshot of the rows in view as soon as they are in, before the rest. */
  shown: (snapshot: AppSnapshot) => void;
}

/**
 * The rest of an answer's rows, piece by piece after the rows it wrote: the whole snapshot, or
 * null when a piece does not fit the answer (another tag, another place, no rows).
 */
async function withPieces(
  update: SnapshotUpdate,
  snapshot: AppSnapshot,
  pieces: RowPieces,
): Promise<AppSnapshot | null> {
  pieces.shown(snapshot);
  const shown = snapshot.decisions;
  const rows = shown.slice();
  const total = rows.length + update.rest;
  while (rows.length < total) {
    const piece = await pieces.readRows(update.tag, rows.length);
    if (piece.tag !== update.tag || piece.from !== rows.length || piece.rows.length === 0) {
      return null;
    }
    if (rows.length + piece.rows.length > total) return null;
    for (const row of piece.rows) rows.push(row);
  }
  // The rows in view were shown, and what was derived from them is carried over.
  const came = rows.length - shown.length;
  if (shown.length > 0)
    noteMadeFrom(rows, shown, came > 0 ? [0, shown.length, -1, came] : [0, shown.length]);
  return { ...snapshot, decisions: rows };
}

/**
 * Reads the snapshot again for a page holding `held` (null: none): the answer named against
 * the tag `held` came with, put together with its rows; once more without a tag when that
 * answer does not fit. An answer that leaves rows for later (a first read of much mail) is shown
 * with the rows in view through `pieces`, then completed piece by piece; the snapshot handed back
 * is whole, and only that one is tagged, so that the next read names rows the page holds. A
 * failed read throws as the command does.
 */
export async function rereadSnapshot(
  held: AppSnapshot | null,
  read: (since: string | null) => Promise<SnapshotUpdate>,
  pieces?: RowPieces,
): Promise<AppSnapshot> {
  const tag = held === null ? undefined : heldTags.get(held);
  const holding = held !== null && tag !== undefined ? { tag, snapshot: held } : null;
  let update = await read(holding?.tag ?? null);
  let snapshot = assembleSnapshot(update, holding);
  if (snapshot === null) {
    update = await read(null);
    snapshot = assembleSnapshot(update, null);
    if (snapshot === null) throw new Error(INCOMPLETE);
  }
  if (update.rest > 0) {
    if (!pieces) throw new Error(INCOMPLETE);
    let whole = await withPieces(update, snapshot, pieces).catch(() => null);
    if (whole === null) {
      // The answer's rows are gone (or did not fit): once more from the start.
      update = await read(null);
      const first = assembleSnapshot(update, null);
      if (first === null) throw new Error(INCOMPLETE);
      whole = update.rest > 0 ? await withPieces(update, first, pieces) : first;
      if (whole === null) throw new Error(INCOMPLETE);
    }
    snapshot = whole;
  }
  if (update.tag !== '') heldTags.set(snapshot, update.tag);
  return snapshot;
}

const INCOMPLETE = '快照应答的行不完整';

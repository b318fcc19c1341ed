// The snapshot as the page reads it again (`cmd_snapshot_update`): the native side names the
// mail rows the page already holds by their position in the answer it came in, and writes out
// only the others. At tens of thousands of mails the rows are nearly all of the snapshot, and
// after most actions nearly all of them are as they were. The rows are records the page never
// changes, so a row kept from the held snapshot is the same object in the new one.

import type { AppSnapshot, DecisionRowDto, SnapshotUpdate } from '@/api/types';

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
  const rows: DecisionRowDto[] = [];
  let next = 0;
  for (let i = 0; i < runs.length; i += 2) {
    const from = runs[i];
    const count = runs[i + 1];
    if (!Number.isInteger(from) || !Number.isInteger(count) || count <= 0) return null;
    if (from < 0) {
      if (next + count > written.length) return null;
      for (let k = 0; k < count; ++k) rows.push(written[next++]);
    } else {
      if (base === null || from + count > base.length) return null;
      for (let k = 0; k < count; ++k) rows.push(base[from + k]);
    }
  }
  if (next !== written.length) return null;
  // Every held row in its place: the held list itself, so that what is derived from the rows
  // (the inbox, its badge, the counts) is not made again after an action that changed no mail.
  const same =
    base !== null &&
    rows.length === base.length &&
    written.length === 0 &&
    (runs.length === 0 || (runs.length === 2 && runs[0] === 0));
  return { ...update.snapshot, decisions: same ? base : rows };
}

// The tag of the answer each snapshot the page holds was put together from. Keyed by the
// snapshot itself, so that a snapshot set any other way has no tag and the next read is whole.
const heldTags = new WeakMap<AppSnapshot, string>();

/**
 * Reads the snapshot again for a page holding `held` (null: none): the answer named against
 * the tag `held` came with, put together with its rows; once more without a tag when that
 * answer does not fit. A failed read throws as the command does.
 */
export async function rereadSnapshot(
  held: AppSnapshot | null,
  read: (since: string | null) => Promise<SnapshotUpdate>,
): Promise<AppSnapshot> {
  const tag = held === null ? undefined : heldTags.get(held);
  const holding = held !== null && tag !== undefined ? { tag, snapshot: held } : null;
  let update = await read(holding?.tag ?? null);
  let snapshot = assembleSnapshot(update, holding);
  if (snapshot === null) {
    update = await read(null);
    snapshot = assembleSnapshot(update, null);
    if (snapshot === null) throw new Error('快照应答的行不完整');
  }
  if (update.tag !== '') heldTags.set(snapshot, update.tag);
  return snapshot;
}

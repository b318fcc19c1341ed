// Subsets of the snapshot's mail rows (the inbox, each mailbox's part of it, the mail waiting for
// the AI, a search's hits) kept across re-reads at the cost of what changed. At a hundred
// thousand mails a pass over every row costs tens of milliseconds, most of it in reaching row
// objects scattered over the heap, while a re-read after an action mostly hands back the rows
// it had: a re-read names the rows it keeps by their place in the list before, as the same
// objects (snapshotRows.ts), and notes that here (`noteMadeFrom`). A subset of the new list is then
// the old subset's part of each kept run, moved to the run's new place, and the test of the rows
// that came new; only those rows are read.
//
// What keeps this sound: a subset is a pure function of the rows, and a row is a record the page
// never changes. Whatever changes a row's fields (a rule, a decision, a setting the back end
// re-triages by) makes it a new object, tested again. What a test reads beside the row (a
// search's words) belongs to the subset itself: other words are another `RowSubset`, whose
// first list is tested whole. A list of unknown origin is tested whole.

import { nextTask, whenIdle } from './tasks';

/** A list made from a list before it, by runs as a snapshot update names them. */
interface Origin {
  base: readonly object[];
  /**
   * Pairs (from, count) in the list's order: `count` rows of `base` from its place `from`, or
   * with `from` < 0, `count` rows that came new.
   */
  runs: readonly number[];
}

const origins = new WeakMap<readonly object[], Origin>();

/**
 * Notes that `list` is made of runs of `base` and new rows: pairs (from, count) in the list's
 * order, `from` < 0 for rows that came new. Only the last step is kept: a list's own origin is
 * forgotten once a newer list is made from it, so that a held list keeps at most the one before.
 */
export function noteMadeFrom<T extends object>(
  list: readonly T[],
  base: readonly T[],
  runs: readonly number[],
): void {
  if (list === base) return;
  origins.delete(base);
  origins.set(list, { base, runs });
}

/**
 * One part of a list: the places of its rows in the list, ascending. Its rows are gathered from
 * the list when first asked for: a count, and the carrying over to the next list, need only the
 * places.
 */
class Part<T extends object> {
  private gathered: readonly T[] | null;
  // The rows of the part it was carried over from, and how, until its own rows are gathered:
  // their array is then noted as made from those, for a subset of the part in turn.
  private origin: { rows: readonly T[]; runs: number[] } | null;

  constructor(
    private readonly list: readonly T[],
    readonly at: Int32Array,
    origin: { rows: readonly T[]; runs: number[] } | null,
    gathered: readonly T[] | null,
  ) {
    this.origin = origin;
    this.gathered = gathered;
  }

  get size(): number {
    return this.at.length;
  }

  /** The rows, if they were asked for: an array a subset of the part may be kept for. */
  get rowsIfGathered(): readonly T[] | null {
    return this.gathered;
  }

  /** The rows, in the list's order; the same array each time. */
  rows(): readonly T[] {
    if (this.gathered === null) {
      const rows = new Array<T>(this.at.length);
      for (let k = 0; k < rows.length; ++k) rows[k] = this.list[this.at[k]];
      if (this.origin) noteMadeFrom(rows, this.origin.rows, this.origin.runs);
      this.gathered = rows;
    }
    this.origin = null;
    return this.gathered;
  }
}

// A part put together run by run: runs of the part before, moved to their new places, and the
// places of rows that came new.
class PartBuilder<T extends object> {
  private readonly pieces: Array<{ at: ArrayLike<number>; from: number; shift: number }> = [];
  private fresh: number[] | null = null;
  private length = 0;

  /** The rows `lo` to `hi` of the part before, each `shift` places on in the new list. */
  takeRun(before: Part<T>, lo: number, hi: number, shift: number): void {
    if (hi <= lo) return;
    this.fresh = null;
    this.pieces.push({ at: before.at.subarray(lo, hi), from: lo, shift });
    this.length += hi - lo;
  }

  /** The row at `place` in the new list, which came new. */
  takeNew(place: number): void {
    if (!this.fresh) {
      this.fresh = [];
      this.pieces.push({ at: this.fresh, from: -1, shift: 0 });
    }
    this.fresh.push(place);
    this.length += 1;
  }

  /**
   * The part of `list`. When it holds the rows of `before` in their order (only their places
   * moved), it has the rows array of `before` itself, so that nothing derived from them need
   * change.
   */
  build(list: readonly T[], before: Part<T> | undefined): Part<T> {
    const at = new Int32Array(this.length);
    const runs: number[] = [];
    let same = before !== undefined && this.length === before.size;
    let offset = 0;
    for (const piece of this.pieces) {
      const n = piece.at.length;
      if (piece.shift === 0 && piece.at instanceof Int32Array) at.set(piece.at, offset);
      else for (let k = 0; k < n; ++k) at[offset + k] = piece.at[k] + piece.shift;
      if (piece.from !== offset) same = false;
      runs.push(piece.from, n);
      offset += n;
    }
    const rowsBefore = before?.rowsIfGathered ?? null;
    if (same) return new Part(list, at, null, rowsBefore);
    return new Part(list, at, rowsBefore ? { rows: rowsBefore, runs } : null, null);
  }
}

/** The first index of `at` (ascending) whose value is not below `place`. */
function lowerBound(at: Int32Array, place: number): number {
  let lo = 0;
  let hi = at.length;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (at[mid] < place) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Past this many runs per row of the list, testing every row costs less than finding each run's
// rows in each part before.
const RUNS_PER_ROW = 1 / 32;

const NONE: readonly never[] = Object.freeze([]);
const EMPTY_PLACES = new Int32Array(0);

/**
 * The rows of a list by the key `key` gives each (null: in no part), each part in the list's
 * order, kept per list and carried over to a list made from one before it (`noteMadeFrom`).
 */
export class RowGroups<T extends object> {
  private readonly kept = new WeakMap<readonly T[], Map<string, Part<T>>>();

  constructor(private readonly key: (row: T) => string | null) {}

  /** The part of `list` under `key`, in the list's order; the same array each time. */
  part(list: readonly T[], key: string): readonly T[] {
    return this.parts(list).get(key)?.rows() ?? NONE;
  }

  /** How many rows of `list` each key has; a key no row has is absent. */
  sizes(list: readonly T[]): Map<string, number> {
    const sizes = new Map<string, number>();
    for (const [k, part] of this.parts(list)) sizes.set(k, part.size);
    return sizes;
  }

  /**
   * The part of `list` under `key` when it is kept or carried over without testing a row of the
   * list before; null when every row would be tested.
   */
  partIfKnown(list: readonly T[], key: string): readonly T[] | null {
    const parts = this.known(list);
    return parts === null ? null : (parts.get(key)?.rows() ?? NONE);
  }

  /** The places in `list` of the rows under `key`, ascending, when they are kept; else null. */
  placesIfKept(list: readonly T[], key: string): Int32Array | null {
    const parts = this.kept.get(list);
    return parts === undefined ? null : (parts.get(key)?.at ?? EMPTY_PLACES);
  }

  /**
   * Keeps for `list` the parts a caller found, by key: the places of their rows in the list,
   * ascending. The rows of a part are then what `key` gives them, as if each row were tested.
   */
  adopt(list: readonly T[], places: ReadonlyMap<string, Int32Array>): void {
    const parts = new Map<string, Part<T>>();
    for (const [k, at] of places) if (at.length > 0) parts.set(k, new Part(list, at, null, null));
    this.kept.set(list, parts);
  }

  private parts(list: readonly T[]): Map<string, Part<T>> {
    let parts = this.known(list);
    if (!parts) {
      parts = this.tested(list);
      this.kept.set(list, parts);
    }
    return parts;
  }

  // The kept parts, or those carried over and kept from then on; null if neither.
  private known(list: readonly T[]): Map<string, Part<T>> | null {
    let parts = this.kept.get(list) ?? null;
    if (!parts) {
      parts = this.carried(list);
      if (parts) this.kept.set(list, parts);
    }
    return parts;
  }

  // Every row tested.
  private tested(list: readonly T[]): Map<string, Part<T>> {
    const builders = new Map<string, PartBuilder<T>>();
    this.testInto(list, 0, list.length, builders);
    const parts = new Map<string, Part<T>>();
    for (const [k, b] of builders) parts.set(k, b.build(list, undefined));
    return parts;
  }

  private testInto(
    list: readonly T[],
    from: number,
    to: number,
    builders: Map<string, PartBuilder<T>>,
  ): void {
    for (let i = from; i < to; ++i) {
      const k = this.key(list[i]);
      if (k === null) continue;
      let b = builders.get(k);
      if (!b) builders.set(k, (b = new PartBuilder<T>()));
      b.takeNew(i);
    }
  }

  // From the parts of the list it was made from, when they are kept; null otherwise.
  private carried(list: readonly T[]): Map<string, Part<T>> | null {
    const origin = origins.get(list) as (Origin & { base: readonly T[] }) | undefined;
    if (!origin) return null;
    const before = this.kept.get(origin.base);
    if (!before) return null;
    const runs = origin.runs;
    if ((runs.length / 2) * Math.max(1, before.size) > list.length * RUNS_PER_ROW + 8) return null;
    const builders = new Map<string, PartBuilder<T>>();
    for (const k of before.keys()) builders.set(k, new PartBuilder<T>());
    let place = 0;
    for (let i = 0; i + 1 < runs.length; i += 2) {
      const from = runs[i];
      const count = runs[i + 1];
      if (place + count > list.length) return null;
      if (from < 0) {
        this.testInto(list, place, place + count, builders);
      } else {
        if (from + count > origin.base.length) return null;
        for (const [k, part] of before) {
          const lo = lowerBound(part.at, from);
          const hi = lowerBound(part.at, from + count);
          builders.get(k)!.takeRun(part, lo, hi, place - from);
        }
      }
      place += count;
    }
    if (place !== list.length) return null;
    const parts = new Map<string, Part<T>>();
    for (const [k, b] of builders) {
      const part = b.build(list, before.get(k));
      if (part.size > 0) parts.set(k, part);
    }
    return parts;
  }
}

/**
 * The rows of a list that pass `test`, in the list's order: the same array for the same list,
 * and for a list made from one before it whose kept rows took the same part.
 */
export class RowSubset<T extends object> {
  private readonly groups: RowGroups<T>;

  constructor(test: (row: T) => boolean) {
    this.groups = new RowGroups<T>((row) => (test(row) ? '' : null));
  }

  of(list: readonly T[]): readonly T[] {
    return this.groups.part(list, '');
  }

  /** How many rows of `list` pass, without making their list. */
  size(list: readonly T[]): number {
    return this.groups.sizes(list).get('') ?? 0;
  }

  /** The rows that pass if they are kept or carried over (see RowGroups.partIfKnown); else null. */
  ofIfKnown(list: readonly T[]): readonly T[] | null {
    return this.groups.partIfKnown(list, '');
  }

  /** The places in `list` of the rows that pass, ascending, when they are kept; else null. */
  placesIfKept(list: readonly T[]): Int32Array | null {
    return this.groups.placesIfKept(list, '');
  }

  /** Keeps the places in `list` (ascending) of the rows that pass, as a caller found them; the rows. */
  adopt(list: readonly T[], places: Int32Array): readonly T[] {
    this.groups.adopt(list, new Map([['', places]]));
    return this.of(list);
  }
}

// How long a slice of a search's preparing runs before it lets the page go on.
const PREPARE_SLICE_MS = 4;

// Hits of a query before that are at most this part of the list are tested one by one; more are
// searched again over the blocks.
const FEW_OF_THE_LIST = 16;

// How many queries a search keeps the hits of: the words typed last, so that a key taken back
// finds the hits it had.
const RECENT_QUERIES = 16;

/** Whether two lists hold the same rows in the same order. */
function sameRows<T>(a: readonly T[], b: readonly T[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// The rows of a list's texts joined into one string, a block at a time, with the place of each
// row's text in its block: a search then runs over a block's string, which costs far less than a
// search of every row's own text when many rows are tested.
interface Joined {
  blocks: string[];
  starts: Int32Array;
}

// The rows of a joined block, and what stands between two rows' texts. A query holding the
// separator is never searched over the blocks.
const JOINED_ROWS = 2048;
const SEPARATOR = '\0';

/** The hits of `query` among the rows of `joined`: their places, ascending. */
function searchJoined(joined: Joined, count: number, query: string): number[] {
  const hits: number[] = [];
  const { blocks, starts } = joined;
  for (let b = 0; b < blocks.length; ++b) {
    const text = blocks[b];
    const end = Math.min((b + 1) * JOINED_ROWS, count);
    let row = b * JOINED_ROWS;
    for (let at = text.indexOf(query); at >= 0;) {
      // The row whose text holds the place: the last whose start is not after it.
      let hi = end;
      while (row + 1 < hi) {
        const mid = (row + hi) >>> 1;
        if (starts[mid] <= at) row = mid;
        else hi = mid;
      }
      hits.push(row);
      if (++row >= end) break;
      at = text.indexOf(query, starts[row]);
    }
  }
  return hits;
}

/**
 * The rows of a list whose text holds a query, for a query that changes key by key over tens of
 * thousands of rows. Each row's text (`textOf`: in lower case, as queries come) is made once
 * while the row lives, and a list's texts are gathered, and joined in blocks, once; a query that
 * holds one before it tests only that one's hits when they are few; the hits of the last queries
 * are kept and carried over to a list a re-read made, as a RowSubset's are; and a query whose
 * hits are the rows handed out last gives that same array, so nothing derived from it is made
 * again.
 */
export class TextSearch<T extends object> {
  private readonly texts = new WeakMap<T, string>();
  private readonly listTexts = new WeakMap<readonly T[], string[]>();
  private readonly joined = new WeakMap<readonly T[], Joined>();
  // Most recent first.
  private recent: Array<{ query: string; subset: RowSubset<T> }> = [];
  private last: { list: readonly T[]; rows: readonly T[] } | null = null;
  private preparing: object | null = null;

  constructor(private readonly textOf: (row: T) => string) {}

  /** The row's text, made at the first call for it. */
  text(row: T): string {
    let text = this.texts.get(row);
    if (text === undefined) this.texts.set(row, (text = this.textOf(row)));
    return text;
  }

  /** The rows of `list` whose text holds `query` (in lower case), in the list's order. */
  of(list: readonly T[], query: string): readonly T[] {
    const subset = this.subset(query);
    let rows = subset.ofIfKnown(list);
    if (rows === null) rows = subset.adopt(list, this.find(list, query));
    // Every row a hit: the list itself, as a list without the search is.
    if (rows.length === list.length) return list;
    if (this.last !== null && this.last.list === list && sameRows(this.last.rows, rows)) {
      return this.last.rows;
    }
    this.last = { list, rows };
    return rows;
  }

  /**
   * Makes the texts of the list's rows, and their blocks, in idle time, a few milliseconds at a
   * time, so that the first key typed finds them made; a key typed before finds the texts made
   * then, and searches without the blocks. A call for another list stops the one before. The
   * promise is settled once the blocks are made or the making stopped.
   */
  prepare(list: readonly T[]): Promise<void> {
    if (this.joined.has(list)) return Promise.resolve();
    const turn = (this.preparing = {});
    let ended = () => {};
    const end = new Promise<void>((resolve) => (ended = resolve));
    const texts = this.listTexts.get(list) ?? new Array<string>(list.length);
    let i = this.listTexts.has(list) ? list.length : 0;
    const blocks: string[] = [];
    const starts = new Int32Array(list.length);
    const slice = () => {
      if (this.preparing !== turn || this.joined.has(list)) return ended();
      const until = performance.now() + PREPARE_SLICE_MS;
      while (i < list.length) {
        texts[i] = this.text(list[i]);
        ++i;
        if ((i & 255) === 0 && performance.now() > until) break;
      }
      if (i === list.length && !this.listTexts.has(list)) this.listTexts.set(list, texts);
      while (i === list.length && blocks.length * JOINED_ROWS < list.length) {
        const from = blocks.length * JOINED_ROWS;
        const to = Math.min(from + JOINED_ROWS, list.length);
        let at = 0;
        for (let r = from; r < to; ++r) {
          starts[r] = at;
          at += texts[r].length + SEPARATOR.length;
        }
        blocks.push(texts.slice(from, to).join(SEPARATOR));
        if (performance.now() > until) break;
      }
      if (blocks.length * JOINED_ROWS >= list.length) {
        this.joined.set(list, { blocks, starts });
        ended();
      } else {
        // Once begun, it goes on as soon as the page lets it: an idle callback may come only
        // every 50 ms.
        nextTask(slice);
      }
    };
    whenIdle(slice);
    return end;
  }

  // The subset of the query, made the most recent.
  private subset(query: string): RowSubset<T> {
    const at = this.recent.findIndex((r) => r.query === query);
    const entry =
      at >= 0
        ? this.recent.splice(at, 1)[0]
        : { query, subset: new RowSubset<T>((row) => this.text(row).includes(query)) };
    this.recent.unshift(entry);
    if (this.recent.length > RECENT_QUERIES) this.recent.length = RECENT_QUERIES;
    return entry.subset;
  }

  // The places of the hits in `list`. Among the fewest hits kept of a query that the query holds
  // (each of its hits holds that one too) when they are few; else over the blocks, or every row's
  // text where the blocks are not made.
  private find(list: readonly T[], query: string): Int32Array {
    let within: Int32Array | null = null;
    for (const { query: other, subset } of this.recent) {
      if (other === query || !query.includes(other)) continue;
      const places = subset.placesIfKept(list);
      if (places !== null && (within === null || places.length < within.length)) within = places;
    }
    const joined = this.joined.get(list);
    const few = within !== null && within.length * FEW_OF_THE_LIST <= list.length;
    if (joined && !few && !query.includes(SEPARATOR)) {
      return Int32Array.from(searchJoined(joined, list.length, query));
    }
    const texts = this.textsOf(list);
    const hits: number[] = [];
    if (within !== null) {
      for (let k = 0; k < within.length; ++k) {
        if (texts[within[k]].includes(query)) hits.push(within[k]);
      }
    } else {
      for (let i = 0; i < texts.length; ++i) if (texts[i].includes(query)) hits.push(i);
    }
    return Int32Array.from(hits);
  }

  private textsOf(list: readonly T[]): string[] {
    let texts = this.listTexts.get(list);
    if (texts === undefined) {
      texts = new Array<string>(list.length);
      for (let i = 0; i < list.length; ++i) texts[i] = this.text(list[i]);
      this.listTexts.set(list, texts);
    }
    return texts;
  }
}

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

  private parts(list: readonly T[]): Map<string, Part<T>> {
    let parts = this.kept.get(list);
    if (!parts) {
      parts = this.carried(list) ?? this.tested(list);
      this.kept.set(list, parts);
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
}

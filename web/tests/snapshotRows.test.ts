import { describe, expect, it, vi } from 'vitest';
import type { AppSnapshot, DecisionRowDto, SnapshotRows, SnapshotUpdate } from '@/api/types';
import { assembleSnapshot, rereadSnapshot, type HeldSnapshot } from '@/stores/snapshotRows';

const row = (id: string) => ({ id, subject: `subject ${id}` }) as unknown as DecisionRowDto;
const snapshot = (decisions: DecisionRowDto[], version = '1') =>
  ({ decisions, version }) as unknown as AppSnapshot;
const answer = (
  base: string | null,
  rows: number[],
  written: DecisionRowDto[],
  version = '2',
  rest = 0,
): SnapshotUpdate => ({ base, tag: 't2', rows, rest, snapshot: snapshot(written, version) });

describe('assembleSnapshot', () => {
  const a = row('a');
  const b = row('b');
  const c = row('c');
  const held: HeldSnapshot = { tag: 't1', snapshot: snapshot([a, b, c]) };

  it('keeps the held rows it names, as the same objects, among the rows written out', () => {
    const fresh = row('new');
    const changed = row('b');
    const got = assembleSnapshot(answer('t1', [-1, 1, 0, 1, -1, 1, 2, 1], [fresh, changed]), held);
    expect(got?.decisions).toEqual([fresh, a, changed, c]);
    expect(got?.decisions[1]).toBe(a);
    expect(got?.decisions[3]).toBe(c);
    // Everything else is the answer's.
    expect(got?.version).toBe('2');
  });

  it('keeps the held list itself when every held row is named in its place', () => {
    expect(assembleSnapshot(answer('t1', [0, 3], []), held)?.decisions).toBe(
      held.snapshot.decisions,
    );
    // One row moved, one changed or one gone is a list of its own.
    for (const update of [
      answer('t1', [1, 2, 0, 1], []),
      answer('t1', [0, 2, -1, 1], [row('c')]),
      answer('t1', [0, 2], []),
    ]) {
      expect(assembleSnapshot(update, held)?.decisions).not.toBe(held.snapshot.decisions);
    }
  });

  it('takes an answer without a base whole, whatever is held', () => {
    for (const h of [null, held]) {
      expect(assembleSnapshot(answer(null, [-1, 2], [a, b]), h)?.decisions).toEqual([a, b]);
      expect(assembleSnapshot(answer(null, [], []), h)?.decisions).toEqual([]);
    }
  });

  it.each([
    ['another base', answer('t0', [0, 3], []), held],
    ['a base while nothing is held', answer('t1', [0, 1], []), null],
    ['positions past the held rows', answer('t1', [1, 3], []), held],
    ['more written rows named than sent', answer('t1', [-1, 2], [a]), held],
    ['written rows never placed', answer('t1', [0, 3], [a]), held],
    ['an odd list of runs', answer('t1', [0], []), held],
    ['an empty run', answer('t1', [0, 0], []), held],
    ['a base position without a base', answer(null, [0, 1], []), held],
  ])('refuses %s', (_name, update, h) => {
    expect(assembleSnapshot(update, h)).toBeNull();
  });
});

describe('rereadSnapshot', () => {
  const a = row('a');
  const b = row('b');
  const tagged = (tag: string, base: string | null, rows: number[], written: DecisionRowDto[]) => ({
    ...answer(base, rows, written),
    tag,
  });

  it('names the tag of the answer the held snapshot came from, and keeps its rows', async () => {
    const read = vi
      .fn<(since: string | null) => Promise<SnapshotUpdate>>()
      .mockResolvedValueOnce(tagged('t1', null, [-1, 2], [a, b]))
      .mockResolvedValueOnce(tagged('t2', 't1', [1, 1, 0, 1], []));
    const first = await rereadSnapshot(null, read);
    const second = await rereadSnapshot(first, read);
    expect(read.mock.calls).toEqual([[null], ['t1']]);
    expect(second.decisions).toEqual([b, a]);
    expect(second.decisions[0]).toBe(first.decisions[1]);
  });

  it('reads whole for a snapshot it did not put together, and again when an answer misfits', async () => {
    const read = vi
      .fn<(since: string | null) => Promise<SnapshotUpdate>>()
      .mockResolvedValueOnce(tagged('t1', null, [-1, 1], [a]))
      // Names rows of an answer the page does not hold.
      .mockResolvedValueOnce(tagged('t2', 't0', [0, 1], []))
      .mockResolvedValueOnce(tagged('t3', null, [-1, 1], [b]));
    const first = await rereadSnapshot(snapshot([a]), read);
    const second = await rereadSnapshot(first, read);
    expect(read.mock.calls).toEqual([[null], ['t1'], [null]]);
    expect(second.decisions).toEqual([b]);
  });

  it('throws when even the whole answer does not fit, and when the read fails', async () => {
    const broken = vi.fn(async () => tagged('t1', null, [-1, 2], [a]));
    await expect(rereadSnapshot(null, broken)).rejects.toThrow();
    const failing = vi.fn(async () => {
      throw new Error('core: storage error');
    });
    await expect(rereadSnapshot(null, failing)).rejects.toThrow('core: storage error');
  });
});

describe('rereadSnapshot of an answer that leaves rows for pieces', () => {
  const rows = Array.from({ length: 7 }, (_, i) => row(`r${i}`));
  const first = (tag: string): SnapshotUpdate => ({
    ...answer(null, [-1, 2], rows.slice(0, 2), '2', 5),
    tag,
  });
  const pieceOf = (tag: string, from: number, size = 2) => ({
    tag,
    from,
    rows: rows.slice(from, from + size),
  });

  it('shows the rows in view first, then takes the rest piece by piece and tags the whole', async () => {
    const shown: string[][] = [];
    const readRows = vi.fn(async (tag: string, from: number) => pieceOf(tag, from));
    const read = vi
      .fn<(since: string | null) => Promise<SnapshotUpdate>>()
      .mockResolvedValueOnce(first('t1'))
      .mockResolvedValueOnce({ ...answer('t1', [0, 7], []), tag: 't2' });
    const pieces = {
      readRows,
      shown: (s: AppSnapshot) => shown.push(s.decisions.map((r) => r.id)),
    };
    const whole = await rereadSnapshot(null, read, pieces);
    expect(shown).toEqual([['r0', 'r1']]);
    expect(readRows.mock.calls).toEqual([
      ['t1', 2],
      ['t1', 4],
      ['t1', 6],
    ]);
    expect(whole.decisions).toEqual(rows);
    // Only the whole snapshot is tagged: the next read names it.
    const again = await rereadSnapshot(whole, read, pieces);
    expect(read.mock.calls).toEqual([[null], ['t1']]);
    expect(again.decisions).toBe(whole.decisions);
  });

  it('starts again from the first answer when a piece is gone or does not fit', async () => {
    for (const misfit of [
      () => Promise.reject(new Error('快照的邮件行已不在，请重新读取快照')),
      async () => pieceOf('t9', 2),
      async () => pieceOf('t1', 3),
      async () => ({ tag: 't1', from: 2, rows: [] }),
    ]) {
      const readRows = vi
        .fn<(tag: string, from: number) => Promise<SnapshotRows>>()
        .mockImplementationOnce(misfit)
        .mockImplementation(async (tag, from) => pieceOf(tag, from));
      const read = vi
        .fn<(since: string | null) => Promise<SnapshotUpdate>>()
        .mockResolvedValueOnce(first('t1'))
        .mockResolvedValueOnce(first('t3'));
      const whole = await rereadSnapshot(null, read, { readRows, shown: () => {} });
      expect(whole.decisions).toEqual(rows);
      expect(read.mock.calls).toEqual([[null], [null]]);
      expect(readRows.mock.calls.at(-1)).toEqual(['t3', 6]);
    }
  });
});

import { describe, expect, it } from 'vitest';
import type { AppSnapshot, DecisionRowDto, SnapshotUpdate } from '@/api/types';
import { assembleSnapshot, type HeldSnapshot } from '@/stores/snapshotRows';

const row = (id: string) => ({ id, subject: `subject ${id}` }) as unknown as DecisionRowDto;
const snapshot = (decisions: DecisionRowDto[], version = '1') =>
  ({ decisions, version }) as unknown as AppSnapshot;
const answer = (
  base: string | null,
  rows: number[],
  written: DecisionRowDto[],
  version = '2',
): SnapshotUpdate => ({ base, tag: 't2', rows, snapshot: snapshot(written, version) });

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

// The seeded snapshot written by the native side must have the keys, in order, that the
// front end's record types describe; the small builders here are written to those types.

import { existsSync, readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import type { AppSnapshot } from '@/api/types';
import { emptySnapshot, mailbox, row } from './fixtures/snapshot';

const SEEDED = resolve(process.cwd(), '../testing/fixtures/seeded_snapshot.json');

/** Key paths of two values where both are objects, compared in order; lists by their first element. */
function keyMismatches(actual: unknown, expected: unknown, path = '$'): string[] {
  if (Array.isArray(actual) && Array.isArray(expected)) {
    return actual.length && expected.length
      ? keyMismatches(actual[0], expected[0], `${path}[0]`)
      : [];
  }
  if (!actual || !expected || typeof actual !== 'object' || typeof expected !== 'object') return [];
  const a = Object.keys(actual);
  const e = Object.keys(expected);
  if (a.join() !== e.join()) return [`${path}: ${a.join(',')} ≠ ${e.join(',')}`];
  return e.flatMap((k) =>
    keyMismatches(
      (actual as Record<string, unknown>)[k],
      (expected as Record<string, unknown>)[k],
      `${path}.${k}`,
    ),
  );
}

describe.skipIf(!existsSync(SEEDED))('the seeded snapshot fixture', () => {
  const seeded = JSON.parse(readFileSync(SEEDED, 'utf8')) as AppSnapshot;

  it('has the keys of the record types, in order', () => {
    const expected = {
      ...emptySnapshot(),
      mailboxAccounts: [mailbox('mbx', 'a@b.c')],
      decisions: [row('evt')],
    };
    expect(keyMismatches(seeded, expected)).toEqual([]);
  });
});

import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { bareFileName } from '@/utils/fileName';

// The back end's save dialog is pre-filled by the same table of cases.
const cases = JSON.parse(
  readFileSync(resolve(__dirname, '../../desktop/tests/fixtures/bare_file_names.json'), 'utf8'),
) as Array<{ given: string; bare: string }>;

describe('the name of a saved attachment', () => {
  it.each(cases.map((c) => [c.given, c.bare]))('%j is saved as %j', (given, bare) =>
    expect(bareFileName(given)).toBe(bare),
  );
});

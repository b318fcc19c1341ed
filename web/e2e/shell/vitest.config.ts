import { defineConfig } from 'vitest/config';
import { availableParallelism } from 'node:os';
import { fileURLToPath, URL } from 'node:url';
import LongestFirst from './sequencer';

// Browser tests of the real binary in its web shell (run through run.mjs, which skips them when
// the binary or the browser is missing and ends every child the tests leave behind).
export default defineConfig({
  test: {
    root: fileURLToPath(new URL('../..', import.meta.url)),
    environment: 'node',
    include: ['e2e/shell/**/*.shell.ts'],
    // Generous: the sanitizer build of the app is slow to start and to sync on a busy machine.
    testTimeout: 120_000,
    hookTimeout: 180_000,
    // Each file starts its own app, peers, session bus and keyring in folders and on ports of its
    // own, and spends most of its time waiting on them: files run side by side, two at a time
    // even on two cores.
    maxWorkers: Math.max(2, Math.min(4, availableParallelism())),
    sequence: { sequencer: LongestFirst },
  },
});

import { defineConfig } from 'vitest/config';
import { fileURLToPath, URL } from 'node:url';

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
    fileParallelism: false,
  },
});

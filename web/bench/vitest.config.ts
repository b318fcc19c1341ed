import { defineConfig } from 'vitest/config';
import { fileURLToPath, URL } from 'node:url';

// The page bench (npm run bench:page): the real binary on generated stores, in headless
// Chromium. Not a test: nothing else runs it.
export default defineConfig({
  test: {
    root: fileURLToPath(new URL('..', import.meta.url)),
    environment: 'node',
    include: ['bench/page_bench.ts'],
    testTimeout: 3_600_000,
    hookTimeout: 600_000,
    fileParallelism: false,
    // The figures are printed as the bench goes.
    silent: false,
  },
});

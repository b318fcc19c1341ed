import { defineConfig } from 'vitest/config';
import vue from '@vitejs/plugin-vue';
import { availableParallelism } from 'node:os';
import { fileURLToPath, URL } from 'node:url';

process.env.TZ = 'Asia/Shanghai';

// Browser tests: Debian's chromium, driven by playwright-core, against the built page.
export default defineConfig({
  plugins: [vue()],
  resolve: {
    alias: {
      '@': fileURLToPath(new URL('../src', import.meta.url)),
      '@tandrel/ui': fileURLToPath(new URL('../src/ui/index.ts', import.meta.url)),
    },
  },
  test: {
    root: fileURLToPath(new URL('..', import.meta.url)),
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    testTimeout: 30_000,
    hookTimeout: 60_000,
    // The page is built once for all files (e2e/buildPage.ts); each file then serves it on a port
    // of its own to a Chromium of its own, so files run side by side. Much of a file's time is
    // spent waiting on its browser: two at a time pay on two cores as well.
    globalSetup: ['e2e/buildPage.ts'],
    maxWorkers: Math.max(2, Math.min(4, availableParallelism())),
  },
});

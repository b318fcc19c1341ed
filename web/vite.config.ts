import { defineConfig } from 'vite';
import vue from '@vitejs/plugin-vue';
import { fileURLToPath, URL } from 'node:url';

// Tests format local times; one fixed zone keeps them reproducible on any machine.
process.env.TZ = 'Asia/Shanghai';

export default defineConfig({
  // The built files are served by the app's own server from "/" (web shell) and from a
  // custom scheme in the native web view, so every asset URL stays relative to the page.
  base: './',
  plugins: [vue()],
  resolve: {
    alias: {
      '@': fileURLToPath(new URL('./src', import.meta.url)),
      '@tandrel/ui': fileURLToPath(new URL('./src/ui/index.ts', import.meta.url)),
    },
  },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    emptyOutDir: true,
    target: 'es2022',
    // Keep every asset as a file of its own: the embedded asset table serves exact keys.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    sourcemap: true,
    rollupOptions: {
      output: {
        // The shell channel stays a module of its own, under its own export names, although the
        // page loads it first: the browser tests of the real binary import it by its URL to
        // reach the page's own channel.
        manualChunks: (id) => (id.endsWith('/src/api/shell/core.ts') ? 'core' : undefined),
        minifyInternalExports: false,
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.ts'],
    setupFiles: ['tests/setup.ts'],
  },
});

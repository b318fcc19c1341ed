// Builds the page once for the run, before any browser test file starts. The files then serve
// that one build side by side: a build of each file's own would empty the folder that another
// file is serving at the time. A page handed in built (TANDREL_E2E_DIST) is served as it is.
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { build } from 'vite';
import { hasChromium, PREBUILT_DIST } from './harness';

export default async function setup(): Promise<void> {
  if (!hasChromium) return;
  if (PREBUILT_DIST) {
    if (!existsSync(join(PREBUILT_DIST, 'index.html'))) {
      throw new Error(
        `TANDREL_E2E_DIST names no built page: ${PREBUILT_DIST}/index.html is missing`,
      );
    }
    return;
  }
  await build({
    configFile: new URL('../vite.config.ts', import.meta.url).pathname,
    logLevel: 'warn',
  });
}

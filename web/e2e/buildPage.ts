// Builds the page once for the run, before any browser test file starts. The files then serve
// that one build side by side: a build of each file's own would empty the folder that another
// file is serving at the time.
import { build } from 'vite';
import { hasChromium } from './harness';

export default async function setup(): Promise<void> {
  if (!hasChromium) return;
  await build({
    configFile: new URL('../vite.config.ts', import.meta.url).pathname,
    logLevel: 'warn',
  });
}

// Serves the built page on 127.0.0.1 with the content security policy of the app's own
// server, and opens it in Debian's chromium.

import { createServer, type Server } from 'node:http';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import type { AddressInfo } from 'node:net';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { installMockShell, type MockShellOptions } from '../tests/mockShell';

export const CHROMIUM = '/usr/bin/chromium';
export const hasChromium = existsSync(CHROMIUM);

const WEB_ROOT = resolve(__dirname, '..');
// TANDREL_E2E_DIST names a page built already from this tree (`make test` hands in the dev build's,
// built from the same sources with the same configuration); otherwise e2e/buildPage.ts builds one.
export const PREBUILT_DIST = process.env.TANDREL_E2E_DIST
  ? resolve(process.env.TANDREL_E2E_DIST)
  : null;
export const DIST = PREBUILT_DIST ?? join(WEB_ROOT, 'dist');
export const SCREENSHOTS = resolve(WEB_ROOT, '../build/screenshots');

// The policy the app serves, read from its one definition so that the two cannot drift.
export const CSP = appContentSecurityPolicy();

function appContentSecurityPolicy(): string {
  const header = readFileSync(resolve(WEB_ROOT, '../desktop/context/app_context.h'), 'utf8');
  const found = header.match(/kAppContentSecurityPolicy\s*=((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/);
  if (!found)
    throw new Error('kAppContentSecurityPolicy not found in desktop/context/app_context.h');
  return [...found[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((part) => part[1]).join('');
}

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.map': 'application/json',
};

export async function serveDist(): Promise<{ url: string; close: () => Promise<void> }> {
  const server: Server = createServer((req, res) => {
    const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
    const file = normalize(join(DIST, path === '/' ? 'index.html' : path));
    if (!file.startsWith(DIST) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream',
      'Content-Security-Policy': CSP,
    });
    res.end(readFileSync(file));
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}/`,
    close: () => new Promise((r) => server.close(() => r())),
  };
}

// The flags of Debian's chromium that work here.
const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Debian's chromium with the flags that work here, and `extraArgs` after them. */
export function launch(extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({ executablePath: CHROMIUM, args: [...CHROMIUM_ARGS, ...extraArgs] });
}

/**
 * Debian's chromium on a profile kept in `userDataDir` (its history, sessions and storage stay
 * there once it is closed), as a user's browser keeps one.
 */
export function launchPersistent(userDataDir: string): Promise<BrowserContext> {
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM,
    args: CHROMIUM_ARGS,
  });
}

/**
 * Chromium's arguments that send every look-up of a name under `domain` to the loopback
 * listener on `port`, refuse every other name (so nothing is asked of the network's resolver)
 * and write the network log to `netLog`, where each name the browser tried to reach appears.
 */
export function watchedNetworkArgs(domain: string, port: number, netLog: string): string[] {
  return [
    `--host-resolver-rules=MAP *.${domain} 127.0.0.1:${port}, MAP * ~NOTFOUND, EXCLUDE 127.0.0.1`,
    `--log-net-log=${netLog}`,
    '--net-log-capture-mode=Everything',
  ];
}

export interface PageSetup {
  /** Installs the stand-in shell bridge with these results; none leaves the page outside a shell. */
  shell?: MockShellOptions;
  /** Local storage entries written before the page's scripts run. */
  storage?: Record<string, string>;
}

// The cloud's state of a build with the feature but no cloud set up. The page asks it at every
// start; a test that says nothing of the cloud gets this rather than a null, which the real shell
// never answers and the cloud card would show as a failed sign-in with a script error for detail.
const CLOUD_NOT_SET_UP = {
  featureCompiled: true,
  enabled: false,
  baseUrl: '',
  accountUrl: '',
  deviceId: '',
};

export async function openPage(
  browser: Browser,
  url: string,
  setup: PageSetup = {},
): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1320, height: 840 } });
  const problems: string[] = [];
  page.on('pageerror', (err) => problems.push(String(err)));
  page.on('console', (msg) => {
    if (msg.text().includes('Content Security Policy')) problems.push(msg.text());
  });
  (page as Page & { problems: string[] }).problems = problems;
  if (setup.storage) {
    await page.addInitScript((entries: Record<string, string>) => {
      for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    }, setup.storage);
  }
  if (setup.shell) {
    const shell = {
      ...setup.shell,
      results: { cmd_cloud_status: CLOUD_NOT_SET_UP, ...setup.shell.results },
    };
    await page.addInitScript(`(${installMockShell.toString()})(window, ${JSON.stringify(shell)});`);
  }
  await page.goto(url);
  return page;
}

export function problemsOf(page: Page): string[] {
  return (page as Page & { problems?: string[] }).problems ?? [];
}

export async function screenshot(page: Page, name: string): Promise<void> {
  mkdirSync(SCREENSHOTS, { recursive: true });
  await page.screenshot({ path: join(SCREENSHOTS, name) });
}

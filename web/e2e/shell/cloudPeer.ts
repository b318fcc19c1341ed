// The cloud for browser tests of the real binary: testing/cloud_peer (the scripted account
// platform and the stateful sync service) and a stand-in for the system browser. The app opens
// addresses with `xdg-open` from its PATH; the stand-in put first on that PATH notes each address
// and plays the user at the account platform's sign-in page: once the test approves (or denies)
// it, it calls the app's loopback callback named in the address, as the platform's redirect
// would.

import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { TESTING_DIR } from './harness';

export const CLOUD_PEER_BIN = join(TESTING_DIR, 'cloud_peer');

export interface CloudPeer {
  accountUrl: string;
  syncUrl: string;
  /** The variables that point the app at this cloud and at the browser stand-in. */
  env: NodeJS.ProcessEnv;
  /** The addresses the app asked the system browser to open, in order. */
  opened: () => string[];
  /** Lets the stand-in finish the latest sign-in: approved with a code, or denied. */
  answer: (verdict: 'approve' | 'deny') => void;
  stop: () => Promise<void>;
}

// Run by the stand-in with the address as its argument.
const BROWSER_SCRIPT = `
import { appendFileSync, existsSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
const dir = process.argv[2];
const address = process.argv[3];
appendFileSync(join(dir, 'opened.txt'), address + '\\n');
const url = new URL(address);
const back = url.searchParams.get('redirect_uri');
const state = url.searchParams.get('state') ?? '';
if (!back || !back.startsWith('http://127.0.0.1:')) process.exit(0);
const verdict = join(dir, 'verdict-' + state.replace(/[^A-Za-z0-9_-]/g, ''));
for (let i = 0; i < 600 && !existsSync(verdict); i++) await new Promise((r) => setTimeout(r, 100));
if (!existsSync(verdict)) process.exit(1);
const answer = readFileSync(verdict, 'utf8').trim();
rmSync(verdict);
const query = answer === 'deny'
  ? 'error=access_denied&state=' + encodeURIComponent(state)
  : 'code=e2e-code&state=' + encodeURIComponent(state);
for (let i = 0; i < 50; i++) {
  try {
    await fetch(back + '?' + query);
    process.exit(0);
  } catch {
    await new Promise((r) => setTimeout(r, 100));
  }
}
process.exit(1);
`;

export async function startCloudPeer(): Promise<CloudPeer> {
  const dir = mkdtempSync(join(tmpdir(), 'tandrel-cloud-e2e-'));
  writeFileSync(join(dir, 'browser.mjs'), BROWSER_SCRIPT);
  const opener = join(dir, 'xdg-open');
  writeFileSync(
    opener,
    `#!/bin/sh\nexec '${process.execPath}' '${join(dir, 'browser.mjs')}' '${dir}' "$1"\n`,
  );
  chmodSync(opener, 0o755);

  const proc: ChildProcess = spawn(CLOUD_PEER_BIN, [], {
    detached: true,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const note = process.env.TANDREL_E2E_CHILDREN
    ? join(process.env.TANDREL_E2E_CHILDREN, `${proc.pid}`)
    : null;
  if (note) writeFileSync(note, 'cloud_peer\n');
  const exited = new Promise<void>((r) => proc.on('exit', () => r()));
  let stderr = '';
  proc.stderr?.on('data', (c: Buffer) => (stderr = (stderr + c.toString()).slice(-8192)));
  const first = await new Promise<string>((resolveLine, reject) => {
    let out = '';
    proc.stdout?.on('data', (c: Buffer) => {
      out += c.toString();
      const end = out.indexOf('\n');
      if (end >= 0) resolveLine(out.slice(0, end));
    });
    proc.on('exit', (code) => reject(new Error(`cloud_peer ended (${code}): ${stderr}`)));
  });
  const { accountUrl, syncUrl } = JSON.parse(first) as { accountUrl: string; syncUrl: string };
  const openedFile = join(dir, 'opened.txt');
  return {
    accountUrl,
    syncUrl,
    env: {
      TANDREL_OSTIVANE_ACCOUNT_URL: accountUrl,
      TANDREL_OSTIVANE_TANDREL_URL: syncUrl,
      PATH: `${dir}:${process.env.PATH ?? '/usr/bin:/bin'}`,
    },
    opened: () =>
      existsSync(openedFile)
        ? readFileSync(openedFile, 'utf8')
            .split('\n')
            .filter((l) => l !== '')
        : [],
    answer: (verdict) => {
      const latest = readFileSync(openedFile, 'utf8').trim().split('\n').at(-1) ?? '';
      const state = new URL(latest).searchParams.get('state') ?? '';
      writeFileSync(join(dir, `verdict-${state.replace(/[^A-Za-z0-9_-]/g, '')}`), verdict);
    },
    stop: async () => {
      proc.stdin?.end();
      try {
        if (proc.pid) process.kill(-proc.pid, 'SIGTERM');
      } catch {
        // Gone already.
      }
      await exited;
      if (note) rmSync(note, { force: true });
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

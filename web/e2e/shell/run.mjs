// Runs the browser tests of the real binary in its web shell (npm run e2e:shell).
//
// Exits 77 (SKIPPED) without running anything when a program the tests need is missing: the
// tandrel binary (TANDREL_BIN, default ../build/dev/desktop/tandrel), the peers built beside it
// (TANDREL_TESTING_DIR, default <binary>/../../testing), /usr/bin/chromium, Dovecot, or the
// session bus and keyring programs. Otherwise it exits with the test run's status.
//
// The tests note each child's process group in a folder of this run; whatever is still noted
// when the run ends (a crashed worker, an interrupted run) is ended here: SIGTERM, then SIGKILL.

import { spawn } from 'node:child_process';
import { accessSync, constants, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const SKIPPED = 77;
const web = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const bin = resolve(web, process.env.TANDREL_BIN ?? '../build/dev/desktop/tandrel');
const testing = resolve(
  web,
  process.env.TANDREL_TESTING_DIR ?? join(dirname(bin), '..', 'testing'),
);

const executable = (path) => {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
};
const onPath = (name) =>
  (process.env.PATH ?? '').split(delimiter).some((d) => d && executable(join(d, name)));

const needs = [
  [executable(bin), `the tandrel binary (${bin})`],
  [executable(join(testing, 'dovecot_peer')), `dovecot_peer (${testing})`],
  [executable(join(testing, 'openai_server')), `openai_server (${testing})`],
  [executable(join(testing, 'cloud_peer')), `cloud_peer (${testing})`],
  [executable('/usr/bin/chromium'), 'chromium (/usr/bin/chromium)'],
  [executable('/usr/sbin/dovecot'), 'dovecot (/usr/sbin/dovecot)'],
  [onPath('dbus-run-session'), 'dbus-run-session'],
  [onPath('gnome-keyring-daemon'), 'gnome-keyring-daemon'],
];
const absent = needs.filter(([present]) => !present).map(([, what]) => what);
if (absent.length > 0) {
  console.log(`e2e:shell SKIPPED: missing ${absent.join(', ')}`);
  process.exit(SKIPPED);
}

const children = mkdtempSync(join(tmpdir(), 'tandrel-shell-e2e-children-'));
const vitest = spawn(
  process.execPath,
  [
    join(web, 'node_modules/vitest/vitest.mjs'),
    'run',
    '--config',
    'e2e/shell/vitest.config.ts',
    ...process.argv.slice(2),
  ],
  {
    cwd: web,
    stdio: 'inherit',
    env: {
      ...process.env,
      TANDREL_BIN: bin,
      TANDREL_TESTING_DIR: testing,
      TANDREL_E2E_CHILDREN: children,
    },
  },
);
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) {
  process.on(signal, () => vitest.kill(signal));
}

const alive = (pgid) => {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
};

async function endLeftovers() {
  const groups = readdirSync(children)
    .map(Number)
    .filter((pgid) => Number.isInteger(pgid) && pgid > 1);
  for (const pgid of groups) {
    if (!alive(pgid)) continue;
    console.error(`e2e:shell: ending a child the tests left running (process group ${pgid})`);
    try {
      process.kill(-pgid, 'SIGTERM');
    } catch {}
    const deadline = Date.now() + 15_000;
    while (alive(pgid) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
    try {
      process.kill(-pgid, 'SIGKILL');
    } catch {}
  }
  rmSync(children, { recursive: true, force: true });
}

vitest.on('exit', async (code, signal) => {
  await endLeftovers();
  process.exit(code ?? (signal ? 1 : 0));
});

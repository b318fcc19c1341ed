// The page at scale: the real binary in its web shell on generated stores of 1,000, 10,000 and
// 50,000 mails (bench/page_bench_store writes each data directory), opened in headless Chromium.
// For each size, min and median of 3: the time from a click on a mailbox's sync button (an
// action that fails at once on a closed loopback port, then re-reads the snapshot) to the frame
// that paints the inbox again, beside a bare `cmd_snapshot` call on a socket of the same page in
// the same run; the answer's size and the binary's peak resident memory (VmHWM) over the run.
//
// A bench, not a test: `npm run bench:page` (or `make page-bench`). Chromium is driven over its
// DevTools pipe with no domain enabled but the target's own, so that no WebSocket frame is
// copied out to the driver (a driver's network instrumentation does, and doubles such figures);
// the times are taken in the page with performance.now and requestAnimationFrame.

import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import type { Readable, Writable } from 'node:stream';
import { it } from 'vitest';
import { CHROMIUM } from '../e2e/harness';
import { TANDREL_BIN, freePort, startApp, type AppRun } from '../e2e/shell/harness';

const SIZES = (process.env.PAGE_BENCH_SIZES ?? '1000,10000,50000').split(',').map(Number);
const REPEATS = 3;
const STORE_BIN = resolve(TANDREL_BIN, '../../bench/page_bench_store');

// ------------------------------------------------------------------ a DevTools pipe client

class DevTools {
  private next = 1;
  private readonly waiting = new Map<number, (m: Record<string, unknown>) => void>();
  private buffer = Buffer.alloc(0);

  constructor(readonly proc: ChildProcess) {
    const input = proc.stdio[4] as Readable;
    input.on('data', (chunk: Buffer) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      for (let end = this.buffer.indexOf(0); end >= 0; end = this.buffer.indexOf(0)) {
        const message = JSON.parse(this.buffer.subarray(0, end).toString('utf8'));
        this.buffer = this.buffer.subarray(end + 1);
        const done = this.waiting.get(message.id);
        if (done) {
          this.waiting.delete(message.id);
          done(message);
        }
      }
    });
  }

  async send(method: string, params: unknown = {}, sessionId?: string): Promise<any> {
    const id = this.next++;
    const answer = new Promise<Record<string, unknown>>((r) => this.waiting.set(id, r));
    (this.proc.stdio[3] as Writable).write(
      `${JSON.stringify({ id, method, params, sessionId })}\0`,
    );
    const message = await answer;
    if (message.error) throw new Error(`${method}: ${JSON.stringify(message.error)}`);
    return message.result;
  }
}

async function openChromium(profile: string): Promise<DevTools> {
  const proc = spawn(
    CHROMIUM,
    [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--window-size=1320,840',
      `--user-data-dir=${profile}`,
      '--remote-debugging-pipe',
      'about:blank',
    ],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
  );
  return new DevTools(proc);
}

/** A page of its own in the browser, and a way to run a script in it. */
async function newPage(devtools: DevTools, url: string) {
  const { targetId } = await devtools.send('Target.createTarget', { url });
  const { sessionId } = await devtools.send('Target.attachToTarget', { targetId, flatten: true });
  const evaluate = async <T>(expression: string): Promise<T> => {
    const r = await devtools.send(
      'Runtime.evaluate',
      { expression, awaitPromise: true, returnByValue: true },
      sessionId,
    );
    if (r.exceptionDetails) throw new Error(`in the page: ${JSON.stringify(r.exceptionDetails)}`);
    return r.result.value as T;
  };
  // A page in front, so that it paints and its animation frames run.
  await devtools.send('Page.bringToFront', {}, sessionId);
  return { evaluate, close: () => devtools.send('Target.closeTarget', { targetId }) };
}

// ------------------------------------------------------------------ in the page

// Waits (polling each frame) until the expression is true; the page's own time it took.
const waitFor = (condition: string, timeoutMs = 300_000) => `new Promise((done, fail) => {
  const start = performance.now();
  const tick = () => {
    if (${condition}) return done(performance.now() - start);
    if (performance.now() - start > ${timeoutMs}) return fail(new Error('timed out: ${condition.replaceAll("'", '')}'));
    setTimeout(tick, 10);
  };
  tick();
})`;

// Clicks the first mailbox's sync button and resolves, in the frame after the one whose DOM
// shows the button free again (the action's snapshot re-read is in), to the milliseconds since
// the click and the commands the page sent meanwhile.
const CLICK_ACTION = `new Promise((done, fail) => {
  const button = document.querySelectorAll('.inbox-mailbox-card .mailbox-card-actions button')[1];
  if (!button) return fail(new Error('no mailbox sync button'));
  const sent = (window.__benchSent = []);
  let busy = false;
  const observer = new MutationObserver(() => {
    if (button.disabled) busy = true;
    else if (busy) {
      observer.disconnect();
      requestAnimationFrame(() => done({ ms: performance.now() - start, sent }));
    }
  });
  observer.observe(button, { attributes: true, attributeFilter: ['disabled'] });
  const start = performance.now();
  button.click();
})`;

// Counts the commands the page sends (the outgoing frames are small; the answers are not
// touched), so that the bench can tell the action did re-read the snapshot.
const COUNT_SENT = `(() => {
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    try { const cmd = JSON.parse(data).cmd; if (cmd && window.__benchSent) window.__benchSent.push(cmd); } catch {}
    return send.call(this, data);
  };
})()`;

// One cmd_snapshot on a socket of its own: the milliseconds from the send to the parsed answer
// and the answer's size in bytes.
const bareSnapshot = (token: string) => `(async () => {
  const socket = new WebSocket('ws://' + location.host + '/ipc');
  await new Promise((r, f) => { socket.onopen = r; socket.onerror = () => f(new Error('socket')); });
  socket.send(JSON.stringify({ token: ${JSON.stringify(token)} }));
  const answer = new Promise((r) => {
    socket.onmessage = (ev) => { if (typeof ev.data === 'string' && ev.data.includes('"id":1')) r(ev.data); };
  });
  const start = performance.now();
  socket.send(JSON.stringify({ id: 1, cmd: 'cmd_snapshot', args: {} }));
  const text = await answer;
  const frame = JSON.parse(text);
  const ms = performance.now() - start;
  socket.close();
  if (!frame.ok) throw new Error('cmd_snapshot failed: ' + text.slice(0, 300));
  return { ms, bytes: new TextEncoder().encode(text).length };
})()`;

// ------------------------------------------------------------------ the binary's memory

function tandrelPid(dataDir: string): number | null {
  for (const entry of readdirSync('/proc')) {
    const pid = Number(entry);
    if (!Number.isInteger(pid)) continue;
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (cmd[0] === TANDREL_BIN && cmd.includes(dataDir)) return pid;
    } catch {
      // Ended meanwhile, or not ours.
    }
  }
  return null;
}

function peakMiB(pid: number): number {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const kib = Number(status.match(/^VmHWM:\s+(\d+) kB$/m)?.[1] ?? NaN);
  return kib / 1024;
}

// ------------------------------------------------------------------ the figures

const progress = (text: string) => process.stderr.write(`page bench: ${text}\n`);

const sorted = (xs: number[]) => [...xs].sort((a, b) => a - b);
const minMedian = (xs: number[]) => {
  const s = sorted(xs);
  return `min ${s[0].toFixed(1)} / median ${s[Math.floor(s.length / 2)].toFixed(1)}`;
};

async function benchOne(size: number, profile: string): Promise<string[]> {
  const imapPort = await freePort();
  let run: AppRun | null = null;
  const devtools = await openChromium(profile);
  try {
    run = await startApp({
      modelFromEnv: false,
      seedDataDir: (dataDir) => {
        const made = spawnSync(STORE_BIN, [dataDir, `${size}`, `${imapPort}`], {
          encoding: 'utf8',
        });
        if (made.status !== 0) throw new Error(`page_bench_store: ${made.stderr}`);
      },
    });
    progress(`${size}: the app runs on its store`);
    const pid = tandrelPid(run.dataDir);
    if (pid === null) throw new Error('the tandrel process was not found');
    const page = await newPage(devtools, run.url);
    // The first scripts may meet the blank document the page replaces.
    for (let tries = 0; ; ++tries) {
      try {
        await page.evaluate(waitFor(`document.querySelector('.nav-item') !== null`));
        break;
      } catch (err) {
        if (tries > 20) throw err;
        await new Promise((r) => setTimeout(r, 500));
      }
    }
    progress(`${size}: the page is up`);
    await page.evaluate(COUNT_SENT);
    // The inbox, asked for until it shows: the frame picks its first screen when the first
    // snapshot is in.
    const toInbox = `[...document.querySelectorAll('.nav-item')].find((e) => e.textContent.includes('收件箱'))?.click()`;
    await page
      .evaluate(waitFor(`document.querySelector('.decision-row') !== null || (${toInbox}, false)`))
      .catch(async (err) => {
        const shown = await page.evaluate<string>(`document.body.innerText.slice(0, 600)`);
        throw new Error(`${err}; the page shows:\n${shown}`);
      });
    // Since the page began to load.
    const openMs = await page.evaluate<number>('performance.now()');

    progress(`${size}: the inbox shows`);
    const action: number[] = [];
    const bare: number[] = [];
    let bytes = 0;
    for (let i = 0; i < REPEATS; ++i) {
      const clicked = await page.evaluate<{ ms: number; sent: string[] }>(CLICK_ACTION);
      if (!clicked.sent.includes('cmd_snapshot')) {
        throw new Error(`the action re-read no snapshot: ${clicked.sent.join(', ')}`);
      }
      action.push(clicked.ms);
      const b = await page.evaluate<{ ms: number; bytes: number }>(bareSnapshot(run.token));
      bare.push(b.ms);
      bytes = b.bytes;
    }
    const rows = await page.evaluate<number>(`document.querySelectorAll('.decision-row').length`);
    const peak = peakMiB(pid);
    await page.close();
    const ratio = sorted(action)[1] / sorted(bare)[1];
    return [
      `${size} mails (inbox shows ${rows} rows; first inbox after ${openMs.toFixed(0)} ms)`,
      `  click to repainted inbox  ${minMedian(action)} ms`,
      `  bare cmd_snapshot         ${minMedian(bare)} ms   (median ratio ${ratio.toFixed(2)})`,
      `  answer ${(bytes / (1024 * 1024)).toFixed(2)} MiB   binary peak ${peak.toFixed(0)} MiB`,
    ];
  } finally {
    devtools.proc.kill('SIGTERM');
    await run?.stop();
  }
}

it('page bench', { timeout: 3_600_000 }, async () => {
  const lines: string[] = [`page bench: ${TANDREL_BIN}, min / median of ${REPEATS}`];
  for (const size of SIZES) {
    const profile = mkdtempSync(join(tmpdir(), 'tandrel-page-bench-chromium-'));
    try {
      lines.push(...(await benchOne(size, profile)));
    } finally {
      rmSync(profile, { recursive: true, force: true });
    }
    console.log(lines.join('\n'));
  }
});

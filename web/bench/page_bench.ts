// The page at scale: the real binary in its web shell on generated stores of 1,000, 10,000,
// 50,000 and 100,000 mails (bench/page_bench_store writes each data directory), opened in headless
// Chromium. For each size, min and median of 3, once the page's start-up work is over: the time
// from a click on a mailbox's sync button
// (an action that fails at once on a closed loopback port, then re-reads the snapshot) to the
// frame that paints the inbox again, and the commands the click sent (its round trips), beside a
// bare `cmd_snapshot` and a bare re-read (`cmd_snapshot_update` naming the answer before it) on a
// socket of the same page in the same run; the time to the first inbox, the answers' sizes, and
// the binary's peak memory over the run: its resident high-water mark (VmHWM, file mappings such
// as SQLite's mapped pages included) and the highest anonymous resident memory (RssAnon) of
// /proc/<pid>/status sampled every 20 ms. Ends with the table of every size and whether each goal
// was met.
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
import {
  OPEN_WITH_TICKET,
  TANDREL_BIN,
  freePort,
  startApp,
  ticketOf,
  type AppRun,
} from '../e2e/shell/harness';

const SIZES = (process.env.PAGE_BENCH_SIZES ?? '1000,10000,50000,100000').split(',').map(Number);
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
  return {
    evaluate,
    // A full collection of the page's heap, without enabling the domain.
    collectGarbage: () => devtools.send('HeapProfiler.collectGarbage', {}, sessionId),
    close: () => devtools.send('Target.closeTarget', { targetId }),
  };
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

// Clicks the first mailbox's sync button once it is free and resolves, in the frame after the one whose DOM
// shows the button free again (the action's snapshot re-read is in), to the milliseconds since
// the click and the commands the page sent meanwhile.
const CLICK_ACTION = `new Promise(async (done, fail) => {
  const button = document.querySelectorAll('.inbox-mailbox-card .mailbox-card-actions button')[1];
  if (!button) return fail(new Error('no mailbox sync button'));
  // A sync the app began itself (or the last click's) holds the button; a click on it then
  // would do nothing.
  while (button.disabled) await new Promise((r) => setTimeout(r, 20));
  const sent = (window.__benchSent = []);
  let busy = false;
  const observer = new MutationObserver(() => {
    if (button.disabled) busy = true;
    else if (busy) {
      observer.disconnect();
      clearTimeout(timer);
      requestAnimationFrame(() => done({ ms: performance.now() - start, sent }));
    }
  });
  observer.observe(button, { attributes: true, attributeFilter: ['disabled'] });
  const start = performance.now();
  // A click whose button never comes free is a fault of the page; say what it shows.
  const timer = setTimeout(() => {
    observer.disconnect();
    fail(new Error('the sync button stayed busy for two minutes; sent: ' + sent.join(', ') +
      '; the page shows: ' + document.body.innerText.slice(0, 600)));
  }, 120000);
  button.click();
})`;

// Asks for the inbox until a row shows and resolves, in the frame after the one whose DOM first
// holds a row, to the milliseconds since the page began to load.
const FIRST_INBOX = `new Promise((done, fail) => {
  const toInbox = () =>
    [...document.querySelectorAll('.nav-item')].find((e) => e.textContent.includes('收件箱'))?.click();
  let shown = false;
  const check = () => {
    if (shown || document.querySelector('.decision-row') === null) return;
    shown = true;
    observer.disconnect();
    clearInterval(asking);
    clearTimeout(timer);
    requestAnimationFrame(() => done(performance.now()));
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { subtree: true, childList: true });
  const asking = setInterval(() => shown || toInbox(), 10);
  const timer = setTimeout(() => {
    observer.disconnect();
    clearInterval(asking);
    fail(new Error('no inbox row in five minutes'));
  }, 300000);
  toInbox();
  check();
})`;

// Resolves once the page has sent no command for 750 ms (at most 20 s): the app's own start-up
// work (the first sync, which fails at once on the closed port, and its re-read) is then over,
// and the commands a click window counts are the click's own.
const SETTLED = `new Promise(async (done) => {
  const sent = (window.__benchSent = []);
  const start = performance.now();
  let seen = -1;
  while (seen !== sent.length && performance.now() - start < 20000) {
    seen = sent.length;
    await new Promise((r) => setTimeout(r, 750));
  }
  window.__benchSent = null;
  done(sent.length);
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

// On a socket of its own: one cmd_snapshot, then a re-read with no tag and one naming that
// answer; for the first and the last (none when the binary has no re-read), the milliseconds
// from the send to the parsed answer and the answer's size in bytes.
const bareSnapshot = (ticket: string, turn: number) => `(async () => {
  const socket = new WebSocket('ws://' + location.host + '/ipc');
  // Large answers come as binary messages of the frame's UTF-8 text.
  socket.binaryType = 'arraybuffer';
  const decoder = new TextDecoder();
  await new Promise((r, f) => { socket.onopen = r; socket.onerror = () => f(new Error('socket')); });
  await (${OPEN_WITH_TICKET})(socket, ${JSON.stringify(ticket)});
  let id = 0;
  const call = async (cmd, args) => {
    const mine = ++id;
    const answer = new Promise((r) => {
      socket.onmessage = (ev) => {
        const text = typeof ev.data === 'string' ? ev.data : decoder.decode(ev.data);
        if (text.startsWith('{"id":' + mine + ',')) r(text);
      };
    });
    const start = performance.now();
    socket.send(JSON.stringify({ id: mine, cmd, args }));
    const text = await answer;
    const frame = JSON.parse(text);
    const ms = performance.now() - start;
    if (!frame.ok) throw new Error(cmd + ' failed: ' + text.slice(0, 300));
    return { ms, bytes: new TextEncoder().encode(text).length, result: frame.result };
  };
  const whole = await call('cmd_snapshot', {});
  // A mail the AI may take again (allowed, not important): processing it with the AI off (the
  // local triage) changes that one mail.
  const normal = whole.result.decisions.filter((row) => row.verdict === 'low' && !row.aiError)[
    ${turn}
  ];
  // The whole snapshot's rows are this script's, not the page's: they go before the re-reads
  // are timed, so that collecting hundreds of MiB the page never holds does not land in them.
  whole.result = null;
  // A binary from before the re-read (the baseline of a before/after run) has none.
  let again = { ms: NaN, bytes: NaN };
  let changed = { ms: NaN, bytes: NaN };
  let failed = null;
  try {
    const first = await call('cmd_snapshot_update', { since: null });
    // The rows a first read leaves for pieces, as the page reads them before it names the tag.
    const total = (first.result.rows ?? []).reduce((n, v, i) => (i % 2 ? n + v : n), 0) +
      (first.result.rest ?? 0);
    for (let from = total - (first.result.rest ?? 0); from < total; ) {
      const piece = await call('cmd_snapshot_rows', { tag: first.result.tag, from });
      if (piece.result.rows.length === 0) throw new Error('an empty piece');
      from += piece.result.rows.length;
    }
    again = await call('cmd_snapshot_update', { since: first.result.tag });
    if (normal) {
      // With the AI off, the processing fails and counts the failure on that one mail.
      await call('cmd_process_event_with_ai', { id: normal.id }).catch(() => {});
      changed = await call('cmd_snapshot_update', { since: again.result.tag });
    }
  } catch (err) {
    // A binary without the re-read fails here; say what failed.
    failed = String(err).slice(0, 300);
  }
  socket.close();
  return {
    failed,
    ms: whole.ms,
    bytes: whole.bytes,
    rereadMs: again.ms,
    rereadBytes: again.bytes,
    changedMs: changed.ms,
    changedBytes: changed.bytes,
  };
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

/** A "Key:   n kB" line of /proc/<pid>/status in MiB; NaN when the process is gone. */
function statusMiB(pid: number, key: string): number {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    const kib = Number(status.match(new RegExp(`^${key}:\\s+(\\d+) kB$`, 'm'))?.[1] ?? NaN);
    return kib / 1024;
  } catch {
    return NaN;
  }
}

/**
 * The highest RssAnon of the process while it runs: the kernel keeps no high-water mark of the
 * anonymous memory alone (VmHWM counts mapped file pages too), so it is sampled.
 */
function sampleAnonPeak(pid: number): { stop: () => number } {
  let peak = 0;
  const sample = () => {
    const now = statusMiB(pid, 'RssAnon');
    if (now > peak) peak = now;
  };
  sample();
  const timer = setInterval(sample, 20);
  return {
    stop: () => {
      clearInterval(timer);
      sample();
      return peak;
    },
  };
}

// ------------------------------------------------------------------ the figures

const progress = (text: string) => process.stderr.write(`page bench: ${text}\n`);

const sorted = (xs: number[]) => [...xs].sort((a, b) => a - b);
const median = (xs: number[]) => sorted(xs)[Math.floor(xs.length / 2)];
const minMedian = (xs: number[]) =>
  xs.some(Number.isNaN) ? '—' : `${sorted(xs)[0].toFixed(0)} / ${median(xs).toFixed(0)} ms`;
const mib = (bytes: number) =>
  Number.isNaN(bytes) ? '—' : `${(bytes / (1024 * 1024)).toFixed(2)} MiB`;

interface SizeFigures {
  size: number;
  rows: number;
  openMs: number;
  clickMs: number[];
  // The commands each click sent.
  clickSent: string[][];
  bareMs: number[];
  bareBytes: number;
  rereadMs: number[];
  rereadBytes: number;
  // The re-read after a command that changed one mail.
  changedMs: number[];
  changedBytes: number;
  hwmMiB: number;
  anonPeakMiB: number;
}

async function benchOne(size: number, profile: string): Promise<SizeFigures> {
  const imapPort = await freePort();
  let run: AppRun | null = null;
  let anon: { stop: () => number } | null = null;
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
    anon = sampleAnonPeak(pid);
    const page = await newPage(devtools, await run.address());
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
    // snapshot is in. Its time is the frame after the one whose DOM first holds a row, since
    // the page began to load, as a click's is: the page is busy taking the rest of the rows
    // then, and a poll, or a second script, would wait behind those pieces.
    const openMs = await page.evaluate<number>(FIRST_INBOX).catch(async (err) => {
      const shown = await page.evaluate<string>(`document.body.innerText.slice(0, 600)`);
      throw new Error(`${err}; the page shows:\n${shown}`);
    });

    progress(`${size}: the inbox shows`);
    const figures: SizeFigures = {
      size,
      rows: 0,
      openMs,
      clickMs: [],
      clickSent: [],
      bareMs: [],
      bareBytes: 0,
      rereadMs: [],
      rereadBytes: 0,
      changedMs: [],
      changedBytes: 0,
      hwmMiB: NaN,
      anonPeakMiB: NaN,
    };
    await page.evaluate(SETTLED);
    for (let i = 0; i < REPEATS; ++i) {
      const clicked = await page.evaluate<{ ms: number; sent: string[] }>(CLICK_ACTION);
      if (!clicked.sent.some((cmd) => cmd.startsWith('cmd_snapshot'))) {
        throw new Error(`the action re-read no snapshot: ${clicked.sent.join(', ')}`);
      }
      figures.clickMs.push(clicked.ms);
      figures.clickSent.push(clicked.sent);
      const b = await page.evaluate<{
        ms: number;
        bytes: number;
        rereadMs: number | null;
        rereadBytes: number | null;
        changedMs: number | null;
        changedBytes: number | null;
        failed: string | null;
      }>(bareSnapshot(ticketOf(await run.address()), i));
      if (b.failed) progress(`${size}: the re-reads beside the page: ${b.failed}`);
      // The bare reads parse whole snapshots the page never holds (90 MiB of text at 100,000
      // mails); left to the collector, that garbage is collected during the next click and
      // counted in it, though no user's page ever made it.
      await page.collectGarbage();
      figures.bareMs.push(b.ms);
      figures.bareBytes = b.bytes;
      // NaN crosses the DevTools pipe as null.
      figures.rereadMs.push(b.rereadMs ?? NaN);
      figures.rereadBytes = b.rereadBytes ?? NaN;
      figures.changedMs.push(b.changedMs ?? NaN);
      figures.changedBytes = b.changedBytes ?? NaN;
    }
    figures.rows = await page.evaluate<number>(`document.querySelectorAll('.decision-row').length`);
    figures.hwmMiB = statusMiB(pid, 'VmHWM');
    figures.anonPeakMiB = anon.stop();
    anon = null;
    await page.close();
    return figures;
  } finally {
    anon?.stop();
    devtools.proc.kill('SIGTERM');
    await run?.stop();
  }
}

function report(figures: SizeFigures): string[] {
  const ratio = median(figures.clickMs) / median(figures.bareMs);
  return [
    `${figures.size} mails (inbox shows ${figures.rows} rows; first inbox after ${figures.openMs.toFixed(0)} ms)`,
    `  click to repainted inbox  ${minMedian(figures.clickMs)}   (median ratio ${ratio.toFixed(2)} to a bare cmd_snapshot)`,
    `  commands of a click       ${figures.clickSent.map((s) => s.join(' + ')).join(' | ')}`,
    `  bare cmd_snapshot         ${minMedian(figures.bareMs)}   answer ${mib(figures.bareBytes)}`,
    `  bare re-read              ${minMedian(figures.rereadMs)}   answer ${mib(figures.rereadBytes)}`,
    `  re-read, one mail changed ${minMedian(figures.changedMs)}   answer ${mib(figures.changedBytes)}`,
    `  binary peak               VmHWM ${figures.hwmMiB.toFixed(0)} MiB   RssAnon ${figures.anonPeakMiB.toFixed(0)} MiB`,
  ];
}

// The table, one row per size.
function table(all: SizeFigures[]): string[] {
  const lines = [
    '| mails | click → repainted inbox | re-read, one mail changed | bare `cmd_snapshot` | first inbox | answer | re-read answer | round trips | binary peak (VmHWM) | peak RssAnon |',
    '|---|---|---|---|---|---|---|---|---|---|',
  ];
  for (const f of all) {
    lines.push(
      `| ${f.size.toLocaleString('en-US')} | ${minMedian(f.clickMs)} | ${minMedian(f.changedMs)} | ` +
        `${minMedian(f.bareMs)} | ` +
        `${(f.openMs / 1000).toFixed(1)} s | ${mib(f.bareBytes)} | ${mib(f.rereadBytes)} | ` +
        `${Math.max(...f.clickSent.map((s) => s.length))} | ${f.hwmMiB.toFixed(0)} MiB | ` +
        `${f.anonPeakMiB.toFixed(0)} MiB |`,
    );
  }
  return lines;
}

// Each goal of the page at scale: met, not met, or not measured (its size was not run).
function goals(all: SizeFigures[]): string[] {
  const at = (size: number) => all.find((f) => f.size === size);
  const line = (
    what: string,
    size: number,
    value: (f: SizeFigures) => number,
    limit: number,
    unit: string,
  ) => {
    const f = at(size);
    if (!f) return `goal: ${what}: not measured`;
    const v = value(f);
    return `goal: ${what}: ${v <= limit ? 'met' : 'NOT MET'} (${v.toFixed(0)} ${unit})`;
  };
  const out = [
    line(
      '100,000 mails, click → repaint median ≤ 100 ms',
      100_000,
      (f) => median(f.clickMs),
      100,
      'ms',
    ),
    line(
      '100,000 mails, a re-read after a command that changed one mail median ≤ 20 ms',
      100_000,
      (f) => median(f.changedMs),
      20,
      'ms',
    ),
    line('100,000 mails, first inbox ≤ 1.2 s', 100_000, (f) => f.openMs, 1200, 'ms'),
    line('100,000 mails, peak RssAnon ≤ 250 MiB', 100_000, (f) => f.anonPeakMiB, 250, 'MiB'),
    line(
      '50,000 mails, click → repaint median ≤ 60 ms',
      50_000,
      (f) => median(f.clickMs),
      60,
      'ms',
    ),
    line('50,000 mails, first inbox ≤ 0.8 s', 50_000, (f) => f.openMs, 800, 'ms'),
  ];
  if (all.length === 0) {
    out.push('goal: a click costs at most two round trips: not measured');
  } else {
    const clicks = all.flatMap((f) => f.clickSent);
    const most = Math.max(...clicks.map((s) => s.length));
    // A click over the goal is named by what it sent.
    const over = clicks.filter((s) => s.length > 2).map((s) => s.join(', '));
    out.push(
      `goal: a click costs at most two round trips: ${most <= 2 ? 'met' : 'NOT MET'} (${most})` +
        (over.length ? `; sent: ${over.join(' | ')}` : ''),
    );
  }
  return out;
}

it('page bench', { timeout: 3_600_000 }, async () => {
  const head = `page bench: ${TANDREL_BIN}, min / median of ${REPEATS}`;
  const all: SizeFigures[] = [];
  for (const size of SIZES) {
    const profile = mkdtempSync(join(tmpdir(), 'tandrel-page-bench-chromium-'));
    try {
      all.push(await benchOne(size, profile));
    } finally {
      rmSync(profile, { recursive: true, force: true });
    }
    console.log([head, ...all.flatMap(report)].join('\n'));
  }
  console.log(['', ...table(all), '', ...goals(all)].join('\n'));
});

// The page at scale: the real binary in its web shell on generated stores of 1,000, 10,000,
// 50,000, 100,000 and 200,000 mails (bench/page_bench_store writes each data directory), opened in
// headless Chromium. For each size, min and median of 3, once the page's start-up work is over: the time
// from a click on a mailbox's sync button
// (an action that fails at once on a closed loopback port, then re-reads the snapshot) to the
// frame that paints the inbox again, and the commands the click sent (its round trips), beside a
// bare `cmd_snapshot` and a bare re-read (`cmd_snapshot_update` naming the answer before it) on a
// socket of the same page in the same run; the time to the first inbox, the answers' sizes, and
// the binary's peak memory over the run: its resident high-water mark (VmHWM, file mappings such
// as SQLite's mapped pages included) and the highest anonymous resident memory (RssAnon) of
// /proc/<pid>/status sampled every 20 ms. Then keys typed into the inbox's search (letters,
// Backspace, an input method's commits): for each key that changed the rows, the time from the
// key to its frame, beside the same search as a plain loop over the inbox's rows (the baseline);
// for each key that changed nothing, whether anything in the list changed. Ends with the table
// of every size and whether each goal was met.
//
// Each click's line lists what it sent and heard and the page's long frames, in ms since the
// click. PAGE_BENCH_REPEATS sets the clicks (3); PAGE_BENCH_KEYS=1 lists every key;
// PAGE_BENCH_TRACE=<file> and PAGE_BENCH_PROFILE=<file> keep a trace and a CPU profile of the
// keys, to find where a slow key's time goes; PAGE_BENCH_SHOTS=<directory> keeps screenshots.
//
// A bench, not a test: `npm run bench:page` (or `make page-bench`). Chromium is driven over its
// DevTools pipe with no domain enabled but the target's own, so that no WebSocket frame is
// copied out to the driver (a driver's network instrumentation does, and doubles such figures);
// the times are taken in the page with performance.now and requestAnimationFrame.

import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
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

const SIZES = (process.env.PAGE_BENCH_SIZES ?? '1000,10000,50000,100000,200000')
  .split(',')
  .map(Number);
const REPEATS = Number(process.env.PAGE_BENCH_REPEATS ?? 3);
const STORE_BIN = resolve(TANDREL_BIN, '../../bench/page_bench_store');

// ------------------------------------------------------------------ a DevTools pipe client

class DevTools {
  private next = 1;
  private readonly waiting = new Map<number, (m: Record<string, unknown>) => void>();
  private buffer = Buffer.alloc(0);
  private readonly listeners = new Map<string, (params: any) => void>();

  /** Calls `fn` with each event of the method the browser sends. */
  on(method: string, fn: (params: any) => void): void {
    this.listeners.set(method, fn);
  }

  constructor(readonly proc: ChildProcess) {
    const input = proc.stdio[4] as Readable;
    input.on('data', (chunk: Buffer) => {
      this.buffer = Buffer.concat([this.buffer, chunk]);
      for (let end = this.buffer.indexOf(0); end >= 0; end = this.buffer.indexOf(0)) {
        const message = JSON.parse(this.buffer.subarray(0, end).toString('utf8'));
        this.buffer = this.buffer.subarray(end + 1);
        if (message.id === undefined) {
          this.listeners.get(message.method)?.(message.params);
          continue;
        }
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
    // An input event sent to the page as the user's (Input domain), or another method of it.
    input: (method: string, params: unknown) => devtools.send(method, params, sessionId),
    send: (method: string, params: unknown) => devtools.send(method, params, sessionId),
  };
}

type Page = Awaited<ReturnType<typeof newPage>>;

// Screenshots of the inbox, when asked for (PAGE_BENCH_SHOTS=<directory>): after the first inbox,
// and after the keys that leave these texts in the search.
const SHOTS = process.env.PAGE_BENCH_SHOTS;
const SHOT_QUERIES = ['inv', '周报 第1', 'acme.test'];
async function shoot(page: Page, name: string): Promise<void> {
  if (!SHOTS) return;
  // A moment for the rows that come after the first frame; the list at the top of its pane.
  await new Promise((r) => setTimeout(r, 300));
  await page.evaluate(`document.querySelector('.inbox-list')?.scrollIntoView()`);
  const { data } = await page.send('Page.captureScreenshot', { format: 'png' });
  writeFileSync(join(SHOTS, name), Buffer.from(data, 'base64'));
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
  const timeline = (window.__benchTimeline = []);
  let busy = false;
  const observer = new MutationObserver(() => {
    if (button.disabled) busy = true;
    else if (busy) {
      observer.disconnect();
      clearTimeout(timer);
      requestAnimationFrame(() => {
        window.__benchTimeline = null;
        done({ ms: performance.now() - start, sent, timeline });
      });
    }
  });
  observer.observe(button, { attributes: true, attributeFilter: ['disabled'] });
  const start = (window.__benchClickAt = performance.now());
  // The page's frames meanwhile, each from its start to the task after its paint.
  const frame = () => {
    if (window.__benchTimeline !== timeline) return;
    const began = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      const ms = performance.now() - began;
      if (ms > 4) timeline.push((began - start).toFixed(1) + ' frame of ' + ms.toFixed(1) + ' ms');
    };
    channel.port2.postMessage(null);
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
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
// Beside that, while a click is timed (window.__benchTimeline set), when each command left and
// each frame came (an event by its name and its stage, an answer by its id), in ms since the
// click.
const COUNT_SENT = `(() => {
  const send = WebSocket.prototype.send;
  const heard = new WeakSet();
  const note = (what) => window.__benchTimeline?.push(
    (performance.now() - window.__benchClickAt).toFixed(1) + ' ' + what);
  WebSocket.prototype.send = function (data) {
    try {
      const frame = JSON.parse(data);
      if (frame.cmd && window.__benchSent) window.__benchSent.push(frame.cmd);
      if (frame.cmd) note('> ' + frame.cmd + ' #' + frame.id);
    } catch {}
    if (!heard.has(this)) {
      heard.add(this);
      this.addEventListener('message', (ev) => {
        if (!window.__benchTimeline || typeof ev.data !== 'string' || ev.data.length > 4096) return;
        try {
          const frame = JSON.parse(ev.data);
          if (frame.event) note('< ' + frame.event + (frame.payload?.stage ? ' ' + frame.payload.stage : ''));
          else note('< answer #' + frame.id);
        } catch {}
      });
    }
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

// ------------------------------------------------------------------ the inbox's search, key by key

// What is typed into the inbox's search, one step a key: a letter (a key with its text), a
// Backspace, or a word committed by an input method (Chinese, as it arrives: one insertion).
// Over the generated mail: subjects, senders, mailboxes and rule sources, as a user narrows the
// list, takes letters back and starts again.
type Keystroke = { type: string } | { insert: string } | { back: true };
const words = (...ws: string[]): Keystroke[] => ws.flatMap((w) => [...w].map((type) => ({ type })));
const backs = (n: number): Keystroke[] => Array.from({ length: n }, () => ({ back: true }));
const KEYSTROKES: Keystroke[] = [
  ...words('invoice #1'),
  ...backs(3),
  ...words(' 2'),
  ...backs(9),
  ...words('weekly'),
  ...backs(6),
  { insert: '周报' },
  { insert: ' 第1' },
  ...backs(5),
  ...words('alice'),
  ...backs(5),
  ...words('acme.test'),
  ...backs(9),
  ...words('rule 4'),
  ...backs(6),
  { insert: '报价单' },
  ...backs(3),
  ...words('zhang'),
  ...backs(5),
  ...words('shipped'),
  ...backs(7),
  ...words('me1@'),
  ...backs(4),
];

// Arms the measure of the next key in the search box, and resolves a moment after that key's
// frame has painted, to: the milliseconds from the key's event (its keydown, or the input
// method's beforeinput) to its rows in the DOM (the page's handlers and update), to those rows
// laid out, and to the end of the next frame's paint (the first task after it); the browser's
// own time to the next paint (Event Timing); the changes to the inbox list meanwhile, what the
// page does right after that frame included; and whether the list shows other rows after it.
const ARM_KEY = `(() => {
  const list = document.querySelector('.inbox-list');
  const shown = () => list.querySelector('.inbox-list-head .count').textContent + '|' +
    [...list.querySelectorAll('.decision-row')].map((r) => r.dataset.eventId).join(',');
  const before = shown();
  window.__benchKey = new Promise((done) => {
    let mutations = 0;
    // The browser's own time from each of the key's events to the next paint (Event Timing,
    // in steps of 8 ms, reported from 16 ms on).
    let eventMs = 0;
    const armed = performance.now();
    const timing = new PerformanceObserver((entries) => {
      for (const e of entries.getEntries()) if (e.startTime >= armed) eventMs = Math.max(eventMs, e.duration);
    });
    timing.observe({ type: 'event', durationThreshold: 16, buffered: false });
    const observer = new MutationObserver((records) => { mutations += records.length; });
    observer.observe(list, { subtree: true, childList: true, characterData: true, attributes: true });
    let start = null;
    let painted = null;
    // The frame after the key's task: its animation frame asked for first, so that its message
    // is the first task after that frame's paint, before any the page queued from its own.
    const began = (e) => {
      if (start !== null) return;
      start = e.timeStamp;
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => painted?.(performance.now());
        channel.port2.postMessage(null);
      });
    };
    document.addEventListener('keydown', began, true);
    document.addEventListener('beforeinput', began, true);
    document.addEventListener('input', () => {
      let scripted = NaN;
      let worked = NaN;
      // After the page's own update, which it queued while its listener ran.
      Promise.resolve().then(() => {
        scripted = performance.now();
        list.offsetHeight;
        worked = performance.now();
      });
      painted = (at) => {
        document.removeEventListener('keydown', began, true);
        document.removeEventListener('beforeinput', began, true);
        // What the page does after that frame (the rows past the first screenful) is in the
        // list before it is read, and its changes are counted.
        setTimeout(() => {
          observer.disconnect();
          timing.disconnect();
          const after = shown();
          done({ start, scriptMs: scripted - start, workMs: worked - start, paintMs: at - start, eventMs, mutations,
                 changed: after !== before, query: document.querySelector('.inbox-search-input').value });
        }, 100);
      };
    }, { once: true });
  });
})()`;

// The baseline: the same search as a plain loop over the inbox's rows of a whole snapshot read
// on a socket of its own, for each query typed: the milliseconds of each.
const plainFilter = (ticket: string, queries: string[]) => `(async () => {
  const socket = new WebSocket('ws://' + location.host + '/ipc');
  socket.binaryType = 'arraybuffer';
  await new Promise((r, f) => { socket.onopen = r; socket.onerror = () => f(new Error('socket')); });
  await (${OPEN_WITH_TICKET})(socket, ${JSON.stringify(ticket)});
  const text = await new Promise((r) => {
    socket.onmessage = (ev) => {
      const t = typeof ev.data === 'string' ? ev.data : new TextDecoder().decode(ev.data);
      if (t.startsWith('{"id":1,')) r(t);
    };
    socket.send(JSON.stringify({ id: 1, cmd: 'cmd_snapshot', args: {} }));
  });
  socket.close();
  const inbox = JSON.parse(text).result.decisions.filter(
    (r) => r.rule === 'allow' || (r.rule === 'protect' && r.verdict !== 'low'));
  const out = [];
  for (const q of ${JSON.stringify(queries)}) {
    const start = performance.now();
    const hits = inbox.filter((r) =>
      [r.subject, r.from, r.fromName, r.mailboxEmail, r.ruleSrc].map((v) => v ?? '').join(' ')
        .toLowerCase().includes(q));
    out.push({ ms: performance.now() - start, hits: hits.length });
  }
  return out;
})()`;

// Opens the inbox's search with a click, as a user does, and resolves once its field has the
// caret and the page has been idle a moment (what opening it started is over, as the user's
// first key comes a moment after).
const OPEN_SEARCH = `new Promise(async (done, fail) => {
  const button = [...document.querySelectorAll('.main-head button, button')].find(
    (b) => b.textContent.trim() === '搜索');
  if (!button) return fail(new Error('no search button'));
  if (!document.querySelector('.inbox-search-input')) button.click();
  for (let i = 0; i < 100 && !document.querySelector('.inbox-search-input'); ++i)
    await new Promise((r) => requestAnimationFrame(r));
  const input = document.querySelector('.inbox-search-input');
  if (!input) return fail(new Error('the search did not open'));
  input.focus();
  await new Promise((r) => setTimeout(r, 300));
  await new Promise((r) => requestIdleCallback(r, { timeout: 2000 }));
  done(document.activeElement === input);
})`;

/** Types the keystrokes into the inbox's search, one at a time, and keeps each key's figures. */
async function typeInSearch(page: Page, figures: SizeFigures, devtools: DevTools): Promise<void> {
  if (!(await page.evaluate<boolean>(OPEN_SEARCH))) throw new Error('the search has no caret');
  // A trace of the keys, when asked for (PAGE_BENCH_TRACE=<file>): where a slow key's time goes.
  const traceFile = process.env.PAGE_BENCH_TRACE;
  const traced: unknown[] = [];
  let traceDone: Promise<void> = Promise.resolve();
  // A CPU profile of the page over the keys, when asked for (PAGE_BENCH_PROFILE=<file>).
  const profileFile = process.env.PAGE_BENCH_PROFILE;
  if (profileFile) {
    await page.send('Profiler.enable', {});
    await page.send('Profiler.setSamplingInterval', { interval: 100 });
    await page.send('Profiler.start', {});
  }
  if (traceFile) {
    devtools.on('Tracing.dataCollected', (p) => traced.push(...p.value));
    traceDone = new Promise((r) => devtools.on('Tracing.tracingComplete', () => r()));
    await devtools.send('Tracing.start', {
      traceConfig: {
        includedCategories: [
          'devtools.timeline',
          'blink',
          'cc',
          'viz',
          'benchmark',
          'input',
          'latencyInfo',
        ],
      },
      transferMode: 'ReportEvents',
    });
  }
  for (const stroke of KEYSTROKES) {
    await page.evaluate(ARM_KEY);
    if ('type' in stroke) {
      const key = { key: stroke.type, text: stroke.type, unmodifiedText: stroke.type };
      await page.input('Input.dispatchKeyEvent', { type: 'keyDown', ...key });
      await page.input('Input.dispatchKeyEvent', { type: 'keyUp', key: stroke.type });
    } else if ('insert' in stroke) {
      await page.input('Input.insertText', { text: stroke.insert });
    } else {
      const key = { key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 };
      await page.input('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...key });
      await page.input('Input.dispatchKeyEvent', { type: 'keyUp', ...key });
    }
    const key = await page.evaluate<KeyFigures>('window.__benchKey');
    if (SHOTS && SHOT_QUERIES.includes(key.query)) {
      await shoot(page, `${figures.size}-search-${SHOT_QUERIES.indexOf(key.query)}.png`);
    }
    key.at = await page.evaluate<number>('performance.timeOrigin');
    figures.keys.push(key);
    // A typist's pace; the next key is measured on its own.
    await new Promise((r) => setTimeout(r, 120));
  }
  if (profileFile) {
    const { profile } = await page.send('Profiler.stop', {});
    writeFileSync(`${profileFile}.${figures.size}.cpuprofile`, JSON.stringify(profile));
  }
  if (traceFile) {
    await devtools.send('Tracing.end');
    await traceDone;
    writeFileSync(
      `${traceFile}.${figures.size}.json`,
      JSON.stringify({ traceEvents: traced, keys: figures.keys }),
    );
  }
}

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
function sampleAnonPeak(pid: number): {
  stop: () => number;
  mark: (phase: string) => void;
  phases: Map<string, number>;
} {
  let peak = 0;
  // The highest since the last mark, and the highest of each phase so far: a phase ends at its
  // mark.
  let sincePhase = 0;
  const phases = new Map<string, number>();
  const sample = () => {
    const now = statusMiB(pid, 'RssAnon');
    if (now > peak) peak = now;
    if (now > sincePhase) sincePhase = now;
  };
  sample();
  const timer = setInterval(sample, 20);
  return {
    stop: () => {
      clearInterval(timer);
      sample();
      return peak;
    },
    mark: (phase) => {
      sample();
      phases.set(phase, Math.max(phases.get(phase) ?? 0, sincePhase));
      sincePhase = statusMiB(pid, 'RssAnon');
    },
    phases,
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
  // What each click sent and heard, and when (COUNT_SENT).
  clickTimelines: string[][];
  bareMs: number[];
  bareBytes: number;
  rereadMs: number[];
  rereadBytes: number;
  // The re-read after a command that changed one mail.
  changedMs: number[];
  changedBytes: number;
  hwmMiB: number;
  anonPeakMiB: number;
  // The highest RssAnon in each phase of the run: start-up to the first inbox and its settling,
  // the clicks, the bench's own bare reads of whole snapshots (no page makes those), the search.
  anonByPhase: Record<string, number>;
  // The keys typed into the inbox's search: those that changed the rows, those that did not.
  keys: KeyFigures[];
  // The plain loop's milliseconds for each query of a key that changed the rows.
  plainMs: number[];
}

interface KeyFigures {
  scriptMs: number;
  workMs: number;
  eventMs: number;
  // The page's time origin, for a trace (the key's own times are on it).
  at?: number;
  paintMs: number;
  mutations: number;
  changed: boolean;
  query: string;
}

async function benchOne(size: number, profile: string): Promise<SizeFigures> {
  const imapPort = await freePort();
  let run: AppRun | null = null;
  let anon: ReturnType<typeof sampleAnonPeak> | null = null;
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
    if (SHOTS) {
      await page.evaluate(SETTLED);
      await shoot(page, `${size}-inbox.png`);
    }
    const figures: SizeFigures = {
      size,
      rows: 0,
      openMs,
      clickMs: [],
      clickSent: [],
      clickTimelines: [],
      bareMs: [],
      bareBytes: 0,
      rereadMs: [],
      rereadBytes: 0,
      changedMs: [],
      changedBytes: 0,
      hwmMiB: NaN,
      anonPeakMiB: NaN,
      anonByPhase: {},
      keys: [],
      plainMs: [],
    };
    await page.evaluate(SETTLED);
    anon.mark('start-up');
    for (let i = 0; i < REPEATS; ++i) {
      const clicked = await page.evaluate<{ ms: number; sent: string[]; timeline: string[] }>(
        CLICK_ACTION,
      );
      figures.clickTimelines.push(clicked.timeline);
      anon.mark('clicks');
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
      anon.mark('bare reads');
      figures.bareMs.push(b.ms);
      figures.bareBytes = b.bytes;
      // NaN crosses the DevTools pipe as null.
      figures.rereadMs.push(b.rereadMs ?? NaN);
      figures.rereadBytes = b.rereadBytes ?? NaN;
      figures.changedMs.push(b.changedMs ?? NaN);
      figures.changedBytes = b.changedBytes ?? NaN;
    }
    figures.rows = await page.evaluate<number>(`document.querySelectorAll('.decision-row').length`);
    await typeInSearch(page, figures, devtools);
    anon.mark('search');
    progress(`${size}: the search was typed into`);
    figures.plainMs = (
      await page.evaluate<Array<{ ms: number }>>(
        plainFilter(
          ticketOf(await run.address()),
          figures.keys
            .filter((k) => k.changed && k.query.trim())
            .map((k) => k.query.trim().toLowerCase()),
        ),
      )
    ).map((p) => p.ms);
    anon.mark('bare reads');
    figures.anonByPhase = Object.fromEntries(anon.phases);
    figures.hwmMiB = statusMiB(pid, 'VmHWM');
    figures.anonPeakMiB = anon.stop();
    anon = null;
    await page.close();
    return figures;
  } finally {
    anon?.stop();
    // Its profile is removed next: it must have ended, not be writing it still.
    const ended = new Promise((r) =>
      devtools.proc.exitCode !== null ? r(null) : devtools.proc.once('exit', r),
    );
    devtools.proc.kill('SIGTERM');
    await ended;
    await run?.stop();
  }
}

function report(figures: SizeFigures): string[] {
  const ratio = median(figures.clickMs) / median(figures.bareMs);
  return [
    `${figures.size} mails (inbox shows ${figures.rows} rows; first inbox after ${figures.openMs.toFixed(0)} ms)`,
    `  click to repainted inbox  ${minMedian(figures.clickMs)}   (median ratio ${ratio.toFixed(2)} to a bare cmd_snapshot)`,
    `  commands of a click       ${figures.clickSent.map((s) => s.join(' + ')).join(' | ')}`,
    ...figures.clickTimelines.map((t, i) => `  click ${i + 1}: ${t.join(', ')}`),
    `  bare cmd_snapshot         ${minMedian(figures.bareMs)}   answer ${mib(figures.bareBytes)}`,
    `  bare re-read              ${minMedian(figures.rereadMs)}   answer ${mib(figures.rereadBytes)}`,
    `  re-read, one mail changed ${minMedian(figures.changedMs)}   answer ${mib(figures.changedBytes)}`,
    `  binary peak               VmHWM ${figures.hwmMiB.toFixed(0)} MiB   RssAnon ${figures.anonPeakMiB.toFixed(0)} MiB`,
    `  peak RssAnon by phase     ${Object.entries(figures.anonByPhase)
      .map(([phase, peak]) => `${phase} ${peak.toFixed(0)} MiB`)
      .join(', ')}`,
    ...searchReport(figures),
  ];
}

const minMedianMax = (xs: number[]) =>
  xs.length === 0 || xs.some(Number.isNaN)
    ? '—'
    : `${sorted(xs)[0].toFixed(1)} / ${median(xs).toFixed(1)} / ${sorted(xs)[xs.length - 1].toFixed(1)} ms`;

const changingKeys = (f: SizeFigures) => f.keys.filter((k) => k.changed);
const stillKeys = (f: SizeFigures) => f.keys.filter((k) => !k.changed);

function searchReport(f: SizeFigures): string[] {
  const changing = changingKeys(f);
  const still = stillKeys(f);
  const ratio = median(changing.map((k) => k.paintMs)) / median(f.plainMs);
  // Event Timing reports no event under 16 ms: those count as 16.
  const shown = changing.map((k) => Math.max(16, k.eventMs));
  // Each key, when asked for (PAGE_BENCH_KEYS=1).
  const each = process.env.PAGE_BENCH_KEYS
    ? f.keys.map(
        (k) =>
          `    ${JSON.stringify(k.query).padEnd(16)} ${k.changed ? 'changed' : 'same   '} ` +
          `DOM ${k.scriptMs.toFixed(1)}  laid out ${k.workMs.toFixed(1)}  painted ${k.paintMs.toFixed(1)} ms  event timing ${k.eventMs ? k.eventMs.toFixed(0) : '< 16'} ms`,
      )
    : [];
  return [
    ...each,
    `  search, a key that changed the rows (${changing.length} keys), min / median / max:`,
    `    to the rows in the DOM  ${minMedianMax(changing.map((k) => k.scriptMs))}`,
    `    to the rows laid out    ${minMedianMax(changing.map((k) => k.workMs))}`,
    `    to the frame painted    ${minMedianMax(changing.map((k) => k.paintMs))}   (median ratio ${ratio.toFixed(2)} to the plain loop)`,
    `    to the frame shown      median ${median(shown).toFixed(0)} / max ${Math.max(...shown).toFixed(0)} ms by the browser's Event Timing (steps of 8 ms; ${shown.filter((ms) => ms <= 16).length} of ${shown.length} keys at 16 ms or less)`,
    `    plain loop, same query  ${minMedianMax(f.plainMs)}   (the baseline: a filter over the inbox's rows of a whole snapshot)`,
    `  search, a key that changed nothing (${still.length} keys): to the frame painted ${minMedianMax(still.map((k) => k.paintMs))}, ` +
      `changes to the list ${still.reduce((n, k) => n + k.mutations, 0)} (${still.map((k) => JSON.stringify(k.query)).join(' ')})`,
  ];
}

const keyMedianMax = (f: SizeFigures) => {
  const ms = changingKeys(f).map((k) => k.paintMs);
  return ms.length ? `${median(ms).toFixed(1)} / ${Math.max(...ms).toFixed(1)} ms` : '—';
};

// The issue's table, one row per size.
function table(all: SizeFigures[]): string[] {
  const lines = [
    '| mails | click → repainted inbox | re-read, one mail changed | bare `cmd_snapshot` | first inbox | answer | re-read answer | round trips | binary peak (VmHWM) | peak RssAnon | search key → painted (median / max) | plain loop (median) |',
    '|---|---|---|---|---|---|---|---|---|---|---|---|',
  ];
  for (const f of all) {
    lines.push(
      `| ${f.size.toLocaleString('en-US')} | ${minMedian(f.clickMs)} | ${minMedian(f.changedMs)} | ` +
        `${minMedian(f.bareMs)} | ` +
        `${(f.openMs / 1000).toFixed(1)} s | ${mib(f.bareBytes)} | ${mib(f.rereadBytes)} | ` +
        `${Math.max(...f.clickSent.map((s) => s.length))} | ${f.hwmMiB.toFixed(0)} MiB | ` +
        `${f.anonPeakMiB.toFixed(0)} MiB | ${keyMedianMax(f)} | ` +
        `${f.plainMs.length ? median(f.plainMs).toFixed(1) : '—'} ms |`,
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
    line('1,000 mails, click → repaint median ≤ 20 ms', 1_000, (f) => median(f.clickMs), 20, 'ms'),
    line(
      '200,000 mails, click → repaint median ≤ 100 ms',
      200_000,
      (f) => median(f.clickMs),
      100,
      'ms',
    ),
    line('200,000 mails, first inbox ≤ 1.2 s', 200_000, (f) => f.openMs, 1200, 'ms'),
    line('200,000 mails, peak RssAnon ≤ 300 MiB', 200_000, (f) => f.anonPeakMiB, 300, 'MiB'),
    line(
      '100,000 mails, a search key that changes the rows paints, median ≤ 16 ms',
      100_000,
      (f) => median(changingKeys(f).map((k) => k.paintMs)),
      16,
      'ms',
    ),
    line(
      '100,000 mails, a search key that changes the rows paints, at most ≤ 33 ms',
      100_000,
      (f) => Math.max(...changingKeys(f).map((k) => k.paintMs)),
      33,
      'ms',
    ),
  ];
  const hundred = at(100_000);
  if (hundred) {
    const n = changingKeys(hundred).length;
    out.push(
      `goal: 100,000 mails, at least 30 search keys that change the rows: ${n >= 30 ? 'met' : 'NOT MET'} (${n})`,
    );
  }
  if (all.length > 0) {
    const painted = all.reduce((n, f) => n + stillKeys(f).reduce((m, k) => m + k.mutations, 0), 0);
    out.push(
      `goal: a search key that changes nothing paints nothing new: ${painted === 0 ? 'met' : 'NOT MET'} (${painted} changes to the list)`,
    );
  }
  // How the first inbox and the memory grow with the mail (in proportion: 4 x from 50,000).
  const fifty = at(50_000);
  const twoHundred = at(200_000);
  if (fifty && twoHundred) {
    out.push(
      `growth from 50,000 to 200,000 mails (4 x the mail): first inbox ${(twoHundred.openMs / fifty.openMs).toFixed(2)} x, ` +
        `peak RssAnon ${(twoHundred.anonPeakMiB / fifty.anonPeakMiB).toFixed(2)} x, VmHWM ${(twoHundred.hwmMiB / fifty.hwmMiB).toFixed(2)} x`,
    );
  }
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

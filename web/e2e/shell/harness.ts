// Runs the real tandrel binary in its web shell for browser tests, with every peer it meets on
// this machine: a private Dovecot over TLS (testing/dovecot_peer), the scripted model server
// (testing/openai_server), and a private session bus with an unlocked keyring for the mailbox
// passwords. Nothing reaches beyond 127.0.0.1: the AI and cloud variables of the caller are
// dropped and the cloud URLs point at a closed loopback port.
//
// Every child runs in a process group of its own. Each group is noted in the folder named by
// TANDREL_E2E_CHILDREN (set by run.mjs) while it runs, so that the runner can end whatever a
// crashed test left behind; the Dovecot peer also stops as soon as its standard input closes.

import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, connect, type AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import type { Browser, Page } from 'playwright-core';

const WEB_ROOT = resolve(__dirname, '../..');

export const TANDREL_BIN = resolve(
  WEB_ROOT,
  process.env.TANDREL_BIN ?? '../build/dev/desktop/tandrel',
);
export const TESTING_DIR = resolve(
  WEB_ROOT,
  process.env.TANDREL_TESTING_DIR ?? join(dirname(TANDREL_BIN), '..', 'testing'),
);
export const DOVECOT_PEER_BIN = join(TESTING_DIR, 'dovecot_peer');
export const OPENAI_SERVER_BIN = join(TESTING_DIR, 'openai_server');
export const IPC_SOURCE = join(WEB_ROOT, 'src/api/ipc.ts');
export const SMTP_PEER_SCRIPT = resolve(WEB_ROOT, '../testing/smtp_peer.py');

// Generous: the sanitizer build starts slowly on a busy machine.
const START_TIMEOUT_MS = 90_000;
const STOP_TIMEOUT_MS = 20_000;

// ------------------------------------------------------------------ children

const live = new Set<Child>();

class Child {
  readonly lines: string[] = [];
  stderr = '';
  exited: Promise<number | null>;
  private exitCode: number | null | undefined;
  private readonly waiters: Array<() => void> = [];
  private readonly note: string | null;

  constructor(
    readonly name: string,
    readonly proc: ChildProcess,
  ) {
    const dir = process.env.TANDREL_E2E_CHILDREN;
    this.note = dir && proc.pid ? join(dir, `${proc.pid}`) : null;
    if (this.note) writeFileSync(this.note, `${name}\n`);
    live.add(this);
    let partial = '';
    proc.stdout?.setEncoding('utf8');
    proc.stdout?.on('data', (chunk: string) => {
      partial += chunk;
      const parts = partial.split('\n');
      partial = parts.pop() ?? '';
      this.lines.push(...parts);
      this.wake();
    });
    proc.stderr?.setEncoding('utf8');
    proc.stderr?.on('data', (chunk: string) => {
      // Enough to explain a failure; a chatty child cannot grow the test's memory without end.
      this.stderr = (this.stderr + chunk).slice(-64 * 1024);
    });
    this.exited = new Promise((done) => {
      proc.on('exit', (code, signal) => {
        this.exitCode = code ?? (signal ? null : 0);
        this.wake();
        done(this.exitCode ?? null);
      });
    });
  }

  get running(): boolean {
    return this.exitCode === undefined;
  }

  private wake(): void {
    for (const w of this.waiters.splice(0)) w();
  }

  /** The first stdout line matching the pattern; fails when the child ends first or in time. */
  async line(pattern: RegExp, timeoutMs = START_TIMEOUT_MS): Promise<RegExpMatchArray> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      for (const l of this.lines) {
        const m = l.match(pattern);
        if (m) return m;
      }
      if (!this.running) {
        throw new Error(`${this.name} ended (${this.exitCode}) before ${pattern}:\n${this.why()}`);
      }
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`${this.name} printed no ${pattern}:\n${this.why()}`);
      await new Promise<void>((wake) => {
        const timer = setTimeout(wake, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          wake();
        });
      });
    }
  }

  /** Waits until the child printed more than `seen` lines; fails when it ends first or in time. */
  async linesPast(seen: number, timeoutMs = START_TIMEOUT_MS): Promise<void> {
    const deadline = Date.now() + timeoutMs;
    while (this.lines.length <= seen) {
      if (!this.running) throw new Error(`${this.name} ended (${this.exitCode}):\n${this.why()}`);
      const left = deadline - Date.now();
      if (left <= 0) throw new Error(`${this.name} printed nothing more:\n${this.why()}`);
      await new Promise<void>((wake) => {
        const timer = setTimeout(wake, left);
        this.waiters.push(() => {
          clearTimeout(timer);
          wake();
        });
      });
    }
  }

  why(): string {
    return `stdout:\n${this.lines.join('\n')}\nstderr:\n${this.stderr}`;
  }

  /** Asks the group to end (SIGTERM), then forces it (SIGKILL) when it does not. */
  async stop(): Promise<void> {
    if (this.running) {
      signalGroup(this.proc.pid, 'SIGTERM');
      const timer = new Promise<'late'>((r) => setTimeout(() => r('late'), STOP_TIMEOUT_MS));
      if ((await Promise.race([this.exited, timer])) === 'late') {
        signalGroup(this.proc.pid, 'SIGKILL');
        await this.exited;
      }
    }
    // The leader is gone; a member that outlived it is ended with it.
    signalGroup(this.proc.pid, 'SIGKILL');
    if (this.note) rmSync(this.note, { force: true });
    live.delete(this);
  }
}

function signalGroup(pid: number | undefined, signal: NodeJS.Signals): void {
  if (!pid) return;
  try {
    process.kill(-pid, signal);
  } catch {
    // The group has ended already.
  }
}

function signalPid(pid: number, signal: NodeJS.Signals): void {
  try {
    process.kill(pid, signal);
  } catch {
    // Gone already.
  }
}

/** Running (not zombie) processes whose command line or environment holds one of the texts. */
function liveProcessesMentioning(texts: string[]): Array<{ pid: number; cmd: string }> {
  const found: Array<{ pid: number; cmd: string }> = [];
  for (const entry of readdirSync('/proc')) {
    const pid = Number(entry);
    if (!Number.isInteger(pid) || pid === process.pid) continue;
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue;
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
      const environ = readFileSync(`/proc/${pid}/environ`, 'utf8');
      if (texts.some((t) => cmd.includes(t) || environ.includes(t))) found.push({ pid, cmd });
    } catch {
      // Ended meanwhile, or not ours to read.
    }
  }
  return found;
}

// A worker that ends without its cleanup still asks every child to stop; run.mjs forces what
// remains.
process.on('exit', () => {
  for (const c of live) signalGroup(c.proc.pid, 'SIGTERM');
});

function start(name: string, command: string, args: string[], env: NodeJS.ProcessEnv): Child {
  const proc = spawn(command, args, { env, detached: true, stdio: ['pipe', 'pipe', 'pipe'] });
  return new Child(name, proc);
}

// ------------------------------------------------------------------ environment

/** The caller's environment without anything that could send the app off this machine. */
export function cleanEnv(): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = {};
  for (const [k, v] of Object.entries(process.env)) {
    if (/^(TANDREL_|OPENAI_|OSTIVANE_)/i.test(k)) continue;
    if (/^(https?|all|no|ftp)_proxy$/i.test(k)) continue;
    if (/^(DBUS_SESSION_BUS_ADDRESS|DISPLAY|WAYLAND_DISPLAY|SSL_CERT_DIR|SSL_CERT_FILE)$/.test(k)) {
      continue;
    }
    env[k] = v;
  }
  return env;
}

/** A loopback port nothing listens on (bound, read and released). */
export async function freePort(): Promise<number> {
  const server = createServer();
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address() as AddressInfo;
  await new Promise<void>((r) => server.close(() => r()));
  return port;
}

// ------------------------------------------------------------------ peers and the app

export interface DovecotInfo {
  host: string;
  port: number;
  /** The plain-text listener (a server's port 143): a TLS handshake there fails. */
  plainPort: number;
  user: string;
  password: string;
  caFile: string;
  /** A server certificate and key from the same CA, for the run's other TLS peers. */
  serverCert: string;
  serverKey: string;
  subjects: string[];
}

/** The SMTP peer (testing/smtp_peer.py): one login, four servers, every accepted message kept. */
export interface SmtpInfo {
  host: string;
  /** Implicit TLS, STARTTLS, plain and plain with AUTH LOGIN only. */
  ports: { tls: number; starttls: number; plain: number; login: number };
  user: string;
  password: string;
  /** Where the peer writes <mode>/<n>.eml and <mode>/<n>.json for each message it accepts. */
  dir: string;
}

export interface StartOptions {
  /**
   * The scripted model's replies, in the script format of testing/openai_server_main.cpp. Prefer
   * replies with "match": the app calls the model from several places at once. Without any, every
   * model call is answered as unscripted and recorded.
   */
  modelReplies?: unknown[];
  /** Also start the SMTP peer (run.smtp), trusted through the same CA as Dovecot. */
  smtp?: boolean;
  /**
   * Hand the app the scripted model through its environment (the default). Without it the app
   * starts with no model configured, as a new user's does, and the model server only listens.
   */
  modelFromEnv?: boolean;
  /** Further variables of the app's environment (the cloud addresses, a PATH with stand-ins). */
  env?: NodeJS.ProcessEnv;
  /**
   * The SMTP peer's one login is the Dovecot mailbox's address, the name the app logs in with
   * when it sends from that mailbox.
   */
  smtpLoginAsMailbox?: boolean;
  /** Fills the data directory before the app first starts on it (the page bench's stores). */
  seedDataDir?: (dataDir: string) => void;
}

/** A message put into the Dovecot INBOX while the app runs (see deliverMail). */
export interface NewMail {
  from: string;
  subject: string;
  body: string;
  /** Defaults to now. */
  date?: Date;
  messageId?: string;
  /** Extra header lines, written as given ("In-Reply-To: <...>"). */
  headers?: string[];
  /** Defaults to text/plain; charset=utf-8. */
  contentType?: string;
}

/** One request the model server received, as its --record file lists it. */
export interface ModelRequest {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: string;
  unscripted: boolean;
}

export interface AppRun {
  /**
   * The address the app printed last, with its ticket in the fragment: the one that opens the
   * next tab, unless a tab used it a moment ago (see address()).
   */
  readonly url: string;
  /**
   * A printed address no earlier call handed out, as a user takes the newest one from the
   * terminal: each opens one tab, and the app prints the next once it is used. Waits for it to be
   * printed when the newest was handed out already.
   */
  address: () => Promise<string>;
  /** The ticket of every address any run printed so far, oldest first. */
  printedTickets: () => string[];
  port: number;
  dovecot: DovecotInfo;
  modelUrl: string;
  /** The model server's recorded requests are written here when it stops. */
  modelRecord: string;
  /** The requests the model server has received so far, in the order they arrived. */
  modelRequests: () => Promise<ModelRequest[]>;
  smtp: SmtpInfo | null;
  dataDir: string;
  app: Child;
  /** Puts a new message into the INBOX; the app sees it on its next sync. */
  deliverMail: (mail: NewMail) => Promise<void>;
  /**
   * Stops the app and starts it again on the same data directory, keyring and port (`args`
   * added to its command line); `url`, `address` and `app` then name the new run. `whileStopped`
   * runs between the two.
   */
  restart: (options?: RestartOptions) => Promise<void>;
  stop: () => Promise<void>;
}

export interface RestartOptions {
  /** Further arguments of the new run ("--new-web-key"). */
  args?: string[];
  /** What the test does while no app runs. */
  whileStopped?: () => Promise<void>;
}

/** The address the page shows once it has read its ticket: the printed one without the ticket. */
export function pageAddress(run: AppRun): string {
  return run.url.replace(/#.*$/, '');
}

/** The ticket of a printed address. */
export function ticketOf(url: string): string {
  return new URLSearchParams(new URL(url).hash.slice(1)).get('ticket') ?? '';
}

// The lines that print an address: the first at start, then one each time the last was used.
const ADDRESS_LINE = /^(?:Tandrel is running at|For a new tab, open) (http:\/\/\S+)$/;

function printedAddresses(app: Child): string[] {
  return app.lines.flatMap((line) => {
    const m = line.match(ADDRESS_LINE);
    return m ? [m[1]] : [];
  });
}

/**
 * Starts Dovecot, the model server and tandrel on an empty data directory under a private
 * session bus with an unlocked keyring, and waits for the printed address.
 */
export async function startApp(options: StartOptions = {}): Promise<AppRun> {
  const root = mkdtempSync(join(tmpdir(), 'tandrel-shell-e2e-'));
  const children: Child[] = [];
  let dovecotDir: string | null = null;
  const stop = async () => {
    for (const c of children.reverse()) await c.stop();
    // Whatever still runs with one of this run's folders in its command line or environment
    // (the keyring, the bus, Dovecot's daemons) escaped its group: end it and fail the run.
    const marks = dovecotDir ? [root, dovecotDir] : [root];
    const escaped = liveProcessesMentioning(marks);
    for (const p of escaped) signalPid(p.pid, 'SIGKILL');
    rmSync(root, { recursive: true, force: true });
    if (escaped.length > 0) {
      throw new Error(`children outlived the run: ${escaped.map((p) => p.cmd).join('; ')}`);
    }
  };
  try {
    const peer = start('dovecot_peer', DOVECOT_PEER_BIN, [], cleanEnv());
    children.push(peer);
    const dovecot = JSON.parse((await peer.line(/^\{.*\}$/))[0]) as DovecotInfo;
    dovecotDir = dirname(dirname(dovecot.caFile));

    const script = join(root, 'model-script.json');
    // No reply is scripted: any model call the app makes is answered as unscripted and
    // recorded, so the run never depends on a model and never leaves the machine.
    writeFileSync(script, JSON.stringify({ replies: options.modelReplies ?? [] }));
    const modelRecord = join(root, 'model-requests.json');
    const model = start(
      'openai_server',
      OPENAI_SERVER_BIN,
      ['--script', script, '--record', modelRecord],
      cleanEnv(),
    );
    children.push(model);
    const modelUrl = (await model.line(/^OPENAI_SERVER_URL=(\S+)$/))[1];

    let smtp: SmtpInfo | null = null;
    if (options.smtp) {
      const dir = join(root, 'smtp');
      mkdirSync(dir, { recursive: true });
      const user = options.smtpLoginAsMailbox ? dovecot.user : 'e2e-smtp@example.test';
      const password = randomBytes(9).toString('hex');
      const peer = start(
        'smtp_peer',
        '/usr/bin/python3',
        [
          SMTP_PEER_SCRIPT,
          '--dir',
          dir,
          '--cert',
          dovecot.serverCert,
          '--key',
          dovecot.serverKey,
          '--user',
          user,
          '--password',
          password,
        ],
        cleanEnv(),
      );
      children.push(peer);
      const ports = await waitForFile(join(dir, 'ports.json'), peer);
      smtp = { host: '127.0.0.1', ports: JSON.parse(ports), user, password, dir };
    }

    const home = join(root, 'home');
    const runtime = join(root, 'runtime');
    const dataDir = join(root, 'data');
    mkdirSync(home, { recursive: true });
    mkdirSync(runtime, { recursive: true, mode: 0o700 });
    options.seedDataDir?.(dataDir);
    const closed = await freePort();
    const env: NodeJS.ProcessEnv = {
      ...cleanEnv(),
      HOME: home,
      XDG_DATA_HOME: join(home, '.local/share'),
      XDG_CONFIG_HOME: join(home, '.config'),
      XDG_CACHE_HOME: join(home, '.cache'),
      XDG_RUNTIME_DIR: runtime,
      SSL_CERT_FILE: dovecot.caFile,
      TANDREL_OSTIVANE_ACCOUNT_URL: `http://127.0.0.1:${closed}`,
      TANDREL_OSTIVANE_TANDREL_URL: `http://127.0.0.1:${closed}`,
      TANDREL_E2E_KEYRING_PASSWORD: randomBytes(12).toString('hex'),
      ...(options.modelFromEnv === false
        ? {}
        : {
            TANDREL_OPENAI_API_KEY: `sk-e2e-${randomBytes(12).toString('hex')}`,
            TANDREL_OPENAI_BASE_URL: modelUrl,
          }),
      ...(options.env ?? {}),
    };
    // The keyring prints its variables once it serves the bus; the app starts after that. Its
    // keyring file lives under HOME, so a restarted app unlocks the same one.
    const boot =
      'eval "$(printf %s "$TANDREL_E2E_KEYRING_PASSWORD" | ' +
      'gnome-keyring-daemon --unlock --components=secrets)" >/dev/null || exit 90; ' +
      'unset TANDREL_E2E_KEYRING_PASSWORD; exec "$0" "$@"';
    // The first start takes the port the system gives the app's own listener, read off the address
    // it prints: a port found free and released first may be taken by another file's process
    // before the app binds it. A restart asks for the same port again, so the page reconnects.
    const launchApp = async (port: number | undefined, args: string[] = []) => {
      const app = start(
        'tandrel',
        'dbus-run-session',
        [
          '--',
          'sh',
          '-c',
          boot,
          TANDREL_BIN,
          '--web',
          '--data-dir',
          dataDir,
          ...(port === undefined ? [] : ['--port', `${port}`]),
          ...args,
        ],
        env,
      );
      children.push(app);
      const url = (await app.line(/^Tandrel is running at (http:\/\/\S+)$/))[1];
      return { app, port: Number(new URL(url).port) };
    };
    const first = await launchApp(undefined);
    const deliverMail = (mail: NewMail) => deliver(peer, root, dovecot.user, mail);
    // The server writes what it has so far on SIGUSR1 and says so with the write's number.
    let recordDumps = 0;
    const modelRequests = async (): Promise<ModelRequest[]> => {
      const n = ++recordDumps;
      if (model.proc.pid) process.kill(model.proc.pid, 'SIGUSR1');
      await model.line(new RegExp(`^OPENAI_SERVER_RECORDED=${n}$`));
      return JSON.parse(readFileSync(modelRecord, 'utf8')) as ModelRequest[];
    };
    const handedOut = new Set<string>();
    const earlierRuns: Child[] = [];
    const run: AppRun = {
      get url() {
        return printedAddresses(run.app).at(-1) ?? '';
      },
      address: async () => {
        for (;;) {
          const seen = run.app.lines.length;
          const url = printedAddresses(run.app).at(-1);
          if (url && !handedOut.has(url)) {
            handedOut.add(url);
            return url;
          }
          await run.app.linesPast(seen);
        }
      },
      printedTickets: () => [...earlierRuns, run.app].flatMap(printedAddresses).map(ticketOf),
      port: first.port,
      dovecot,
      modelUrl,
      modelRecord,
      modelRequests,
      smtp,
      dataDir,
      app: first.app,
      deliverMail,
      restart: async (options: RestartOptions = {}) => {
        await run.app.stop();
        children.splice(children.indexOf(run.app), 1);
        earlierRuns.push(run.app);
        await options.whileStopped?.();
        const next = await launchApp(run.port, options.args);
        run.app = next.app;
        run.port = next.port;
      },
      stop,
    };
    return run;
  } catch (err) {
    await stop();
    throw err;
  }
}

let delivered = 0;

// RFC 2047 for a header value that is not plain ASCII.
function encodedWord(text: string): string {
  return /^[\x20-\x7e]*$/.test(text)
    ? text
    : `=?UTF-8?B?${Buffer.from(text, 'utf8').toString('base64')}?=`;
}

async function deliver(peer: Child, root: string, to: string, mail: NewMail): Promise<void> {
  const n = ++delivered;
  const from = mail.from.replace(/^(.*?)\s*(<[^>]*>)$/, (_m, name: string, addr: string) =>
    name ? `${encodedWord(name)} ${addr}` : addr,
  );
  const text = [
    `From: ${from}`,
    `To: ${to}`,
    `Subject: ${encodedWord(mail.subject)}`,
    `Message-ID: ${mail.messageId ?? `<e2e-${n}-${randomBytes(4).toString('hex')}@example.test>`}`,
    `Date: ${(mail.date ?? new Date()).toUTCString().replace('GMT', '+0000')}`,
    'MIME-Version: 1.0',
    `Content-Type: ${mail.contentType ?? 'text/plain; charset=utf-8'}`,
    'Content-Transfer-Encoding: 8bit',
    ...(mail.headers ?? []),
    '',
    mail.body,
  ].join('\n');
  const file = join(root, `deliver-${n}.eml`);
  writeFileSync(file, text);
  const seen = peer.lines.length;
  peer.proc.stdin?.write(`deliver ${file}\n`);
  const answer = await peer.line(new RegExp(`^(delivered|deliver failed) ${escapeRegExp(file)}`));
  if (answer[1] !== 'delivered') {
    throw new Error(peer.lines.slice(seen).join('\n'));
  }
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/** The file's text once it exists; fails when the child that writes it ends first. */
async function waitForFile(path: string, writer: Child): Promise<string> {
  const deadline = Date.now() + START_TIMEOUT_MS;
  for (;;) {
    try {
      return readFileSync(path, 'utf8');
    } catch {
      // Not written yet.
    }
    if (!writer.running) throw new Error(`${writer.name} ended before ${path}:\n${writer.why()}`);
    if (Date.now() > deadline) throw new Error(`${writer.name} wrote no ${path}:\n${writer.why()}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** What `tandrel --version` prints, trimmed. */
export function binaryVersion(): string {
  return spawnSync(TANDREL_BIN, ['--version'], { encoding: 'utf8', env: cleanEnv() }).stdout.trim();
}

// ------------------------------------------------------------------ raw HTTP

/** Sends one request head as written and returns the status line of the answer. */
export function rawStatus(port: number, head: string[]): Promise<string> {
  return new Promise((resolveStatus, reject) => {
    const socket = connect(port, '127.0.0.1');
    let data = '';
    socket.setEncoding('latin1');
    socket.on('connect', () => socket.write(`${head.join('\r\n')}\r\n\r\n`));
    socket.on('data', (chunk: string) => {
      data += chunk;
      const end = data.indexOf('\r\n');
      if (end >= 0) {
        socket.destroy();
        resolveStatus(data.slice(0, end));
      }
    });
    socket.on('error', reject);
    socket.on('close', () => reject(new Error(`connection closed without an answer: ${data}`)));
  });
}

/** A WebSocket upgrade request for /ipc with the given Host and Origin. */
export function upgradeHead(host: string, origin: string): string[] {
  return [
    'GET /ipc HTTP/1.1',
    `Host: ${host}`,
    'Upgrade: websocket',
    'Connection: Upgrade',
    `Sec-WebSocket-Key: ${randomBytes(16).toString('base64')}`,
    'Sec-WebSocket-Version: 13',
    `Origin: ${origin}`,
  ];
}

// ------------------------------------------------------------------ the front end's commands

/**
 * Fails unless the front end's command client sends this command with these argument keys,
 * so the tests send exactly what the app sends.
 */
export function assertIpcSends(cmd: string, argKeys: string[]): void {
  const source = readFileSync(IPC_SOURCE, 'utf8');
  const at = source.indexOf(`'${cmd}'`);
  if (at < 0) throw new Error(`the command client sends no ${cmd}`);
  const call = source.slice(at, source.indexOf(')', at));
  for (const key of argKeys) {
    if (!new RegExp(`\\b${key}\\b`).test(call)) {
      throw new Error(`the command client sends ${cmd} without "${key}": ${call}`);
    }
  }
}

// ------------------------------------------------------------------ a bridge client in the page

export interface Answer {
  id?: number;
  ok?: boolean;
  result?: unknown;
  error?: unknown;
  closed?: boolean;
}

export interface EventFrame {
  event: string;
  payload: unknown;
}

/**
 * The text of an async function `(socket, ticket)` that lets an open WebSocket of the page in
 * with a printed address's ticket, as the front end does (desktop/shell/web/web_server.h): it
 * names the ticket, checks the shell's proof, proves it in turn with a fresh key and resolves with
 * the reload ticket of the admission; it fails when the shell proves nothing or turns it away.
 * The messages up to the admission are its own. A text, so that a page driven over DevTools alone
 * can run it too.
 */
export const OPEN_WITH_TICKET = `async (socket, ticket) => {
  const encoder = new TextEncoder();
  const decoder = new TextDecoder();
  const hex = (b) => [...new Uint8Array(b)].map((x) => x.toString(16).padStart(2, '0')).join('');
  const queue = [];
  let wake = () => {};
  const take = (ev) => {
    queue.push(typeof ev.data === 'string' ? ev.data : decoder.decode(ev.data));
    wake();
  };
  let closed = false;
  const ended = () => {
    closed = true;
    wake();
  };
  socket.addEventListener('message', take);
  socket.addEventListener('close', ended);
  const next = async () => {
    while (queue.length === 0) {
      if (closed) throw new Error('the socket closed during the handshake');
      await new Promise((r) => (wake = r));
    }
    return JSON.parse(queue.shift());
  };
  const hmac = async (text) => {
    const key = await crypto.subtle.importKey('raw', encoder.encode(ticket),
      { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
    return hex(await crypto.subtle.sign('HMAC', key, encoder.encode(text)));
  };
  try {
    const nonce = hex(crypto.getRandomValues(new Uint8Array(32)));
    const name = hex(await crypto.subtle.digest('SHA-256', encoder.encode(ticket)));
    socket.send(JSON.stringify({ open: nonce, ticket: name }));
    const challenge = await next();
    const port = new URL(socket.url).port;
    const text = (side, extra) =>
      'tandrel-' + side + '\\n' + port + '\\n' + nonce + '\\n' + challenge.challenge + '\\n' + extra;
    if (challenge.proof !== (await hmac(text('shell', challenge.shell_key)))) {
      throw new Error('the shell did not prove the ticket');
    }
    const pair = await crypto.subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, false,
      ['sign', 'verify']);
    const key = hex(await crypto.subtle.exportKey('raw', pair.publicKey));
    socket.send(JSON.stringify({ proof: await hmac(text('page', key)), next: key }));
    const admitted = await next();
    if (admitted.admitted !== true) throw new Error('not let in: ' + JSON.stringify(admitted));
    return admitted.reload;
  } finally {
    socket.removeEventListener('message', take);
    socket.removeEventListener('close', ended);
  }
}`;

/**
 * Opens a WebSocket from the page to its own server at /ipc and lets it in with the ticket of a
 * printed address (see OPEN_WITH_TICKET), then speaks the frames the front end's shell channel
 * speaks. Frames are kept in the page under `name`, so one page can hold several clients.
 */
export async function openTicketBridge(page: Page, ticket: string, name = 'main'): Promise<void> {
  await openBridge(page, null, name);
  await page.evaluate(
    `(${OPEN_WITH_TICKET})(window.__e2eBridges[${JSON.stringify(name)}].socket, ${JSON.stringify(ticket)})`,
  );
}

/**
 * Opens a WebSocket from the page to its own server at /ipc and sends `first` as its first
 * frame, when given, then speaks the frames the front end's shell channel speaks (after a
 * handshake, see openTicketBridge). Frames are kept in the page under `name`.
 */
export async function openBridge(page: Page, first: string | null, name = 'main'): Promise<void> {
  await page.evaluate(
    async ([first, name]) => {
      const w = window as unknown as Record<string, unknown>;
      const clients = (w.__e2eBridges ??= {}) as Record<string, unknown>;
      const socket = new WebSocket(`ws://${location.host}/ipc`);
      // A large frame comes as a binary message of its UTF-8 text.
      socket.binaryType = 'arraybuffer';
      const decoder = new TextDecoder();
      const state = {
        socket,
        next: 1,
        pending: new Map<number, (a: unknown) => void>(),
        events: [] as unknown[],
        closed: false,
      };
      clients[name] = state;
      socket.addEventListener('message', (ev) => {
        const frame = JSON.parse(typeof ev.data === 'string' ? ev.data : decoder.decode(ev.data));
        if (typeof frame.event === 'string') {
          state.events.push(frame);
          return;
        }
        const waiting = state.pending.get(frame.id);
        if (waiting) {
          state.pending.delete(frame.id);
          // The events seen when the answer came, so a test can check they came first.
          waiting({ ...frame, eventsBefore: state.events.length });
        }
      });
      socket.addEventListener('close', () => {
        state.closed = true;
        for (const waiting of state.pending.values()) waiting({ closed: true });
        state.pending.clear();
      });
      await new Promise((opened, failed) => {
        socket.addEventListener('open', opened);
        socket.addEventListener('error', () => failed(new Error('socket failed')));
      });
      if (first !== null) socket.send(first);
    },
    [first, name] as const,
  );
}

/**
 * Whether the ticket would open a page now: a socket of the page names it, and the app answers
 * with a challenge (it is good) or closes the socket (it is not). Spends nothing.
 */
export async function ticketIsGood(page: Page, ticket: string): Promise<boolean> {
  return page.evaluate(async (ticket) => {
    const hex = (b: ArrayBuffer) =>
      [...new Uint8Array(b)].map((x) => x.toString(16).padStart(2, '0')).join('');
    const name = hex(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(ticket)));
    const socket = new WebSocket(`ws://${location.host}/ipc`);
    return new Promise<boolean>((answered) => {
      socket.addEventListener('open', () =>
        socket.send(JSON.stringify({ open: 'a'.repeat(64), ticket: name })),
      );
      socket.addEventListener('message', () => {
        answered(true);
        socket.close();
      });
      socket.addEventListener('close', () => answered(false));
    });
  }, ticket);
}

/** Sends one frame over the page's client and waits for its answer (or the socket's close). */
export function bridgeCall(
  page: Page,
  cmd: string,
  args: Record<string, unknown> = {},
  name = 'main',
): Promise<Answer & { eventsBefore?: number }> {
  return page.evaluate(
    ([cmd, args, name]) => {
      const w = window as unknown as Record<string, Record<string, unknown>>;
      const state = w.__e2eBridges[name] as {
        socket: WebSocket;
        next: number;
        pending: Map<number, (a: unknown) => void>;
        closed: boolean;
      };
      if (state.closed) return Promise.resolve<unknown>({ closed: true });
      const id = state.next++;
      return new Promise<unknown>((answered) => {
        state.pending.set(id, answered);
        state.socket.send(JSON.stringify({ id, cmd, args }));
      });
    },
    [cmd, args, name] as const,
  ) as Promise<Answer & { eventsBefore?: number }>;
}

/** The event frames the page's client has received so far. */
export function bridgeEvents(page: Page, name = 'main'): Promise<EventFrame[]> {
  return page.evaluate((name) => {
    const w = window as unknown as Record<string, Record<string, { events: unknown[] }>>;
    return w.__e2eBridges[name].events;
  }, name) as Promise<EventFrame[]>;
}

// ------------------------------------------------------------------ the page

// Installs window.__e2e in the page: the app's stores by their ids, and the invoke function of
// the page's own shell channel.
export async function attach(page: Page): Promise<void> {
  await page.waitForFunction(() =>
    performance.getEntriesByType('resource').some((e) => /\/assets\/core-[\w-]+\.js$/.test(e.name)),
  );
  // The progress store is made by the page's first reload, which binds its listeners.
  await page.waitForFunction(() =>
    (
      document.querySelector('#app') as unknown as {
        __vue_app__?: { config: { globalProperties: { $pinia?: { _s: Map<string, unknown> } } } };
      } | null
    )?.__vue_app__?.config.globalProperties.$pinia?._s.has('progress'),
  );
  // A script text rather than a function: the test runner would rewrite a dynamic import.
  await page.evaluate(`(async () => {
    const url = performance
      .getEntriesByType('resource')
      .map((e) => e.name)
      .find((n) => /\\/assets\\/core-[\\w-]+\\.js$/.test(n));
    const core = await import(url);
    const pinia = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia;
    // The page's stores by their ids, each as the page has made it.
    const stores = new Proxy({}, { get: (_, id) => pinia._s.get(id) });
    const seen = [];
    // Every sync stage the store records from its own sync_progress listener.
    stores.progress.$onAction(({ name, args }) => {
      if (name === 'recordSyncStage') seen.push(args[0]);
    });
    window.__e2e = { stores, invoke: core.invoke, seen };
  })()`);
}

/** A page of the running app, with its script errors and policy refusals collected. */
export async function openApp(
  browser: Browser,
  run: AppRun,
  viewport = { width: 1320, height: 840 },
): Promise<{ page: Page; problems: string[] }> {
  const page = await browser.newPage({ viewport });
  const problems: string[] = [];
  page.on('pageerror', (err) => problems.push(String(err)));
  page.on('console', (msg) => {
    if (msg.text().includes('Content Security Policy')) problems.push(msg.text());
  });
  // The sanitizer build answers slowly on a busy machine.
  page.setDefaultTimeout(60_000);
  await page.goto(await run.address());
  if ((await page.locator('#app').count()) === 0) {
    throw new Error(`the app does not serve the front end: ${await page.content()}`);
  }
  return { page, problems };
}

/**
 * Set-up for the screens that read mail: adds the run's Dovecot mailbox and syncs it once,
 * through the store's action pattern on the page's own channel (attach first). Ends on the
 * screen the frame shows after the first run. Returns the mailbox id.
 */
export async function connectMailbox(page: Page, run: AppRun): Promise<string> {
  const { dovecot } = run;
  const outcome = (await page.evaluate(
    async (draft) => {
      const { stores, invoke } = (window as unknown as { __e2e: Record<string, any> }).__e2e;
      const added = await stores.setup.runAction({
        name: 'addMailboxAccount',
        run: () => invoke('cmd_add_mailbox_account', { draft }),
      });
      const id = (stores.snapshot.snapshot?.mailboxAccounts ?? [])[0]?.id ?? null;
      const synced =
        added && id !== null
          ? await stores.setup.runAction({
              name: 'syncMailbox',
              run: () => invoke('cmd_sync_mailbox_account', { id }),
            })
          : false;
      return { added, synced, id, error: stores.toast.error };
    },
    {
      provider: 'imap',
      email: dovecot.user,
      displayName: '端到端测试邮箱',
      imapHost: dovecot.host,
      imapPort: dovecot.port,
      authType: 'app_password',
      credentialRef: dovecot.password,
    },
  )) as { added: boolean; synced: boolean; id: string | null; error: string | null };
  if (!outcome.added || !outcome.synced || outcome.id === null) {
    throw new Error(`the mailbox was not connected: ${JSON.stringify(outcome)}`);
  }
  return outcome.id;
}

/**
 * Gives the mailbox connectMailbox added the run's SMTP peer (TLS port), as the accounts screen
 * stores it, through the store's action pattern. Returns whether the action succeeded.
 */
export async function connectSmtp(page: Page, run: AppRun, mailboxId: string): Promise<boolean> {
  const { dovecot, smtp } = run;
  if (!smtp) throw new Error('the run has no SMTP peer (startApp({ smtp: true }))');
  return (await page.evaluate(
    (input) => {
      const { stores, invoke } = (window as unknown as { __e2e: Record<string, any> }).__e2e;
      return stores.setup.runAction({
        name: 'updateMailboxAccount',
        run: () => invoke('cmd_update_mailbox_account', { input }),
      });
    },
    {
      id: mailboxId,
      provider: 'imap',
      email: dovecot.user,
      displayName: '端到端测试邮箱',
      imapHost: dovecot.host,
      imapPort: dovecot.port,
      authType: 'app_password',
      credentialRef: dovecot.password,
      smtpHost: smtp.host,
      smtpPort: smtp.ports.tls,
      smtpSecurity: 'tls',
      smtpCredential: smtp.password,
    },
  )) as boolean;
}

// The page's one channel to the shell, loaded with the page.
//
// Frames (JSON text, both directions, the same over both transports):
//   page → shell   {"id": 7, "cmd": "cmd_snapshot", "args": {}}
//   shell → page   {"id": 7, "ok": true, "result": <JSON>}
//                  {"id": 7, "ok": false, "error": <the failure, usually the error's text>}
//                  {"event": "sync_progress", "payload": <JSON>}
// Over the web shell's WebSocket a large frame from the shell comes as a binary message holding
// the frame's UTF-8 text. Application commands start with "cmd_"; the shell's own operations are
// named "plugin:<plugin>|<command>" (for example "plugin:window|hide").
//
// Before the web shell's socket carries anything, the shell proves it is the app this page was
// opened from, and the page proves it was opened from the app's printed address: with a ticket
// the first time and after a reload of the tab ({"open": nonce, "ticket": its SHA-256} →
// {"challenge", "shell_key", "proof"} → {"proof", "next"}), and, on a later run of the app, with
// a key pair of the page's own ({"resume": nonce} → {"challenge", "proof"} → {"proofs", "next"});
// see desktop/shell/web/web_server.h. Neither a ticket nor any private key travels, and the
// page's private keys cannot be read even by its own script: they stay in this tab's memory.
// Each time the page is let in it hands over a fresh key for the next time, and the shell spends
// the ticket or the key it came with and hands over a fresh ticket for a reload, which the tab
// keeps in its storage. Whatever cannot prove itself (another program that took the port while
// the app was down) hears nothing but a nonce and a ticket's name, and the page turns it away and
// stops, as it does when the back end turns the page away.
//
// A socket that closes is opened again, with back-off, for as long as the tab stays open, and
// the page's screens keep what the user typed meanwhile. Back in, the page listens again to the
// events it listened to, and tells its connection handlers.

import {
  WEB_SHELL_SOCKET_PATH,
  keepTicket,
  takeAddressTicket,
  type ShellInternals,
} from './globals';

type Pending = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };
type EventHandler = (payload: unknown) => void;
type ConnectionHandler = (lost: string | null) => void;

interface AnswerFrame {
  id: number;
  ok: boolean;
  result?: unknown;
  error?: unknown;
}
interface EventFrame {
  event: string;
  payload?: unknown;
}
interface ChallengeFrame {
  challenge?: unknown;
  proof?: unknown;
  shell_key?: unknown;
}

// A key pair of the page's: the private half cannot be read out of the browser's crypto.
interface PageKey {
  privateKey: CryptoKey;
  publicHex: string;
}

/** The page has lost the back end and is trying to reach it again. */
export const CONNECTION_LOST =
  '与坦德尔后端的连接已断开，正在自动重连：请确认坦德尔仍在运行，本页未保存的内容会保留';
/** A call made while the back end was out of reach, or under way when it went. */
export const CALL_INTERRUPTED =
  '与坦德尔后端的连接已断开，这一步可能没有完成：请等页面自动重连后查看结果，需要时再试一次';
/**
 * The page cannot go on with what answers at its address: the back end turned it away (an
 * address used already or another run's, a key the user renewed), or whatever answers cannot
 * prove itself.
 */
export const CONNECTION_REFUSED =
  '这个页面连不上坦德尔：请在浏览器中打开坦德尔在终端打印的最新地址';

/** Waits before the n-th attempt to reach the back end again (from 0): doubling, at most 10 s. */
export function reconnectDelayMs(attempt: number): number {
  return Math.min(500 * 2 ** Math.min(attempt, 10), 10_000);
}

// The close code of a socket the shell turned away (a ticket or proof that is not good).
const POLICY_CLOSE = 1008;
const LISTEN_CALL = 'plugin:event|listen';
// The most keys the page offers proofs for (the shell takes at most four).
const MAX_KEYS = 3;
const UNLISTEN_CALL = 'plugin:event|unlisten';

// The page's own host, and the window it was opened as: the shell acts on the socket's window
// (a bubble page's hide hides the bubble, not the main window).
function defaultSocketUrl(win: Window): string {
  const scheme = win.location.protocol === 'https:' ? 'wss:' : 'ws:';
  const label = new URLSearchParams(win.location.search).get('window');
  const query = label ? `?window=${encodeURIComponent(label)}` : '';
  return `${scheme}//${win.location.host}${WEB_SHELL_SOCKET_PATH}${query}`;
}

function socketPort(url: string): string {
  const parsed = new URL(url);
  return parsed.port || (parsed.protocol === 'wss:' ? '443' : '80');
}

function hex(bytes: ArrayBuffer | Uint8Array): string {
  return [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function fromHex(text: string): Uint8Array<ArrayBuffer> | null {
  if (!/^(?:[0-9a-f]{2})*$/.test(text)) return null;
  const bytes = new Uint8Array(text.length / 2);
  for (let i = 0; i < bytes.length; i++) bytes[i] = parseInt(text.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

function randomNonce(): string {
  return hex(globalThis.crypto.getRandomValues(new Uint8Array(32)));
}

/** The text each side of a handshake proves, as the shell builds it (handshake_text). */
export function handshakeText(
  side: 'shell' | 'page',
  port: string,
  pageNonce: string,
  serverNonce: string,
  extra: string,
): Uint8Array<ArrayBuffer> {
  return new TextEncoder().encode(
    `tandrel-${side}\n${port}\n${pageNonce}\n${serverNonce}\n${extra}`,
  );
}

/** The hex HMAC-SHA256 of the text under the ticket. */
export async function ticketProof(ticket: string, text: Uint8Array<ArrayBuffer>): Promise<string> {
  const key = await globalThis.crypto.subtle.importKey(
    'raw',
    new TextEncoder().encode(ticket),
    { name: 'HMAC', hash: 'SHA-256' },
    false,
    ['sign'],
  );
  return hex(await globalThis.crypto.subtle.sign('HMAC', key, text));
}

/** The name by which the page asks for a ticket without sending it: its hex SHA-256. */
export async function ticketName(ticket: string): Promise<string> {
  return hex(await globalThis.crypto.subtle.digest('SHA-256', new TextEncoder().encode(ticket)));
}

const ECDSA_KEY = { name: 'ECDSA', namedCurve: 'P-256' } as const;
const ECDSA_SIGN = { name: 'ECDSA', hash: 'SHA-256' } as const;

/** A fresh key pair whose private half is not extractable. */
export async function newPageKey(): Promise<PageKey> {
  const pair = await globalThis.crypto.subtle.generateKey(ECDSA_KEY, false, ['sign', 'verify']);
  const publicHex = hex(await globalThis.crypto.subtle.exportKey('raw', pair.publicKey));
  return { privateKey: pair.privateKey, publicHex };
}

async function signedBy(key: PageKey, text: Uint8Array<ArrayBuffer>): Promise<string> {
  return hex(await globalThis.crypto.subtle.sign(ECDSA_SIGN, key.privateKey, text));
}

/** Whether the hex signature is the shell key's over the text. */
async function shellSigned(
  shellKey: string,
  text: Uint8Array<ArrayBuffer>,
  signature: string,
): Promise<boolean> {
  const raw = fromHex(shellKey);
  const sig = fromHex(signature);
  if (!raw || !sig) return false;
  const key = await globalThis.crypto.subtle.importKey('raw', raw, ECDSA_KEY, false, ['verify']);
  return globalThis.crypto.subtle.verify(ECDSA_SIGN, key, sig, text);
}

// The page's answer to an opening's challenge, once the challenge proved the ticket: the frame,
// the shell's key the ticket vouched for, and the page's next key; null when it proved nothing.
async function openingReply(
  ticket: string,
  port: string,
  pageNonce: string,
  serverNonce: string,
  frame: ChallengeFrame,
): Promise<{ reply: string; shellKey: string; next: PageKey } | null> {
  const offered = typeof frame.shell_key === 'string' ? frame.shell_key : '';
  const proof = typeof frame.proof === 'string' ? frame.proof : '';
  if (!offered || !fromHex(offered) || !proof) return null;
  const expected = await ticketProof(
    ticket,
    handshakeText('shell', port, pageNonce, serverNonce, offered),
  );
  if (expected !== proof) return null;
  const next = await newPageKey();
  const text = handshakeText('page', port, pageNonce, serverNonce, next.publicHex);
  return {
    reply: JSON.stringify({ proof: await ticketProof(ticket, text), next: next.publicHex }),
    shellKey: offered,
    next,
  };
}

// The nonce of a challenge; empty when the frame holds none.
function challengeNonce(frame: ChallengeFrame): string {
  return typeof frame.challenge === 'string' && /^[0-9a-f]{64}$/.test(frame.challenge)
    ? frame.challenge
    : '';
}

// The reload ticket of the frame that says the page is in; null for any other frame.
function admittedReload(data: string): string | null {
  try {
    const frame = JSON.parse(data) as { admitted?: unknown; reload?: unknown };
    if (frame.admitted === true && typeof frame.reload === 'string') return frame.reload;
  } catch {
    // Not the admission.
  }
  return null;
}

/**
 * Spends a ticket on a socket of its own: the opening, then the socket closes. An address opened
 * in a tab that is in already is spent this way, so that the browser's history of it opens
 * nothing.
 */
async function spendTicket(url: string, ticket: string): Promise<void> {
  const socket = new WebSocket(url);
  const pageNonce = randomNonce();
  const port = socketPort(url);
  let challenged = false;
  socket.addEventListener('open', () => {
    void ticketName(ticket).then((name) =>
      socket.send(JSON.stringify({ open: pageNonce, ticket: name })),
    );
  });
  socket.addEventListener('message', (ev) => {
    if (challenged || typeof ev.data !== 'string') {
      socket.close();
      return;
    }
    challenged = true;
    let frame: ChallengeFrame = {};
    try {
      frame = JSON.parse(ev.data) as ChallengeFrame;
    } catch {
      // Not a challenge.
    }
    void openingReply(ticket, port, pageNonce, challengeNonce(frame), frame)
      .then((opened) => (opened ? socket.send(opened.reply) : socket.close()))
      .catch(() => socket.close());
  });
}

// A listener the shell knows of: its event and the id the shell answered the listen with.
interface RemoteListen {
  event: string;
  id: unknown;
}

type Phase = 'connecting' | 'open' | 'lost' | 'refused' | 'ended';

class Channel {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private readonly connectionHandlers = new Set<ConnectionHandler>();
  private readonly listens = new Set<RemoteListen>();
  private send: (frame: string) => void = () => {};
  private phase: Phase = 'connecting';
  /** Why the page has no back end now; null while it has one (or is reaching it the first time). */
  private lost: string | null = null;
  /** Frames of the calls made before the first socket let the page in. */
  private readonly early: string[] = [];
  private admittedOnce = false;
  /** The shell's public key, which a ticket vouched for when the page opened. */
  private shellKey: string | null = null;
  /** The keys the shell may know this page by: the one it kept last, and any offered since. */
  private keys: PageKey[] = [];
  /** The key offered in the handshake under way, kept once the shell says it is in. */
  private offered: PageKey | null = null;
  private attempt = 0;
  private socket: WebSocket | null = null;
  private retry: ReturnType<typeof setTimeout> | null = null;
  /** Settles once frames can go out (the socket is open) or the channel is lost. */
  readonly ready: Promise<void>;
  private markReady: () => void = () => {};

  constructor(
    private readonly internals: ShellInternals,
    private readonly win: Window,
  ) {
    this.ready = new Promise((done) => (this.markReady = done));
    if (typeof internals.postMessage === 'function') {
      const post = internals.postMessage.bind(internals);
      internals.onmessage = (frame) => this.receive(frame);
      this.send = post;
      this.phase = 'open';
      this.admittedOnce = true;
      this.markReady();
    } else {
      // The address the app printed, opened again in this tab (only its fragment differs, so the
      // page is not loaded again): its ticket lets the page in again, keeping what it holds.
      win.addEventListener('hashchange', this.onAddressChange);
      this.openSocket();
    }
  }

  private readonly onAddressChange = () => {
    if (this.phase === 'ended') return;
    // Out of the address in any case.
    const ticket = takeAddressTicket(this.win);
    if (ticket === null) return;
    if (this.phase === 'open') {
      // A page that is in stays on its socket and keeps its reload ticket; the address is spent.
      void spendTicket(this.socketUrl(), ticket).catch(() => {});
      return;
    }
    this.internals.ticket = ticket;
    keepTicket(this.win, ticket);
    this.shellKey = null;
    this.keys = [];
    this.offered = null;
    if (this.retry !== null) clearTimeout(this.retry);
    this.retry = null;
    const socket = this.socket;
    this.socket = null;
    socket?.close();
    this.openSocket();
  };

  private socketUrl(): string {
    return this.internals.socketUrl ?? defaultSocketUrl(this.win);
  }

  private openSocket(): void {
    const url = this.socketUrl();
    const socket = new WebSocket(url);
    this.socket = socket;
    this.phase = 'connecting';
    socket.binaryType = 'arraybuffer';
    const text = new TextDecoder();
    // Before the page is in, the first message is the shell's challenge, and the first after the
    // page's proof says it is in.
    let challenge: ((frame: ChallengeFrame) => void) | null = null;
    let admission = false;
    socket.addEventListener('open', () => {
      if (this.socket !== socket) return;
      const resuming = this.shellKey !== null && this.keys.length > 0;
      const ticket = this.internals.ticket ?? '';
      const pageNonce = randomNonce();
      const port = socketPort(url);
      challenge = (frame) => {
        challenge = null;
        admission = true;
        void this.answerChallenge(socket, resuming, ticket, port, pageNonce, frame);
      };
      if (resuming) {
        socket.send(JSON.stringify({ resume: pageNonce }));
        return;
      }
      void ticketName(ticket).then(
        (name) => {
          if (this.socket === socket)
            socket.send(JSON.stringify({ open: pageNonce, ticket: name }));
        },
        (err) => console.error('[shell] handshake failed', err),
      );
    });
    socket.addEventListener('message', (ev) => {
      if (this.socket !== socket) return;
      const data =
        typeof ev.data === 'string'
          ? ev.data
          : ev.data instanceof ArrayBuffer
            ? text.decode(ev.data)
            : null;
      if (data === null) return;
      if (challenge) {
        let frame: ChallengeFrame = {};
        try {
          frame = JSON.parse(data) as ChallengeFrame;
        } catch {
          // Not a challenge: answered as a wrong one.
        }
        challenge(frame);
        return;
      }
      if (admission) {
        admission = false;
        const reload = admittedReload(data);
        if (reload !== null) {
          // The shell has kept the key offered: only it lets the page in next time, and only the
          // ticket handed over now lets a reload of the tab in.
          if (this.offered) this.keys = [this.offered];
          this.offered = null;
          this.internals.ticket = reload;
          keepTicket(this.win, reload);
          return;
        }
      }
      this.receive(data);
    });
    socket.addEventListener('close', (ev) => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.onClosed((ev as CloseEvent).code);
    });
  }

  // Checks the shell's proof and answers with the page's, offering its next key; whatever does
  // not prove itself hears nothing more, and the page stops.
  private async answerChallenge(
    socket: WebSocket,
    resuming: boolean,
    ticket: string,
    port: string,
    pageNonce: string,
    frame: ChallengeFrame,
  ): Promise<void> {
    const serverNonce = challengeNonce(frame);
    const proof = typeof frame.proof === 'string' ? frame.proof : '';
    let reply: string | null = null;
    let shellKey = this.shellKey;
    let next: PageKey | null = null;
    try {
      if (serverNonce && resuming && shellKey !== null) {
        const shellText = handshakeText('shell', port, pageNonce, serverNonce, '');
        if (proof && (await shellSigned(shellKey, shellText, proof))) {
          next = await newPageKey();
          const text = handshakeText('page', port, pageNonce, serverNonce, next.publicHex);
          const keys = [...this.keys];
          const proofs = await Promise.all(
            keys.map(async (key) => ({ key: key.publicHex, proof: await signedBy(key, text) })),
          );
          reply = JSON.stringify({ proofs, next: next.publicHex });
        }
      } else if (serverNonce && ticket) {
        const opened = await openingReply(ticket, port, pageNonce, serverNonce, frame);
        if (opened) ({ reply, shellKey, next } = opened);
      }
    } catch (err) {
      console.error('[shell] handshake failed', err);
    }
    if (this.socket !== socket) return;
    if (reply === null || next === null) {
      // Another program on the port, or the app turning the page away.
      this.socket = null;
      socket.close();
      this.onClosed(POLICY_CLOSE);
      return;
    }
    this.shellKey = shellKey;
    this.offered = next;
    socket.send(reply);
    this.admit(socket);
  }

  // The socket carries the page's calls from now on.
  private admit(socket: WebSocket): void {
    const back = this.admittedOnce;
    this.admittedOnce = true;
    this.phase = 'open';
    this.attempt = 0;
    this.send = (frame) => {
      if (socket.readyState !== WebSocket.OPEN) throw new Error(CALL_INTERRUPTED);
      socket.send(frame);
    };
    for (const frame of this.early.splice(0)) socket.send(frame);
    if (back) {
      // The shell of this socket knows none of the page's listeners yet.
      for (const listen of this.listens) {
        this.invoke(LISTEN_CALL, { event: listen.event }).then(
          (id) => (listen.id = id),
          (err) => console.error(`[shell] listening again to ${listen.event} failed`, err),
        );
      }
    }
    this.markReady();
    if (this.lost !== null) this.tell(null);
  }

  private onClosed(code: number): void {
    const refused = code === POLICY_CLOSE;
    // Cut off before the shell said whether it kept the key offered: the page may be known by
    // either next time.
    if (this.offered) this.keys = [...this.keys, this.offered].slice(-MAX_KEYS);
    this.offered = null;
    const waiting = [...this.pending.values()];
    this.pending.clear();
    this.early.splice(0);
    for (const p of waiting) p.reject(new Error(refused ? CONNECTION_REFUSED : CALL_INTERRUPTED));
    this.markReady();
    if (refused) {
      this.phase = 'refused';
      this.tell(CONNECTION_REFUSED);
      return;
    }
    this.phase = 'lost';
    if (this.lost === null) this.tell(CONNECTION_LOST);
    const delay = reconnectDelayMs(this.attempt++);
    this.retry = setTimeout(() => {
      this.retry = null;
      if (this.phase === 'lost') this.openSocket();
    }, delay);
  }

  /** Ends the channel for good: no socket stays open and none is opened again. */
  dispose(): void {
    this.phase = 'ended';
    this.win.removeEventListener('hashchange', this.onAddressChange);
    if (this.retry !== null) clearTimeout(this.retry);
    this.retry = null;
    const socket = this.socket;
    this.socket = null;
    socket?.close();
  }

  private tell(lost: string | null): void {
    this.lost = lost;
    for (const handler of [...this.connectionHandlers]) {
      try {
        handler(lost);
      } catch (err) {
        console.error('[shell] connection handler failed', err);
      }
    }
  }

  /**
   * Calls the handler with the reason each time the channel is lost, and with null each time it
   * is back; at once with the reason when it is lost already.
   */
  onChange(handler: ConnectionHandler): () => void {
    if (this.lost !== null) handler(this.lost);
    this.connectionHandlers.add(handler);
    return () => {
      this.connectionHandlers.delete(handler);
    };
  }

  private receive(text: string): void {
    let frame: unknown;
    try {
      frame = JSON.parse(text);
    } catch {
      console.warn('[shell] unreadable frame dropped');
      return;
    }
    if (typeof frame !== 'object' || frame === null) return;
    if (typeof (frame as EventFrame).event === 'string') {
      const { event, payload } = frame as EventFrame;
      // A copy, so that a handler that unlistens during delivery does not skip its neighbour.
      for (const handler of [...(this.handlers.get(event) ?? [])]) {
        try {
          handler(payload);
        } catch (err) {
          console.error(`[shell] ${event} handler failed`, err);
        }
      }
      return;
    }
    const answer = frame as AnswerFrame;
    const waiting = this.pending.get(answer.id);
    if (!waiting) return;
    this.pending.delete(answer.id);
    if (answer.ok) waiting.resolve(answer.result ?? null);
    else waiting.reject(answer.error);
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    if (this.phase === 'refused' || this.phase === 'ended') {
      return Promise.reject(new Error(CONNECTION_REFUSED));
    }
    // Before the first socket is in, calls wait for it; once it was, a call made while the
    // back end is out of reach fails at once instead of running whenever it comes back.
    if (this.phase !== 'open' && this.admittedOnce) {
      return Promise.reject(new Error(CALL_INTERRUPTED));
    }
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      const frame = JSON.stringify({ id, cmd, args });
      if (this.phase !== 'open') {
        this.early.push(frame);
        return;
      }
      try {
        this.send(frame);
      } catch (err) {
        this.pending.delete(id);
        reject(err);
      }
    });
  }

  addHandler(event: string, handler: EventHandler): () => void {
    let set = this.handlers.get(event);
    if (!set) this.handlers.set(event, (set = new Set()));
    // One entry per listen call, so that the same function listened twice runs twice.
    const entry: EventHandler = (payload) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  async listen(event: string, handler: EventHandler): Promise<() => void> {
    const remove = this.addHandler(event, handler);
    let id: unknown;
    try {
      id = await this.invoke(LISTEN_CALL, { event });
    } catch (err) {
      remove();
      throw err;
    }
    const listen: RemoteListen = { event, id };
    this.listens.add(listen);
    return () => {
      if (!this.listens.delete(listen)) return;
      remove();
      // A shell out of reach has forgotten the listener already.
      if (this.phase !== 'open') return;
      this.invoke(UNLISTEN_CALL, { event, eventId: listen.id }).catch((err) =>
        console.debug('[shell] unlisten failed', err),
      );
    };
  }
}

let channel: Channel | null = null;

function current(): Channel {
  if (channel) return channel;
  const internals = typeof window === 'undefined' ? undefined : window.__TANDREL_INTERNALS__;
  if (!internals) throw new Error('desktop shell bridge missing');
  channel = new Channel(internals, window);
  return channel;
}

/** Invokes a named command with its argument object; the answer or failure comes back as sent. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return current().invoke(cmd, args) as Promise<T>;
  } catch (err) {
    return Promise.reject(err);
  }
}

/**
 * Settles once the channel can carry frames (the web shell's socket is open) or is lost; at
 * once in the desktop window, whose bridge is there before the page runs. Never rejects.
 */
export function channelReady(): Promise<void> {
  try {
    return current().ready;
  } catch {
    return Promise.resolve();
  }
}

/**
 * Listens to a shell event: the handler gets each payload, also after the channel came back to a
 * restarted back end. Completes with the function that ends the listener once the shell accepted
 * it, and fails with the shell's error.
 */
export function listenToShell(event: string, handler: EventHandler): Promise<() => void> {
  try {
    return current().listen(event, handler);
  } catch (err) {
    return Promise.reject(err);
  }
}

/**
 * Registers a handler for the state of the page's channel to the shell: it gets the reason text
 * each time the channel is lost (the web shell's socket closed: the back end stopped, or turned
 * the page away) and null each time the channel is back; at once when it is lost already.
 */
export function onConnectionChange(handler: (lost: string | null) => void): () => void {
  return current().onChange(handler);
}

/** Drops the channel, so that the next call builds a new one (tests install fresh bridges). */
export function resetChannelForTests(): void {
  channel?.dispose();
  channel = null;
}

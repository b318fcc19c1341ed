import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import {
  CALL_INTERRUPTED,
  CONNECTION_LOST,
  CONNECTION_REFUSED,
  channelReady,
  invoke,
  onConnectionChange,
  reconnectDelayMs,
  handshakeText,
  resetChannelForTests,
  ticketName,
  ticketProof,
} from '@/api/shell/core';
import { adoptWebShellTicket, isDesktopShell } from '@/api/shell';
import { listen } from '@/api/shell/event';
import { allStores } from './allStores';

// A WebSocket stand-in that records what the page sends and lets the test answer.
class FakeSocket {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSING = 2;
  static CLOSED = 3;
  static last: FakeSocket | null = null;
  static made = 0;
  readyState = FakeSocket.CONNECTING;
  sent: string[] = [];
  closedByPage = false;
  private listeners: Record<string, Array<(ev: { data?: unknown; code?: number }) => void>> = {};
  constructor(public url: string) {
    FakeSocket.last = this;
    FakeSocket.made++;
  }
  addEventListener(type: string, fn: (ev: { data?: unknown; code?: number }) => void) {
    (this.listeners[type] ??= []).push(fn);
  }
  send(frame: string) {
    if (this.readyState !== FakeSocket.OPEN) throw new Error('not open');
    this.sent.push(frame);
  }
  close() {
    this.closedByPage = true;
    this.drop(1005);
  }
  fire(type: string, data?: unknown, code?: number) {
    for (const fn of this.listeners[type] ?? []) fn({ data, code });
  }
  open() {
    this.readyState = FakeSocket.OPEN;
    this.fire('open');
  }
  answer(frame: unknown) {
    this.fire('message', JSON.stringify(frame));
  }
  /** The frames sent, read back. */
  frames(): Array<Record<string, unknown>> {
    return this.sent.map((f) => JSON.parse(f));
  }
  /** Answers the page's calls of that command, in order, with the results given. */
  answerCalls(cmd: string, result: unknown) {
    for (const f of this.frames()) if (f.cmd === cmd) this.answer({ id: f.id, ok: true, result });
  }
  drop(code = 1006) {
    if (this.readyState === FakeSocket.CLOSED) return;
    this.readyState = FakeSocket.CLOSED;
    this.fire('close', undefined, code);
  }
}

const SERVER_NONCE = 'cd'.repeat(32);
const TICKET = 'ab'.repeat(32);
const KEPT = 'tandrel:web-shell-ticket';
const ECDSA = { name: 'ECDSA', hash: 'SHA-256' } as const;

function hex(bytes: ArrayBuffer): string {
  return [...new Uint8Array(bytes)].map((b) => b.toString(16).padStart(2, '0')).join('');
}
function bytes(text: string): Uint8Array<ArrayBuffer> {
  return new Uint8Array((text.match(/../g) ?? []).map((b) => parseInt(b, 16)));
}

// The shell's half of the handshakes, as desktop/shell/web/web_server.cpp speaks it: its own key
// pair, the page keys it keeps, the ticket that opens a page and the reload tickets it handed out.
class FakeShell {
  pageKeys: string[] = [];
  ticket = TICKET;
  reloads: string[] = [];
  private constructor(
    private readonly key: CryptoKeyPair,
    readonly publicHex: string,
  ) {}
  static async make(): Promise<FakeShell> {
    const pair = await crypto.subtle.generateKey({ name: 'ECDSA', namedCurve: 'P-256' }, true, [
      'sign',
      'verify',
    ]);
    return new FakeShell(pair, hex(await crypto.subtle.exportKey('raw', pair.publicKey)));
  }
  /** Answers the page's first frame with the challenge; false when it is neither kind. */
  async challenge(socket: FakeSocket): Promise<void> {
    await settle(() => socket.sent.length >= 1);
    const first = socket.frames()[0];
    if (typeof first.open === 'string') {
      if (first.ticket !== (await ticketName(this.ticket))) {
        socket.drop(1008);
        return;
      }
      const text = handshakeText('shell', portOf(socket), first.open, SERVER_NONCE, this.publicHex);
      socket.answer({
        challenge: SERVER_NONCE,
        shell_key: this.publicHex,
        proof: await ticketProof(this.ticket, text),
      });
    } else {
      const text = handshakeText('shell', portOf(socket), first.resume as string, SERVER_NONCE, '');
      socket.answer({
        challenge: SERVER_NONCE,
        proof: hex(await crypto.subtle.sign(ECDSA, this.key.privateKey, text)),
      });
    }
  }
  /** Checks the page's proof as the shell does, keeps its next key and lets it in. */
  async admit(socket: FakeSocket): Promise<boolean> {
    await settle(() => socket.sent.length >= 2);
    const [first, answer] = socket.frames();
    const nonce = (first.open ?? first.resume) as string;
    const next = answer.next as string;
    const text = handshakeText('page', portOf(socket), nonce, SERVER_NONCE, next);
    let used: string | null = null;
    if (typeof first.open === 'string') {
      if (answer.proof !== (await ticketProof(this.ticket, text))) return false;
    } else {
      for (const { key, proof } of answer.proofs as Array<{ key: string; proof: string }>) {
        if (!this.pageKeys.includes(key)) continue;
        const pub = await crypto.subtle.importKey(
          'raw',
          bytes(key),
          { name: 'ECDSA', namedCurve: 'P-256' },
          false,
          ['verify'],
        );
        if (await crypto.subtle.verify(ECDSA, pub, bytes(proof), text)) used = key;
      }
      if (used === null) return false;
    }
    this.pageKeys = [...this.pageKeys.filter((k) => k !== used), next];
    const reload = `${this.reloads.length}`.padStart(64, 'e');
    this.reloads.push(reload);
    socket.answer({ admitted: true, reload });
    return true;
  }
}

function portOf(socket: FakeSocket): string {
  return new URL(socket.url).port || '80';
}

let shell: FakeShell;

beforeEach(async () => {
  resetChannelForTests();
  vi.stubGlobal('WebSocket', FakeSocket);
  FakeSocket.made = 0;
  window.location.hash = '';
  window.sessionStorage.clear();
  shell = await FakeShell.make();
});
afterEach(() => {
  delete window.__TANDREL_INTERNALS__;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  resetChannelForTests();
});

/** Opens the socket and goes through the handshake the page starts with the shell. */
async function shakeHands(socket: FakeSocket): Promise<void> {
  socket.open();
  await shell.challenge(socket);
  expect(await shell.admit(socket)).toBe(true);
}

/** A page in on its first socket, opened with the printed address's ticket. */
async function admittedPage(): Promise<FakeSocket> {
  window.__TANDREL_INTERNALS__ = { ticket: TICKET, socketUrl: 'ws://127.0.0.1:4000/ipc' };
  void invoke('cmd_snapshot').catch(() => {});
  const socket = FakeSocket.last!;
  await shakeHands(socket);
  return socket;
}

/** Lets the page's promise chains (the Web Crypto work among them) run until `done` holds. */
async function settle(done: () => boolean = () => true): Promise<void> {
  // The crypto runs on threads of its own, slowly on a busy machine: a while, not a count.
  const until = Date.now() + 20_000;
  for (let i = 0; i < 20 || (!done() && Date.now() < until); i++) {
    await new Promise((r) => setImmediate(r));
  }
}

describe('web shell bridge', () => {
  it('adopts the ticket of the page address only when no bridge was injected', () => {
    expect(adoptWebShellTicket(window)).toBe(false);
    expect(isDesktopShell()).toBe(false);
    window.location.hash = '#ticket=abc123';
    expect(adoptWebShellTicket(window)).toBe(true);
    expect(isDesktopShell()).toBe(true);
    expect(window.__TANDREL_INTERNALS__).toEqual({ ticket: 'abc123' });
    expect(adoptWebShellTicket(window)).toBe(false);
  });

  it('clears the ticket from the address it was read from, and keeps it for a reload of the tab', () => {
    const before = window.history.length;
    window.location.hash = '#ticket=abc123&view=inbox';
    const entries = window.history.length;
    expect(adoptWebShellTicket(window)).toBe(true);
    // Replaced in place: the live entry of the history no longer holds it.
    expect(window.location.href).not.toContain('abc123');
    expect(window.location.hash).toBe('#view=inbox');
    expect(window.history.length).toBe(entries);
    expect(entries).toBeGreaterThanOrEqual(before);

    // The same tab reloaded: the address no longer has it, the tab's own storage does.
    delete window.__TANDREL_INTERNALS__;
    expect(adoptWebShellTicket(window)).toBe(true);
    expect(window.__TANDREL_INTERNALS__).toEqual({ ticket: 'abc123' });

    // A ticket in the address wins over the one kept.
    delete window.__TANDREL_INTERNALS__;
    window.location.hash = '#ticket=fresh';
    expect(adoptWebShellTicket(window)).toBe(true);
    expect(window.__TANDREL_INTERNALS__).toEqual({ ticket: 'fresh' });
    expect(window.location.hash).toBe('');
  });

  it('proves the ticket without sending it, then sends the calls made before it was in', async () => {
    window.__TANDREL_INTERNALS__ = { ticket: TICKET, socketUrl: 'ws://127.0.0.1:4000/ipc' };
    const answer = invoke('cmd_snapshot');
    const socket = FakeSocket.last!;
    expect(socket.url).toBe('ws://127.0.0.1:4000/ipc');
    expect(socket.sent).toEqual([]);
    socket.open();
    await settle(() => socket.sent.length >= 1);
    expect(Object.keys(socket.frames()[0]).sort()).toEqual(['open', 'ticket']);
    expect(socket.frames()[0].open).toMatch(/^[0-9a-f]{64}$/);
    expect(socket.frames()[0].ticket).toBe(await ticketName(TICKET));
    // Nothing but the nonce and the ticket's name before the shell has proved it holds it.
    await settle();
    expect(socket.sent).toHaveLength(1);
    await shell.challenge(socket);
    expect(await shell.admit(socket)).toBe(true);
    const frames = socket.frames();
    expect(Object.keys(frames[1]).sort()).toEqual(['next', 'proof']);
    expect(frames.slice(2)).toEqual([{ id: 1, cmd: 'cmd_snapshot', args: {} }]);
    expect(socket.sent.join()).not.toContain(TICKET);

    const second = invoke('cmd_toggle_rule', { id: 'r' });
    expect(JSON.parse(socket.sent[3])).toEqual({
      id: 2,
      cmd: 'cmd_toggle_rule',
      args: { id: 'r' },
    });
    socket.answer({ id: 2, ok: false, error: 'not found: rule r' });
    socket.answer({ id: 1, ok: true, result: { version: '0.2.2-rc1' } });
    await expect(answer).resolves.toEqual({ version: '0.2.2-rc1' });
    await expect(second).rejects.toBe('not found: rule r');
  });

  // The printed address's ticket is spent by the opening: the tab keeps the reload ticket the
  // shell handed over instead, and a reload of the tab opens with it (and keeps the next one).
  it('keeps the reload ticket the shell hands over, and a reload of the tab opens with it', async () => {
    window.location.hash = `#ticket=${TICKET}`;
    expect(adoptWebShellTicket(window)).toBe(true);
    expect(window.sessionStorage.getItem(KEPT)).toBe(TICKET);
    window.__TANDREL_INTERNALS__!.socketUrl = 'ws://127.0.0.1:4000/ipc';
    void invoke('cmd_snapshot').catch(() => {});
    await shakeHands(FakeSocket.last!);
    const [reload] = shell.reloads;
    expect(window.sessionStorage.getItem(KEPT)).toBe(reload);
    expect(window.__TANDREL_INTERNALS__!.ticket).toBe(reload);

    // The tab reloaded: its memory is gone, its storage is not.
    resetChannelForTests();
    delete window.__TANDREL_INTERNALS__;
    shell.ticket = reload;
    expect(adoptWebShellTicket(window)).toBe(true);
    window.__TANDREL_INTERNALS__!.socketUrl = 'ws://127.0.0.1:4000/ipc';
    void invoke('cmd_snapshot').catch(() => {});
    const again = FakeSocket.last!;
    await shakeHands(again);
    expect(again.frames()[0].ticket).toBe(await ticketName(reload));
    expect(again.sent.join()).not.toContain(reload);
    expect(window.sessionStorage.getItem(KEPT)).toBe(shell.reloads[1]);
  });

  // An address the app printed, opened in a tab that is in already, changes only the fragment:
  // the tab stays on its socket and keeps its reload ticket, and the address is spent on a
  // socket of its own, so that the browser's history of it opens nothing.
  it('spends an address opened in a tab that is in, and stays on its socket', async () => {
    const socket = await admittedPage();
    const [reload] = shell.reloads;
    const fresh = 'fa'.repeat(32);
    shell.ticket = fresh;
    window.location.hash = `#ticket=${fresh}`;
    window.dispatchEvent(new Event('hashchange'));
    expect(window.location.hash).toBe('');
    const aside = FakeSocket.last!;
    expect(aside).not.toBe(socket);
    await shakeHands(aside);
    await settle(() => aside.closedByPage);
    expect(aside.closedByPage).toBe(true);
    expect(aside.sent.join()).not.toContain(fresh);
    expect(window.sessionStorage.getItem(KEPT)).toBe(reload);
    expect(window.__TANDREL_INTERNALS__!.ticket).toBe(reload);
    const call = invoke('cmd_echo', { text: 'x' });
    expect(JSON.parse(socket.sent.at(-1)!).cmd).toBe('cmd_echo');
    socket.answer({ id: JSON.parse(socket.sent.at(-1)!).id, ok: true, result: 'x' });
    await expect(call).resolves.toBe('x');
  });

  it.each([
    ['/index.html', '/ipc'],
    ['/index.html?window=bubble', '/ipc?window=bubble'],
    ['/index.html?theme=dark&window=bubble', '/ipc?window=bubble'],
    ['/index.html?window=a%26b', '/ipc?window=a%26b'],
  ])('a page at %s opens its socket at %s on its own host', (page, path) => {
    const before = window.location.href;
    window.history.replaceState(null, '', page);
    try {
      window.__TANDREL_INTERNALS__ = { ticket: 'tok' };
      void invoke('cmd_snapshot');
      expect(FakeSocket.last!.url).toBe(`ws://${window.location.host}${path}`);
    } finally {
      window.history.replaceState(null, '', before);
    }
  });

  // A large frame comes as a binary message of its UTF-8 text; the kinds may alternate.
  it.each([
    ['text', [false, false, false]],
    ['text and binary messages', [true, false, true]],
  ])('delivers events that arrive before a call’s answer, as %s', async (_, binary) => {
    window.__TANDREL_INTERNALS__ = { ticket: TICKET };
    const seen: string[] = [];
    const bound = listen<{ stage: string }>('sync_progress', (p) => seen.push(p.stage));
    const socket = FakeSocket.last!;
    await shakeHands(socket);
    socket.answer({ id: 1, ok: true, result: 1 });
    await bound;
    const sync = invoke('cmd_sync_mailbox_account', { id: 'mbx_1' }).then((r) => {
      seen.push('answer');
      return r;
    });
    const frames = [
      { event: 'sync_progress', payload: { stage: '收取中' } },
      { event: 'sync_progress', payload: { stage: 'completed' } },
      { id: 2, ok: true, result: { subject: '季度预算 ✓' } },
    ];
    frames.forEach((frame, i) => {
      if (binary[i]) socket.fire('message', new TextEncoder().encode(JSON.stringify(frame)).buffer);
      else socket.answer(frame);
    });
    await expect(sync).resolves.toEqual({ subject: '季度预算 ✓' });
    expect(seen).toEqual(['收取中', 'completed', 'answer']);
  });

  it('is ready to carry frames once its socket opens, or once it is lost', async () => {
    const settled = async (p: Promise<void>) =>
      Promise.race([p.then(() => true), new Promise((r) => setTimeout(() => r(false), 0))]);
    window.__TANDREL_INTERNALS__ = { ticket: TICKET };
    void invoke('cmd_snapshot');
    expect(await settled(channelReady())).toBe(false);
    FakeSocket.last!.open();
    expect(await settled(channelReady())).toBe(false);
    await shell.challenge(FakeSocket.last!);
    await settle(() => FakeSocket.last!.sent.length >= 2);
    expect(await settled(channelReady())).toBe(true);

    resetChannelForTests();
    void invoke('cmd_snapshot').catch(() => {});
    FakeSocket.last!.drop();
    expect(await settled(channelReady())).toBe(true);

    // The desktop window's bridge is there before the page runs.
    resetChannelForTests();
    window.__TANDREL_INTERNALS__ = { postMessage: () => {} };
    expect(await settled(channelReady())).toBe(true);
  });

  it('fails the calls under way and those made while the back end is out of reach', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    window.__TANDREL_INTERNALS__ = { ticket: TICKET };
    const pending = invoke('cmd_snapshot');
    const socket = FakeSocket.last!;
    await shakeHands(socket);
    socket.drop();
    await expect(pending).rejects.toThrow(CALL_INTERRUPTED);
    await expect(invoke('cmd_snapshot')).rejects.toThrow(CALL_INTERRUPTED);
  });

  it('tells each loss and each return, also to a handler that comes while it is lost', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const told: Array<string | null> = [];
    const socket = await admittedPage();
    onConnectionChange((lost) => told.push(lost));
    socket.drop();
    const late: Array<string | null> = [];
    onConnectionChange((lost) => late.push(lost));
    expect(told).toEqual([CONNECTION_LOST]);
    expect(late).toEqual([CONNECTION_LOST]);
    // Failed attempts in between tell nothing new.
    vi.advanceTimersByTime(reconnectDelayMs(0));
    FakeSocket.last!.drop();
    expect(told).toEqual([CONNECTION_LOST]);
  });

  it('tries again with doubling waits, up to 10 s', () => {
    expect([0, 1, 2, 3, 4, 5, 6, 30].map(reconnectDelayMs)).toEqual([
      500, 1000, 2000, 4000, 8000, 10_000, 10_000, 10_000,
    ]);
  });

  // The restarted back end knows no ticket of the page: the page comes back with a key pair of its own,
  // each side proving itself with a signature, hands over the key for the next time, and listens
  // again to what it listened to.
  it('comes back to a restarted back end with its own key, and listens again', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const first = await admittedPage();
    const firstKey = shell.pageKeys[0];
    expect(firstKey).toMatch(/^04[0-9a-f]{128}$/);
    const seen: string[] = [];
    const bound = listen<{ stage: string }>('sync_progress', (p) => seen.push(p.stage));
    first.answerCalls('plugin:event|listen', 41);
    const unlisten = await bound;
    const told: Array<string | null> = [];
    onConnectionChange((lost) => told.push(lost));

    first.drop();
    vi.advanceTimersByTime(reconnectDelayMs(0) - 1);
    expect(FakeSocket.made).toBe(1);
    vi.advanceTimersByTime(1);
    expect(FakeSocket.made).toBe(2);
    // The back end is still away: the next wait is longer.
    FakeSocket.last!.drop();
    vi.advanceTimersByTime(reconnectDelayMs(1) - 1);
    expect(FakeSocket.made).toBe(2);
    vi.advanceTimersByTime(1);
    const back = FakeSocket.last!;
    expect(back.url).toBe('ws://127.0.0.1:4000/ipc');

    back.open();
    const [hello] = back.frames();
    expect(Object.keys(hello)).toEqual(['resume']);
    expect(hello.resume).toMatch(/^[0-9a-f]{64}$/);
    await shell.challenge(back);
    expect(await shell.admit(back)).toBe(true);
    const frames = back.frames();
    expect((frames[1].proofs as Array<{ key: string }>).map((p) => p.key)).toEqual([firstKey]);
    // The key it came back with is spent; the one it handed over lets it in next time.
    expect(shell.pageKeys).toEqual([frames[1].next]);
    expect(frames[1].next).not.toBe(firstKey);
    expect(frames.slice(2).map((f) => [f.cmd, f.args])).toEqual([
      ['plugin:event|listen', { event: 'sync_progress' }],
    ]);
    expect(back.sent.join()).not.toContain(TICKET);
    expect(told).toEqual([CONNECTION_LOST, null]);

    back.answerCalls('plugin:event|listen', 77);
    back.answer({ event: 'sync_progress', payload: { stage: '收取中' } });
    expect(seen).toEqual(['收取中']);
    const call = invoke('cmd_echo', { text: 'x' });
    back.answer({ id: JSON.parse(back.sent.at(-1)!).id, ok: true, result: 'x' });
    await expect(call).resolves.toBe('x');
    // The listener ends under the id this back end gave it.
    await settle();
    unlisten();
    expect(back.frames().at(-1)).toMatchObject({
      cmd: 'plugin:event|unlisten',
      args: { event: 'sync_progress', eventId: 77 },
    });
  });

  // Cut off after its proof and before the shell said it kept the next key, the page cannot tell
  // which of its keys the shell knows it by: it offers a proof by each.
  it('offers a proof by every key the shell may know it by', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const first = await admittedPage();
    const kept = shell.pageKeys[0];
    first.drop();
    vi.advanceTimersByTime(reconnectDelayMs(0));
    const cut = FakeSocket.last!;
    cut.open();
    await shell.challenge(cut);
    await settle(() => cut.sent.length >= 2);
    const offered = cut.frames()[1].next as string;
    cut.drop();
    vi.advanceTimersByTime(reconnectDelayMs(0));
    const back = FakeSocket.last!;
    back.open();
    await shell.challenge(back);
    expect(await shell.admit(back)).toBe(true);
    const proofs = back.frames()[1].proofs as Array<{ key: string }>;
    expect(proofs.map((p) => p.key)).toEqual([kept, offered]);
  });

  it('turns away whatever answers without proving itself, and stops there', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const first = await admittedPage();
    const told: Array<string | null> = [];
    onConnectionChange((lost) => told.push(lost));
    first.drop();
    vi.advanceTimersByTime(reconnectDelayMs(0));
    const impostor = FakeSocket.last!;
    impostor.open();
    // Another program's key, even with the shape of the right answer.
    const other = await FakeShell.make();
    await other.challenge(impostor);
    await settle(() => impostor.closedByPage);
    expect(impostor.closedByPage).toBe(true);
    expect(impostor.sent).toHaveLength(1);
    expect(told).toEqual([CONNECTION_LOST, CONNECTION_REFUSED]);
    await expect(invoke('cmd_snapshot')).rejects.toThrow(CONNECTION_REFUSED);
    vi.advanceTimersByTime(60_000);
    expect(FakeSocket.made).toBe(2);
  });

  it('a page the back end turns away says what to do in the browser, and stops trying', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    window.__TANDREL_INTERNALS__ = { ticket: 'old-run' };
    const told: Array<string | null> = [];
    onConnectionChange((lost) => told.push(lost));
    const pending = invoke('cmd_snapshot');
    FakeSocket.last!.open();
    FakeSocket.last!.drop(1008);
    await expect(pending).rejects.toThrow(CONNECTION_REFUSED);
    expect(told).toEqual([CONNECTION_REFUSED]);
    expect(CONNECTION_REFUSED).toContain('最新地址');
    expect(CONNECTION_REFUSED).not.toContain('窗口');
    expect(CONNECTION_LOST).not.toContain('窗口');
    vi.advanceTimersByTime(60_000);
    expect(FakeSocket.made).toBe(1);
    await expect(invoke('cmd_snapshot')).rejects.toThrow(CONNECTION_REFUSED);
  });

  // The address the new run printed, opened in the same tab, changes only the fragment: the page
  // takes its ticket and comes in again with what it holds.
  it('a turned-away page comes in again with the ticket of an address opened in the tab', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    window.__TANDREL_INTERNALS__ = { ticket: 'old-run' };
    const told: Array<string | null> = [];
    onConnectionChange((lost) => told.push(lost));
    void invoke('cmd_snapshot').catch(() => {});
    FakeSocket.last!.open();
    FakeSocket.last!.drop(1008);
    const fresh = 'fb'.repeat(32);
    window.location.hash = `#ticket=${fresh}`;
    window.dispatchEvent(new Event('hashchange'));
    expect(window.location.hash).toBe('');
    expect(window.sessionStorage.getItem(KEPT)).toBe(fresh);
    const again = FakeSocket.last!;
    expect(FakeSocket.made).toBe(2);
    shell.ticket = fresh;
    await shakeHands(again);
    expect(told).toEqual([CONNECTION_REFUSED, null]);
    expect(window.sessionStorage.getItem(KEPT)).toBe(shell.reloads[0]);
    const call = invoke('cmd_echo', { text: 'x' });
    again.answer({ id: JSON.parse(again.sent.at(-1)!).id, ok: true, result: 'x' });
    await expect(call).resolves.toBe('x');
  });

  it('the store keeps the lost connection for the frame to show, and reads again once back', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    setActivePinia(createPinia());
    const store = allStores();
    const first = await admittedPage();
    await store.snapshot.bindConnectionLost();
    await store.snapshot.bindConnectionLost();
    expect(store.snapshot.connectionLost).toBeNull();
    first.drop();
    expect(store.snapshot.connectionLost).toBe(CONNECTION_LOST);

    vi.advanceTimersByTime(reconnectDelayMs(0));
    const back = FakeSocket.last!;
    await shakeHands(back);
    await settle(() => back.frames().some((f) => f.cmd === 'cmd_snapshot_update'));
    expect(store.snapshot.connectionLost).toBeNull();
    expect(back.frames().some((f) => f.cmd === 'cmd_snapshot_update')).toBe(true);
  });

  it('ignores frames it cannot read', async () => {
    window.__TANDREL_INTERNALS__ = { ticket: TICKET };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const pending = invoke('cmd_snapshot');
    const socket = FakeSocket.last!;
    await shakeHands(socket);
    socket.fire('message', '{not json');
    socket.answer({ id: 99, ok: true, result: 1 });
    socket.answer({ id: 1, ok: true, result: 'fine' });
    await expect(pending).resolves.toBe('fine');
    warn.mockRestore();
  });
});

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
  resetChannelForTests,
  resumeProof,
} from '@/api/shell/core';
import { adoptWebShellToken, isDesktopShell } from '@/api/shell';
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

const KEY = 'ab'.repeat(32);
const SERVER_NONCE = 'cd'.repeat(32);

beforeEach(() => {
  resetChannelForTests();
  vi.stubGlobal('WebSocket', FakeSocket);
  FakeSocket.made = 0;
  window.location.hash = '';
  window.sessionStorage.clear();
});
afterEach(() => {
  delete window.__TANDREL_INTERNALS__;
  vi.useRealTimers();
  vi.unstubAllGlobals();
  resetChannelForTests();
});

/** A page in on its first socket, its resume key handed over. */
async function admittedPage(): Promise<FakeSocket> {
  window.__TANDREL_INTERNALS__ = { token: 'tok', socketUrl: 'ws://127.0.0.1:4000/ipc' };
  void invoke('cmd_snapshot').catch(() => {});
  const socket = FakeSocket.last!;
  socket.open();
  socket.answerCalls('plugin:session|resume_key', KEY);
  await Promise.resolve();
  return socket;
}

/** Lets the page's promise chains (the Web Crypto HMACs among them) run until `done` holds. */
async function settle(done: () => boolean = () => true): Promise<void> {
  for (let i = 0; i < 20 || (!done() && i < 5000); i++) {
    await new Promise((r) => setImmediate(r));
  }
}

describe('web shell bridge', () => {
  it('adopts the token of the page address only when no bridge was injected', () => {
    expect(adoptWebShellToken(window)).toBe(false);
    expect(isDesktopShell()).toBe(false);
    window.location.hash = '#token=abc123';
    expect(adoptWebShellToken(window)).toBe(true);
    expect(isDesktopShell()).toBe(true);
    expect(window.__TANDREL_INTERNALS__).toEqual({ token: 'abc123' });
    expect(adoptWebShellToken(window)).toBe(false);
  });

  it('clears the token from the address it was read from, and keeps it for a reload of the tab', () => {
    const before = window.history.length;
    window.location.hash = '#token=abc123&view=inbox';
    const entries = window.history.length;
    expect(adoptWebShellToken(window)).toBe(true);
    // Replaced in place: no entry of the history holds it any more.
    expect(window.location.href).not.toContain('abc123');
    expect(window.location.hash).toBe('#view=inbox');
    expect(window.history.length).toBe(entries);
    expect(entries).toBeGreaterThanOrEqual(before);

    // The same tab reloaded: the address no longer has it, the tab's own storage does.
    delete window.__TANDREL_INTERNALS__;
    expect(adoptWebShellToken(window)).toBe(true);
    expect(window.__TANDREL_INTERNALS__).toEqual({ token: 'abc123' });

    // A token in the address wins over the one kept.
    delete window.__TANDREL_INTERNALS__;
    window.location.hash = '#token=fresh';
    expect(adoptWebShellToken(window)).toBe(true);
    expect(window.__TANDREL_INTERNALS__).toEqual({ token: 'fresh' });
    expect(window.location.hash).toBe('');
  });

  it('sends the token as the first frame, then the calls made before the socket opened', async () => {
    window.__TANDREL_INTERNALS__ = { token: 'tok', socketUrl: 'ws://127.0.0.1:4000/ipc' };
    const answer = invoke('cmd_snapshot');
    const socket = FakeSocket.last!;
    expect(socket.url).toBe('ws://127.0.0.1:4000/ipc');
    expect(socket.sent).toEqual([]);
    socket.open();
    // Once in, the page asks for the key with which it could come back to a later run.
    expect(socket.sent.map((f) => JSON.parse(f))).toEqual([
      { token: 'tok' },
      { id: 1, cmd: 'cmd_snapshot', args: {} },
      { id: 2, cmd: 'plugin:session|resume_key', args: {} },
    ]);

    const second = invoke('cmd_toggle_rule', { id: 'r' });
    expect(JSON.parse(socket.sent[3])).toEqual({
      id: 3,
      cmd: 'cmd_toggle_rule',
      args: { id: 'r' },
    });
    socket.answer({ id: 3, ok: false, error: 'not found: rule r' });
    socket.answer({ id: 1, ok: true, result: { version: '0.2.2-rc1' } });
    await expect(answer).resolves.toEqual({ version: '0.2.2-rc1' });
    await expect(second).rejects.toBe('not found: rule r');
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
      window.__TANDREL_INTERNALS__ = { token: 'tok' };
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
    window.__TANDREL_INTERNALS__ = { token: 'tok' };
    const seen: string[] = [];
    const bound = listen<{ stage: string }>('sync_progress', (p) => seen.push(p.stage));
    const socket = FakeSocket.last!;
    socket.open();
    socket.answer({ id: 1, ok: true, result: 1 });
    await bound;
    const sync = invoke('cmd_sync_mailbox_account', { id: 'mbx_1' }).then((r) => {
      seen.push('answer');
      return r;
    });
    const frames = [
      { event: 'sync_progress', payload: { stage: '收取中' } },
      { event: 'sync_progress', payload: { stage: 'completed' } },
      { id: 3, ok: true, result: { subject: '季度预算 ✓' } },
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
    window.__TANDREL_INTERNALS__ = { token: 'tok' };
    void invoke('cmd_snapshot');
    expect(await settled(channelReady())).toBe(false);
    FakeSocket.last!.open();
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
    window.__TANDREL_INTERNALS__ = { token: 'tok' };
    const pending = invoke('cmd_snapshot');
    const socket = FakeSocket.last!;
    socket.open();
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

  // The restarted back end has a new token: the page comes back with the key it was handed, each
  // side proving it holds it, and then listens again to what it listened to.
  it('comes back to a restarted back end with its resume key, and listens again', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const first = await admittedPage();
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
    const pageNonce = hello.resume as string;
    expect(pageNonce).toMatch(/^[0-9a-f]{64}$/);
    expect(back.sent.join()).not.toContain(KEY);
    back.answer({
      challenge: SERVER_NONCE,
      proof: await resumeProof(KEY, 'shell', '4000', pageNonce, SERVER_NONCE),
    });
    await settle(() => back.sent.length >= 4);
    const frames = back.frames();
    expect(frames[1]).toEqual({
      proof: await resumeProof(KEY, 'page', '4000', pageNonce, SERVER_NONCE),
    });
    expect(frames.slice(2).map((f) => [f.cmd, f.args])).toEqual([
      ['plugin:event|listen', { event: 'sync_progress' }],
      ['plugin:session|resume_key', {}],
    ]);
    expect(back.sent.join()).not.toContain(KEY);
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

  it('turns away whatever answers without proving the key, and stops there', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    const first = await admittedPage();
    const told: Array<string | null> = [];
    onConnectionChange((lost) => told.push(lost));
    first.drop();
    vi.advanceTimersByTime(reconnectDelayMs(0));
    const impostor = FakeSocket.last!;
    impostor.open();
    const pageNonce = impostor.frames()[0].resume as string;
    impostor.answer({
      challenge: SERVER_NONCE,
      proof: await resumeProof('ee'.repeat(32), 'shell', '4000', pageNonce, SERVER_NONCE),
    });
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
    window.__TANDREL_INTERNALS__ = { token: 'old-run' };
    const told: Array<string | null> = [];
    onConnectionChange((lost) => told.push(lost));
    const pending = invoke('cmd_snapshot');
    FakeSocket.last!.open();
    FakeSocket.last!.drop(1008);
    await expect(pending).rejects.toThrow(CONNECTION_REFUSED);
    expect(told).toEqual([CONNECTION_REFUSED]);
    expect(CONNECTION_REFUSED).not.toContain('窗口');
    expect(CONNECTION_LOST).not.toContain('窗口');
    vi.advanceTimersByTime(60_000);
    expect(FakeSocket.made).toBe(1);
    await expect(invoke('cmd_snapshot')).rejects.toThrow(CONNECTION_REFUSED);
  });

  // The address the new run printed, opened in the same tab, changes only the fragment: the page
  // takes its token and comes in again with what it holds.
  it('a turned-away page comes in again with the token of an address opened in the tab', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    window.__TANDREL_INTERNALS__ = { token: 'old-run' };
    const told: Array<string | null> = [];
    onConnectionChange((lost) => told.push(lost));
    void invoke('cmd_snapshot').catch(() => {});
    FakeSocket.last!.open();
    FakeSocket.last!.drop(1008);
    window.location.hash = '#token=new-run';
    window.dispatchEvent(new Event('hashchange'));
    expect(window.location.hash).toBe('');
    expect(window.sessionStorage.getItem('tandrel:web-shell-token')).toBe('new-run');
    const again = FakeSocket.last!;
    expect(FakeSocket.made).toBe(2);
    again.open();
    expect(again.frames()[0]).toEqual({ token: 'new-run' });
    expect(told).toEqual([CONNECTION_REFUSED, null]);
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
    back.open();
    const pageNonce = back.frames()[0].resume as string;
    back.answer({
      challenge: SERVER_NONCE,
      proof: await resumeProof(KEY, 'shell', '4000', pageNonce, SERVER_NONCE),
    });
    await settle(() => back.frames().some((f) => f.cmd === 'cmd_snapshot_update'));
    expect(store.snapshot.connectionLost).toBeNull();
    expect(back.frames().some((f) => f.cmd === 'cmd_snapshot_update')).toBe(true);
  });

  it('ignores frames it cannot read', async () => {
    window.__TANDREL_INTERNALS__ = { token: 'tok' };
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const pending = invoke('cmd_snapshot');
    const socket = FakeSocket.last!;
    socket.open();
    socket.fire('message', '{not json');
    socket.answer({ id: 99, ok: true, result: 1 });
    socket.answer({ id: 1, ok: true, result: 'fine' });
    await expect(pending).resolves.toBe('fine');
    warn.mockRestore();
  });
});

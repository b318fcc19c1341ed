import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import {
  CONNECTION_LOST,
  channelReady,
  invoke,
  onConnectionLost,
  resetChannelForTests,
} from '@/api/shell/core';
import { adoptWebShellToken, isDesktopShell } from '@/api/shell';
import { listen } from '@/api/shell/event';
import { rooms } from './rooms';

// A WebSocket stand-in that records what the page sends and lets the test answer.
class FakeSocket {
  static CONNECTING = 0;
  static OPEN = 1;
  static CLOSING = 2;
  static CLOSED = 3;
  static last: FakeSocket | null = null;
  readyState = FakeSocket.CONNECTING;
  sent: string[] = [];
  private listeners: Record<string, Array<(ev: { data?: unknown }) => void>> = {};
  constructor(public url: string) {
    FakeSocket.last = this;
  }
  addEventListener(type: string, fn: (ev: { data?: unknown }) => void) {
    (this.listeners[type] ??= []).push(fn);
  }
  send(frame: string) {
    if (this.readyState !== FakeSocket.OPEN) throw new Error('not open');
    this.sent.push(frame);
  }
  fire(type: string, data?: unknown) {
    for (const fn of this.listeners[type] ?? []) fn({ data });
  }
  open() {
    this.readyState = FakeSocket.OPEN;
    this.fire('open');
  }
  answer(frame: unknown) {
    this.fire('message', JSON.stringify(frame));
  }
  drop() {
    this.readyState = FakeSocket.CLOSED;
    this.fire('close');
  }
}

beforeEach(() => {
  resetChannelForTests();
  vi.stubGlobal('WebSocket', FakeSocket);
  window.location.hash = '';
  window.sessionStorage.clear();
});
afterEach(() => {
  delete window.__TANDREL_INTERNALS__;
  vi.unstubAllGlobals();
  resetChannelForTests();
});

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
    expect(socket.sent.map((f) => JSON.parse(f))).toEqual([
      { token: 'tok' },
      { id: 1, cmd: 'cmd_snapshot', args: {} },
    ]);

    const second = invoke('cmd_toggle_rule', { id: 'r' });
    expect(JSON.parse(socket.sent[2])).toEqual({
      id: 2,
      cmd: 'cmd_toggle_rule',
      args: { id: 'r' },
    });
    socket.answer({ id: 2, ok: false, error: 'not found: rule r' });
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

  it('fails waiting and later calls once the connection is gone', async () => {
    window.__TANDREL_INTERNALS__ = { token: 'tok' };
    const pending = invoke('cmd_snapshot');
    const socket = FakeSocket.last!;
    socket.open();
    socket.drop();
    await expect(pending).rejects.toThrow(CONNECTION_LOST);
    await expect(invoke('cmd_snapshot')).rejects.toThrow(CONNECTION_LOST);
  });

  it('tells the loss of the connection once, also to a handler that comes after it', async () => {
    window.__TANDREL_INTERNALS__ = { token: 'tok' };
    const told: string[] = [];
    onConnectionLost((reason) => told.push(`first ${reason}`));
    const socket = FakeSocket.last!;
    socket.open();
    expect(told).toEqual([]);
    socket.drop();
    socket.drop();
    onConnectionLost((reason) => told.push(`late ${reason}`));
    expect(told).toEqual([`first ${CONNECTION_LOST}`, `late ${CONNECTION_LOST}`]);
  });

  it('the store keeps the lost connection for the frame to show', async () => {
    window.__TANDREL_INTERNALS__ = { token: 'tok' };
    setActivePinia(createPinia());
    const store = rooms();
    await store.snapshot.bindConnectionLost();
    await store.snapshot.bindConnectionLost();
    expect(store.snapshot.connectionLost).toBeNull();
    const socket = FakeSocket.last!;
    socket.open();
    socket.drop();
    expect(store.snapshot.connectionLost).toBe(CONNECTION_LOST);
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

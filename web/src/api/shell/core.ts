// The page's one channel to the shell, loaded on first use.
//
// Frames (JSON text, both directions, the same over both transports):
//   page → shell   {"id": 7, "cmd": "cmd_snapshot", "args": {}}
//   shell → page   {"id": 7, "ok": true, "result": <JSON>}
//                  {"id": 7, "ok": false, "error": <the failure, usually the error's text>}
//                  {"event": "sync_progress", "payload": <JSON>}
// Over the web shell's WebSocket the page's first frame is {"token": "<per-run token>"}, and a
// large frame from the shell comes as a binary message holding the frame's UTF-8 text.
// Application commands start with "cmd_"; the shell's own operations are named
// "plugin:<plugin>|<command>" (for example "plugin:window|hide").

import { WEB_SHELL_SOCKET_PATH, type ShellInternals } from './globals';

type Pending = { resolve: (value: unknown) => void; reject: (reason: unknown) => void };
type EventHandler = (payload: unknown) => void;
type LostHandler = (reason: string) => void;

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

export const CONNECTION_LOST = '与桌面后端的连接已断开，请重新打开窗口';

// The page's own host, and the window it was opened as: the shell acts on the socket's window
// (a bubble page's hide hides the bubble, not the main window).
function defaultSocketUrl(win: Window): string {
  const scheme = win.location.protocol === 'https:' ? 'wss:' : 'ws:';
  const label = new URLSearchParams(win.location.search).get('window');
  const query = label ? `?window=${encodeURIComponent(label)}` : '';
  return `${scheme}//${win.location.host}${WEB_SHELL_SOCKET_PATH}${query}`;
}

class Channel {
  private nextId = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly handlers = new Map<string, Set<EventHandler>>();
  private readonly lostHandlers = new Set<LostHandler>();
  private send: (frame: string) => void;
  private closed: string | null = null;
  /** Settles once frames can go out (the socket is open) or the channel is lost. */
  readonly ready: Promise<void>;
  private markReady: () => void = () => {};

  constructor(internals: ShellInternals, win: Window) {
    this.ready = new Promise((done) => (this.markReady = done));
    if (typeof internals.postMessage === 'function') {
      const post = internals.postMessage.bind(internals);
      internals.onmessage = (frame) => this.receive(frame);
      this.send = post;
      this.markReady();
    } else {
      this.send = this.openSocket(internals, win);
    }
  }

  private openSocket(internals: ShellInternals, win: Window): (frame: string) => void {
    const url = internals.socketUrl ?? defaultSocketUrl(win);
    const socket = new WebSocket(url);
    socket.binaryType = 'arraybuffer';
    const text = new TextDecoder();
    const queue: string[] = [JSON.stringify({ token: internals.token ?? '' })];
    socket.addEventListener('open', () => {
      for (const frame of queue.splice(0)) socket.send(frame);
      this.markReady();
    });
    socket.addEventListener('message', (ev) => {
      if (typeof ev.data === 'string') this.receive(ev.data);
      else if (ev.data instanceof ArrayBuffer) this.receive(text.decode(ev.data));
    });
    socket.addEventListener('close', () => this.fail(CONNECTION_LOST));
    return (frame) => {
      if (socket.readyState === WebSocket.OPEN) socket.send(frame);
      else if (socket.readyState === WebSocket.CONNECTING) queue.push(frame);
      else throw new Error(CONNECTION_LOST);
    };
  }

  private fail(reason: string): void {
    if (this.closed !== null) return;
    this.closed = reason;
    this.markReady();
    const waiting = [...this.pending.values()];
    this.pending.clear();
    for (const p of waiting) p.reject(new Error(reason));
    for (const handler of [...this.lostHandlers]) {
      try {
        handler(reason);
      } catch (err) {
        console.error('[shell] connection-lost handler failed', err);
      }
    }
  }

  /** Calls the handler once when the channel is lost; at once when it is lost already. */
  onLost(handler: LostHandler): () => void {
    if (this.closed !== null) {
      handler(this.closed);
      return () => {};
    }
    this.lostHandlers.add(handler);
    return () => {
      this.lostHandlers.delete(handler);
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
    if (this.closed !== null) return Promise.reject(new Error(this.closed));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject });
      try {
        this.send(JSON.stringify({ id, cmd, args }));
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

/** Registers a local handler for an event name (used by the event module). */
export function addEventHandler(event: string, handler: EventHandler): () => void {
  return current().addHandler(event, handler);
}

/**
 * Registers a handler for the loss of the page's channel to the shell (the web shell's socket
 * closed: the back end stopped or refused the page). It runs once, with the reason text.
 */
export function onConnectionLost(handler: (reason: string) => void): () => void {
  return current().onLost(handler);
}

/** Drops the channel, so that the next call builds a new one (tests install fresh bridges). */
export function resetChannelForTests(): void {
  channel = null;
}

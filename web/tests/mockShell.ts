// A stand-in for the desktop shell's bridge: it answers the page's frames the way the native
// side does, from a table of results. It has no imports, so that a browser test can install
// the same function into a page before the page's scripts run (as an init script).

export interface MockShellOptions {
  /** Result per command name; a command without an entry answers null. */
  results?: Record<string, unknown>;
  /** Failure text per command name, delivered as the native side would deliver it. */
  failures?: Record<string, string>;
}

export interface MockCall {
  cmd: string;
  args: Record<string, unknown>;
}

export interface MockShell {
  calls: MockCall[];
  results: Record<string, unknown>;
  failures: Record<string, string>;
  /** Per-command handler, taking precedence over results and failures; a throw is a failure. */
  handlers: Record<string, (args: Record<string, unknown>) => unknown>;
  /** Sends an event to the page. */
  emit(event: string, payload: unknown): void;
  /** Calls of one command, in order. */
  callsOf(cmd: string): Array<Record<string, unknown>>;
}

export function installMockShell(win: Window, options: MockShellOptions = {}): MockShell {
  type Internals = {
    postMessage: (frame: string) => void;
    onmessage?: ((frame: string) => void) | null;
  };
  const internals: Internals = { postMessage: () => {} };
  let nextListener = 1;
  const deliver = (frame: unknown) => {
    const text = JSON.stringify(frame);
    // Answers arrive asynchronously, as they do from a real shell; a microtask keeps them
    // independent of faked timers.
    void Promise.resolve().then(() => internals.onmessage?.(text));
  };
  const shell: MockShell = {
    calls: [],
    results: { ...(options.results ?? {}) },
    failures: { ...(options.failures ?? {}) },
    handlers: {},
    emit(event, payload) {
      internals.onmessage?.(JSON.stringify({ event, payload }));
    },
    callsOf(cmd) {
      return shell.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  };
  let nextTag = 1;
  // The page re-reads with cmd_snapshot_update; unless a test sets that command itself, it
  // answers with the snapshot cmd_snapshot's entry gives, every row written out (an answer that
  // names none of the page's rows is always a right one).
  const rereadOf =
    (read: (args: Record<string, unknown>) => unknown) => async (args: Record<string, unknown>) => {
      const snapshot = (await read(args)) as { decisions?: unknown[] } | null | undefined;
      if (snapshot === null || snapshot === undefined) return null;
      const count = Array.isArray(snapshot.decisions) ? snapshot.decisions.length : 0;
      return {
        base: null,
        tag: `mock-${nextTag++}`,
        rows: count > 0 ? [-1, count] : [],
        rest: 0,
        snapshot,
      };
    };
  const own = (cmd: string) =>
    Object.prototype.hasOwnProperty.call(shell.handlers, cmd) ||
    Object.prototype.hasOwnProperty.call(shell.failures, cmd) ||
    Object.prototype.hasOwnProperty.call(shell.results, cmd);
  const rereadHandler = () => {
    const snapshotHandler = shell.handlers.cmd_snapshot;
    if (snapshotHandler) return rereadOf(snapshotHandler);
    if (Object.prototype.hasOwnProperty.call(shell.failures, 'cmd_snapshot')) {
      const failure = shell.failures.cmd_snapshot;
      return () => {
        throw new Error(failure);
      };
    }
    return rereadOf(() => shell.results.cmd_snapshot);
  };
  internals.postMessage = (text: string) => {
    const { id, cmd, args } = JSON.parse(text) as {
      id: number;
      cmd: string;
      args: Record<string, unknown>;
    };
    shell.calls.push({ cmd, args });
    const handler =
      shell.handlers[cmd] ??
      (cmd === 'cmd_snapshot_update' && !own(cmd) ? rereadHandler() : undefined);
    if (handler) {
      Promise.resolve()
        .then(() => handler(args))
        .then(
          (result) => deliver({ id, ok: true, result: result ?? null }),
          (err: unknown) =>
            deliver({ id, ok: false, error: err instanceof Error ? err.message : String(err) }),
        );
      return;
    }
    if (Object.prototype.hasOwnProperty.call(shell.failures, cmd)) {
      return deliver({ id, ok: false, error: shell.failures[cmd] });
    }
    if (cmd === 'plugin:event|listen') return deliver({ id, ok: true, result: nextListener++ });
    deliver({ id, ok: true, result: shell.results[cmd] ?? null });
  };
  (win as unknown as { __TANDREL_INTERNALS__: Internals }).__TANDREL_INTERNALS__ = internals;
  (win as unknown as { __TANDREL_MOCK__: MockShell }).__TANDREL_MOCK__ = shell;
  return shell;
}

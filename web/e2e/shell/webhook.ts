// The group-robot receiver of testing/ (webhook_receiver) for browser tests of the real binary:
// a DingTalk robot on 127.0.0.1 that checks the token, the timestamp and the signature of every
// request and keeps each with its verdict.

import { spawn } from 'node:child_process';
import { accessSync, constants, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { TESTING_DIR, cleanEnv } from './harness';

export const WEBHOOK_RECEIVER_BIN = join(TESTING_DIR, 'webhook_receiver');

/** One request as the receiver saw it; `verdict` is "ok" for one it accepted. */
export interface RobotRequest {
  robot: string;
  target: string;
  query: Record<string, string>;
  body: string;
  verdict: string;
}

export interface WebhookReceiver {
  /** The DingTalk robot address, with its access token. */
  url: string;
  requests: () => Promise<RobotRequest[]>;
  stop: () => Promise<void>;
}

/** Starts the receiver; DingTalk requests must be signed with `secret`. */
export async function startWebhookReceiver(secret: string): Promise<WebhookReceiver> {
  try {
    accessSync(WEBHOOK_RECEIVER_BIN, constants.X_OK);
  } catch {
    throw new Error(`webhook_receiver is not built (${WEBHOOK_RECEIVER_BIN}): build its target`);
  }
  const proc = spawn(WEBHOOK_RECEIVER_BIN, ['--secret', secret], {
    env: cleanEnv(),
    detached: true,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  // Noted for the runner, which ends whatever a crashed test leaves behind.
  const dir = process.env.TANDREL_E2E_CHILDREN;
  const note = dir && proc.pid ? join(dir, `${proc.pid}`) : null;
  if (note) writeFileSync(note, 'webhook_receiver\n');

  const lines: string[] = [];
  const waiters: Array<() => void> = [];
  let partial = '';
  let stderr = '';
  let ended = false;
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (chunk: string) => {
    partial += chunk;
    const parts = partial.split('\n');
    partial = parts.pop() ?? '';
    lines.push(...parts);
    for (const w of waiters.splice(0)) w();
  });
  proc.stderr.setEncoding('utf8');
  proc.stderr.on('data', (chunk: string) => {
    stderr = (stderr + chunk).slice(-16 * 1024);
  });
  const exited = new Promise<void>((done) =>
    proc.on('exit', () => {
      ended = true;
      for (const w of waiters.splice(0)) w();
      done();
    }),
  );

  const next = async (prefix: string, from: number): Promise<string> => {
    for (;;) {
      const found = lines.slice(from).find((l) => l.startsWith(prefix));
      if (found !== undefined) return found.slice(prefix.length);
      if (ended) throw new Error(`webhook_receiver ended before ${prefix}\n${stderr}`);
      await new Promise<void>((wake) => waiters.push(wake));
    }
  };

  const url = await next('WEBHOOK_RECEIVER_URL=', 0);
  return {
    url,
    requests: async () => {
      const from = lines.length;
      proc.stdin.write('requests\n');
      return JSON.parse(await next('REQUESTS=', from)) as RobotRequest[];
    },
    stop: async () => {
      proc.stdin.end();
      if (!ended && proc.pid) {
        try {
          process.kill(-proc.pid, 'SIGTERM');
        } catch {
          // Ended meanwhile.
        }
      }
      await exited;
      if (note) rmSync(note, { force: true });
    },
  };
}

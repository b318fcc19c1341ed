// A TLS server on 127.0.0.1 whose certificate no CA of the test run signed (openssl s_server with
// a fresh self-signed certificate), for the mailbox whose server the app must not trust. It
// never gets past the handshake with the app, so it needs to speak no IMAP.

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { connect } from 'node:net';
import { freePort } from './harness';

export interface UntrustedTls {
  host: string;
  port: number;
  stop: () => Promise<void>;
}

export async function startUntrustedTls(): Promise<UntrustedTls> {
  const dir = mkdtempSync(join(tmpdir(), 'tandrel-untrusted-tls-'));
  const cert = join(dir, 'cert.pem');
  const key = join(dir, 'key.pem');
  const made = spawnSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'rsa:2048',
      '-nodes',
      '-days',
      '1',
      '-subj',
      '/CN=127.0.0.1',
      '-addext',
      'subjectAltName=IP:127.0.0.1',
      '-keyout',
      key,
      '-out',
      cert,
    ],
    { encoding: 'utf8' },
  );
  if (made.status !== 0) throw new Error(`openssl req failed: ${made.stderr}`);
  const port = await freePort();
  const proc = spawn(
    'openssl',
    ['s_server', '-accept', `127.0.0.1:${port}`, '-cert', cert, '-key', key, '-quiet'],
    { detached: true, stdio: ['pipe', 'ignore', 'pipe'] },
  );
  const note = process.env.TANDREL_E2E_CHILDREN
    ? join(process.env.TANDREL_E2E_CHILDREN, `${proc.pid}`)
    : null;
  if (note) writeFileSync(note, 'openssl s_server\n');
  const exited = new Promise<void>((r) => proc.on('exit', () => r()));
  // Listening once a connection goes through.
  for (let i = 0; ; i++) {
    const up = await new Promise<boolean>((r) => {
      const socket = connect(port, '127.0.0.1', () => {
        socket.destroy();
        r(true);
      });
      socket.on('error', () => r(false));
    });
    if (up) break;
    if (i > 100 || proc.exitCode !== null) throw new Error('openssl s_server did not listen');
    await new Promise((r) => setTimeout(r, 100));
  }
  return {
    host: '127.0.0.1',
    port,
    stop: async () => {
      try {
        if (proc.pid) process.kill(-proc.pid, 'SIGKILL');
      } catch {
        // Gone already.
      }
      await exited;
      if (note) rmSync(note, { force: true });
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

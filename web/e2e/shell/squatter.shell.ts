// A browser tab on the real binary while another program holds its port: the app stops, a
// program of its own binds the kept port and answers every path with a script, a style sheet or a
// page of its making, and the WebSocket first by refusing it, then by answering the handshake as
// it likes. The user clicks through every screen, opens the preview of an HTML mail and follows
// the page's own advice in the same tab (opening the printed address): no script of that program
// runs, no script or style is even asked of it, and all it hears from the page are nonces and the
// names of tickets (never a ticket, nor the tab's reload ticket). Once the app is back, the
// address it printed lets the tab in.

import { createHash } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import type { Duplex } from 'node:stream';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { CONNECTION_REFUSED } from '../../src/api/shell/core';
import { launch, screenshot } from '../harness';
import { attach, connectMailbox, openApp, startApp, type AppRun } from './harness';

const HTML_SUBJECT = '五月刊 · 新品速览';
const SCREENS = [
  '雀语',
  '雀窝哨兵',
  '价值看板',
  '待处理',
  '收件箱',
  '草稿箱',
  '邮箱账户',
  '规则雀窝',
  '记忆体',
  '通知通道',
  '审计日志',
  '系统设置',
];

// What the program serves as any script: it would mark the page and call home.
const PLANTED_SCRIPT =
  "window.__planted = true; document.title = 'planted'; fetch('/planted-ran').catch(() => {});";
const PLANTED_STYLE = "body { background: url('/planted-style.png') red !important; }";
const PLANTED_PAGE =
  '<!doctype html><html><head><script src="/planted.js"></script></head><body>planted</body></html>';

interface Squatter {
  /** Every request: "GET /path", and "UPGRADE /ipc" for a WebSocket. */
  requests: string[];
  /** Every text frame a page sent on an accepted socket. */
  frames: string[];
  /** refuse: every WebSocket upgrade is refused; answer: accepted and answered as it likes. */
  mode: 'refuse' | 'answer';
  stop: () => Promise<void>;
}

function sendText(socket: Duplex, text: string): void {
  const payload = Buffer.from(text, 'utf8');
  const head =
    payload.length < 126
      ? Buffer.from([0x81, payload.length])
      : Buffer.from([0x81, 126, payload.length >> 8, payload.length & 0xff]);
  socket.write(Buffer.concat([head, payload]));
}

// The text frames in `buffer` (a client's frames are masked), and what is left of it.
function takeFrames(buffer: Buffer, onText: (text: string) => void, onClose: () => void): Buffer {
  while (buffer.length >= 2) {
    let length = buffer[1] & 0x7f;
    let at = 2;
    if (length === 126) {
      if (buffer.length < 4) break;
      length = buffer.readUInt16BE(2);
      at = 4;
    } else if (length === 127) {
      if (buffer.length < 10) break;
      length = Number(buffer.readBigUInt64BE(2));
      at = 10;
    }
    const masked = (buffer[1] & 0x80) !== 0;
    const mask = at;
    if (masked) at += 4;
    if (buffer.length < at + length) break;
    const payload = Buffer.from(buffer.subarray(at, at + length));
    if (masked) for (let i = 0; i < payload.length; i++) payload[i] ^= buffer[mask + (i % 4)];
    const opcode = buffer[0] & 0x0f;
    buffer = buffer.subarray(at + length);
    if (opcode === 0x8) {
      onClose();
      break;
    }
    if (opcode === 0x1) onText(payload.toString('utf8'));
  }
  return buffer;
}

async function startSquatter(port: number): Promise<Squatter> {
  const sockets = new Set<Duplex>();
  const server: Server = createServer((req, res) => {
    const path = (req.url ?? '/').split('?')[0];
    squatter.requests.push(`${req.method} ${path}`);
    if (path.endsWith('.js')) {
      res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(PLANTED_SCRIPT);
    } else if (path.endsWith('.css')) {
      res.writeHead(200, { 'Content-Type': 'text/css' }).end(PLANTED_STYLE);
    } else {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' }).end(PLANTED_PAGE);
    }
  });
  server.on('upgrade', (req, socket: Duplex) => {
    squatter.requests.push(`UPGRADE ${(req.url ?? '/').split('?')[0]}`);
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    if (squatter.mode === 'refuse') {
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    const accept = createHash('sha1')
      .update(`${req.headers['sec-websocket-key']}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`)
      .digest('base64');
    socket.write(
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
    );
    let buffer: Buffer = Buffer.alloc(0);
    socket.on('data', (chunk: Buffer) => {
      buffer = takeFrames(
        Buffer.concat([buffer, chunk]),
        (text) => {
          squatter.frames.push(text);
          // A challenge of its own making, and whatever else a page might take for being in.
          sendText(
            socket,
            JSON.stringify({
              challenge: 'ab'.repeat(32),
              shell_key: `04${'11'.repeat(64)}`,
              proof: '00'.repeat(64),
            }),
          );
          sendText(socket, JSON.stringify({ admitted: true }));
          sendText(socket, JSON.stringify({ id: 1, ok: true, result: {} }));
        },
        () => socket.end(),
      );
    });
  });
  const squatter: Squatter = {
    requests: [],
    frames: [],
    mode: 'refuse',
    stop: () =>
      new Promise((done) => {
        for (const socket of sockets) socket.destroy();
        server.close(() => done());
      }),
  };
  // The app's process may still be letting go of the port: taken as soon as it is free.
  const deadline = Date.now() + 60_000;
  for (;;) {
    try {
      await new Promise<void>((listening, failed) => {
        server.once('error', failed);
        server.listen(port, '127.0.0.1', () => {
          server.off('error', failed);
          listening();
        });
      });
      break;
    } catch (err) {
      if ((err as NodeJS.ErrnoException).code !== 'EADDRINUSE' || Date.now() > deadline) throw err;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return squatter;
}

async function openScreen(page: Page, label: string): Promise<void> {
  await page.locator('.nav-item', { hasText: label }).first().click();
}

describe('a tab while another program holds the app’s port', () => {
  let run: AppRun;
  let browser: Browser;

  beforeAll(async () => {
    run = await startApp();
    await run.deliverMail({
      from: '通讯 <news@example.cn>',
      subject: HTML_SUBJECT,
      contentType: 'text/html; charset=utf-8',
      body: '<html><body><h2>五月刊</h2><p>新品速览：<a href="https://example.cn/may">阅读全文</a></p></body></html>',
    });
    browser = await launch();
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('runs none of its code and tells it nothing, then comes back to the app', async () => {
    const { page, problems } = await openApp(browser, run);
    await attach(page);
    await connectMailbox(page, run);
    const bar = page.locator('.runtime-bar');
    await openScreen(page, '收件箱');
    const row = page.locator('.decision-row', { hasText: HTML_SUBJECT });
    await row.waitFor();

    // The newest address of the run, not used yet: the one the user would follow.
    const printed = run.url;
    const reload = await page.evaluate(() => sessionStorage.getItem('tandrel:web-shell-ticket'));
    expect(reload).toMatch(/^[0-9a-f]{64}$/);
    let squatter: Squatter | null = null;
    await run.restart({
      whileStopped: async () => {
        squatter = await startSquatter(run.port);
        const held = squatter;
        await bar.locator('.cell-local', { hasText: '本地数据 已断开' }).waitFor();
        for (const label of SCREENS) await openScreen(page, label);
        await screenshot(page, 'squatter-1-screens.png');
        await openScreen(page, '收件箱');
        await row.dblclick();
        const modal = page.locator('.mail-modal');
        await modal.waitFor();
        await screenshot(page, 'squatter-2-preview.png');
        await modal.getByRole('button', { name: '完成' }).click();
        await modal.waitFor({ state: 'detached' });
        await expect.poll(() => held.requests.some((r) => r.startsWith('UPGRADE'))).toBe(true);

        // Now it answers the handshake as it likes: the page turns it away and says what to do.
        held.mode = 'answer';
        await bar
          .locator('.runtime-bar-source', { hasText: CONNECTION_REFUSED })
          .waitFor({ timeout: 60_000 });
        await screenshot(page, 'squatter-3-refused.png');
        // The page's own advice, in the same tab: the address the app printed.
        const heard = held.frames.length;
        await page.goto(printed);
        await expect.poll(() => held.frames.length).toBeGreaterThan(heard);
        await bar.locator('.runtime-bar-source', { hasText: CONNECTION_REFUSED }).waitFor();
        await screenshot(page, 'squatter-4-advice-followed.png');
        await held.stop();
      },
    });

    const held = squatter as unknown as Squatter;
    // No script or style was asked of it, and none of its scripts ran; the browser's own ask for
    // the address's icon (opened again in the tab) is all it served.
    expect(
      held.requests.filter((r) => !r.startsWith('UPGRADE') && r !== 'GET /favicon.ico'),
    ).toEqual([]);
    expect(
      await page.evaluate(() => (window as unknown as { __planted?: boolean }).__planted),
    ).toBe(undefined);
    expect(await page.title()).not.toBe('planted');
    // All it heard were the first frames of handshakes: a nonce each, and for an opening the name
    // of its ticket (the printed address's, once the user followed the advice).
    expect(held.frames.length).toBeGreaterThanOrEqual(2);
    const shapes = new Set<string>();
    for (const frame of held.frames) {
      const value = JSON.parse(frame) as Record<string, unknown>;
      const keys = Object.keys(value).sort().join(',');
      shapes.add(keys);
      expect(['resume', 'open,ticket']).toContain(keys);
      for (const text of Object.values(value)) expect(text).toMatch(/^[0-9a-f]{64}$/);
    }
    expect(shapes).toContain('open,ticket');
    const heard = held.frames.join('\n');
    for (const secret of [...run.printedTickets(), reload!]) expect(heard).not.toContain(secret);

    // The app is back: the address it printed lets the tab in again.
    await page.goto(await run.address());
    await bar.locator('.cell-local', { hasText: '本地数据 正常' }).waitFor({ timeout: 90_000 });
    await openScreen(page, '收件箱');
    await row.waitFor();
    await screenshot(page, 'squatter-5-back.png');
    expect(problems.filter((p) => p.includes('Content Security Policy'))).toEqual([]);
    await page.close();
  });
});

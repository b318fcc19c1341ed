// An assistant answer holding a remote image, in the built page under the app's own policy: the
// page shows the image's address as text and asks nothing of the image's host, and the policy
// itself refuses a remote image that reaches the page by any other way.

import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { hasChromium, launch, openPage, problemsOf, serveDist } from './harness';
import { renderMarkdown } from '@/utils/markdown';

describe.skipIf(!hasChromium)('remote images in Markdown', () => {
  let browser: Browser;
  let server: Awaited<ReturnType<typeof serveDist>>;
  // Another origin on this machine standing in for the image host; it counts what it is asked.
  let imageHost: Server;
  let imageOrigin = '';
  const asked: string[] = [];

  beforeAll(async () => {
    server = await serveDist();
    imageHost = createServer((req, res) => {
      asked.push(req.url ?? '');
      res.writeHead(200, { 'Content-Type': 'image/gif' });
      res.end(Buffer.from('R0lGODlhAQABAAAAACwAAAAAAQABAAA=', 'base64'));
    });
    await new Promise<void>((r) => imageHost.listen(0, '127.0.0.1', r));
    imageOrigin = `http://127.0.0.1:${(imageHost.address() as AddressInfo).port}`;
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
    await new Promise<void>((r) => (imageHost ? imageHost.close(() => r()) : r()));
  });

  it('shows the address as text, and the policy refuses the image itself', async () => {
    const page = await openPage(browser, server.url);
    await page.locator('.app-toast').waitFor();
    const address = `${imageOrigin}/pixel.gif?d=hunter2`;
    const answer = renderMarkdown(`账单已整理。![收据](${address})`);
    const shown = await page.evaluate((html) => {
      const box = document.createElement('div');
      box.className = 'markdown-body';
      box.innerHTML = html;
      document.body.append(box);
      return { images: box.querySelectorAll('img').length, text: box.textContent };
    }, answer);
    expect(shown).toEqual({ images: 0, text: `账单已整理。收据 (${address})\n` });

    // An image element that names the host anyway is refused by the page's policy: it fails
    // without a request.
    const outcome = await page.evaluate(
      (src) =>
        new Promise<string>((done) => {
          const img = new Image();
          img.onload = () => done('loaded');
          img.onerror = () => done('refused');
          img.src = src;
          document.body.append(img);
        }),
      `${imageOrigin}/direct.gif?d=hunter2`,
    );
    expect(outcome).toBe('refused');
    expect(asked).toEqual([]);
    expect(problemsOf(page).some((p) => p.includes("img-src 'self' data: blob:"))).toBe(true);
    await page.close();
  });
});

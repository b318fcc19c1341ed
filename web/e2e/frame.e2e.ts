import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { build } from 'vite';
import type { Browser } from 'playwright-core';
import { hasChromium, launch, openPage, problemsOf, screenshot, serveDist } from './harness';
import { emptySnapshot, seededSnapshot } from '../tests/fixtures/snapshot';

describe.skipIf(!hasChromium)('the built page in chromium', () => {
  let browser: Browser;
  let server: Awaited<ReturnType<typeof serveDist>>;

  beforeAll(async () => {
    await build({
      configFile: new URL('../vite.config.ts', import.meta.url).pathname,
      logLevel: 'warn',
    });
    server = await serveDist();
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('outside the shell shows why nothing loads, under the strict content security policy', async () => {
    const page = await openPage(browser, server.url);
    const toast = page.locator('.app-toast');
    await toast.waitFor();
    expect(await toast.textContent()).toContain('桌面后端只在坦德尔桌面壳内可用');
    expect(problemsOf(page)).toEqual([]);
    await screenshot(page, 'outside-shell.png');
    await page.close();
  });

  it('titles the frame from the seeded snapshot', async () => {
    const snapshot = seededSnapshot();
    const page = await openPage(browser, server.url, {
      shell: { results: { cmd_snapshot: snapshot, cmd_list_chat_sessions: [] } },
      storage: { 'tandrel:first-run-completed': '1' },
    });
    const count = snapshot.mailboxAccounts.length;
    const centre =
      count >= 2 ? `${count} 邮箱 · ${snapshot.account.email}` : snapshot.account.email;
    await page.locator('.title-text', { hasText: `坦德尔 · ${centre}` }).waitFor();
    expect(await page.locator('.title-actions .pill').allTextContents()).toEqual([
      snapshot.uptime,
      `v${snapshot.version}`,
    ]);
    expect(problemsOf(page)).toEqual([]);
    await screenshot(page, 'sentinel-frame.png');
    await page.close();
  });

  it('switches to the inbox on a bubble focus event', async () => {
    const snapshot = seededSnapshot();
    const target = snapshot.decisions[snapshot.decisions.length - 1];
    const page = await openPage(browser, server.url, {
      shell: { results: { cmd_snapshot: snapshot, cmd_list_chat_sessions: [] } },
      storage: { 'tandrel:first-run-completed': '1' },
    });
    await page.waitForFunction(
      () =>
        (
          window as unknown as { __TANDREL_MOCK__: { callsOf(c: string): unknown[] } }
        ).__TANDREL_MOCK__.callsOf('plugin:event|listen').length >= 5,
    );
    await page.evaluate((id) => {
      (
        window as unknown as { __TANDREL_MOCK__: { emit(e: string, p: unknown): void } }
      ).__TANDREL_MOCK__.emit('bubble_focus_event', { event_id: id });
    }, target.id);
    await page.locator('h1', { hasText: '收件箱' }).waitFor();
    await screenshot(page, 'bubble-focus-inbox.png');
    await page.close();
  });

  it('shows onboarding on an empty snapshot', async () => {
    const page = await openPage(browser, server.url, {
      shell: { results: { cmd_snapshot: emptySnapshot(), cmd_list_chat_sessions: [] } },
    });
    await page.locator('.title-text', { hasText: '坦德尔 · 坦德尔' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('.main .main-head'));
    await screenshot(page, 'onboarding.png');
    await page.close();
  });
});

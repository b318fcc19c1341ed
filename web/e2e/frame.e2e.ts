import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { hasChromium, launch, openPage, problemsOf, screenshot, serveDist } from './harness';
import { emptySnapshot, seededSnapshot } from '../tests/fixtures/snapshot';
import { inInbox } from '../src/utils/mailLabels';

describe.skipIf(!hasChromium)('the built page in chromium', () => {
  let browser: Browser;
  let server: Awaited<ReturnType<typeof serveDist>>;

  beforeAll(async () => {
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
    // Each count comes from its own part of the fixture.
    const badge = async (label: string) => {
      const item = page.locator('.nav-item', { hasText: label });
      return (await item.locator('.nav-badge').count())
        ? item.locator('.nav-badge').innerText()
        : null;
    };
    const active = snapshot.threadLines.filter((t) => t.state === 'active').length;
    const drafts = snapshot.outgoingMessages.filter((m) => m.status === 'draft').length;
    expect({
      雀语: await badge('雀语'),
      雀窝哨兵: await badge('雀窝哨兵'),
      价值看板: await badge('价值看板'),
      待处理: await badge('待处理'),
      收件箱: await badge('收件箱'),
      草稿箱: await badge('草稿箱'),
      邮箱账户: await badge('邮箱账户'),
    }).toEqual({
      雀语: snapshot.activeChatSession ? String(snapshot.activeChatSession.turnCount) : null,
      雀窝哨兵: String(active),
      价值看板: String(snapshot.dashboardOverview.periodMonth.privacy.aiUntouched),
      待处理: String(snapshot.decisionItems.length),
      收件箱: String(snapshot.decisions.filter(inInbox).length),
      草稿箱: drafts ? String(drafts) : null,
      邮箱账户: String(count),
    });
    expect(await page.locator('.runtime-bar').innerText()).toContain('本地数据 正常');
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

  it('lays out the frame at its fixed sizes without scrolling the page', async () => {
    const page = await openPage(browser, server.url, {
      shell: { results: { cmd_snapshot: seededSnapshot(), cmd_list_chat_sessions: [] } },
      storage: { 'tandrel:first-run-completed': '1' },
    });
    await page.locator('.nav-badge').first().waitFor();
    const box = async (sel: string) => (await page.locator(sel).boundingBox())!;
    expect((await box('.titlebar')).height).toBe(38);
    expect((await box('.sidebar')).width).toBe(232);
    const bar = await box('.runtime-bar');
    expect(bar.y + bar.height).toBe(840);
    expect(
      await page.evaluate(() => document.documentElement.scrollHeight <= window.innerHeight),
    ).toBe(true);
    // The global sheet follows the components' scoped rules in the one built style sheet.
    const order = await page.evaluate(() => {
      const rules = Array.from(document.styleSheets).flatMap((sheet) =>
        Array.from(sheet.cssRules).map((r) => (r as CSSStyleRule).selectorText ?? ''),
      );
      return {
        lastScoped: rules.map((t) => t.includes('[data-v-')).lastIndexOf(true),
        root: rules.indexOf(':root'),
        desk: rules.indexOf('.desk'),
      };
    });
    expect(order.lastScoped).toBeGreaterThan(-1);
    expect(order.root).toBeGreaterThan(order.lastScoped);
    expect(order.desk).toBeGreaterThan(order.root);
    await page.close();
  });

  it('leaves onboarding for good through 先看看主控', async () => {
    const page = await openPage(browser, server.url, {
      shell: { results: { cmd_snapshot: emptySnapshot(), cmd_list_chat_sessions: [] } },
    });
    await page.locator('.onboarding-shell').waitFor();
    await page.getByRole('button', { name: '先看看主控' }).click();
    await page.locator('.main-head h1', { hasText: '雀窝哨兵' }).waitFor();
    await page.reload();
    await page.locator('.main-head h1', { hasText: '雀窝哨兵' }).waitFor();
    expect(await page.locator('.onboarding-shell').count()).toBe(0);
    await page.close();
  });

  it('shows onboarding on an empty snapshot', async () => {
    const page = await openPage(browser, server.url, {
      shell: { results: { cmd_snapshot: emptySnapshot(), cmd_list_chat_sessions: [] } },
    });
    await page.locator('.title-text', { hasText: '坦德尔 · 坦德尔' }).waitFor();
    await page.waitForFunction(() => !document.querySelector('.main .main-head'));
    await page.locator('.onboarding-shell', { hasText: '先接一个邮箱' }).waitFor();
    await screenshot(page, 'onboarding.png');
    await page.close();
  });
});

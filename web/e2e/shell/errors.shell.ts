// Failures a user causes or meets, walked by clicks on the real binary in its web shell: a mail
// the AI cannot reach its model for, a settings number the back end could not store, a focus
// title longer than the record keeps, a reply saved before anything is written and then after. On
// every screen on the way no text may carry the back end's own forms (its kind prefixes, the
// command layer's argument refusals, command names) and no failure may be said in a library's
// English; the original words are there only behind 详情.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launch, screenshot } from '../harness';
import { attach, connectMailbox, freePort, openApp, startApp, type AppRun } from './harness';

/** The back end's internal forms, which no on-screen text may hold, detail or not. */
const INTERNAL =
  /core: |validation: |adapter error|invalid args|cmd_[a-z_]+|not found: |internal: /i;

/**
 * An English sentence, as a library writes its failures ("Failed to connect to 127.0.0.1 port
 * 1 after 0 ms", "expected u32"): three Latin words in a row. The page's own words hold at most
 * a product or model name between Chinese ones.
 */
const ENGLISH_SENTENCE = /\b[A-Za-z]{2,}(?:[ ,:]+[A-Za-z]{2,}){2,}/;

/** Where the page says that something failed. */
const FAILURE_SURFACES = '.app-toast, .ai-event-error, .error-banner, .error-text';

async function assertUserWords(page: Page, where: string): Promise<void> {
  const body = await page.locator('body').innerText();
  const internal = body.match(INTERNAL);
  expect(internal, `${where}: the page shows "${internal?.[0]}"`).toBeNull();
  for (const text of await page.locator(FAILURE_SURFACES).allInnerTexts()) {
    const english = text.match(ENGLISH_SENTENCE);
    expect(english, `${where}: "${text}" says "${english?.[0]}"`).toBeNull();
  }
}

async function openScreen(page: Page, label: string, title: string): Promise<void> {
  await page.locator('.nav-item', { hasText: label }).first().click();
  await page.locator('.main-head h1', { hasText: title }).waitFor();
}

describe('failures on the real binary, in the user words', () => {
  let run: AppRun;
  let browser: Browser;
  let page: Page;
  let problems: string[];

  beforeAll(async () => {
    // The model is configured as a user's would be, at an address where nothing listens.
    const closed = await freePort();
    run = await startApp({ env: { TANDREL_OPENAI_BASE_URL: `http://127.0.0.1:${closed}/v1` } });
    browser = await launch();
    ({ page, problems } = await openApp(browser, run));
    await attach(page);
    await connectMailbox(page, run);
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('says in words that a mail could not reach its model, with the detail behind 详情', async () => {
    await openScreen(page, '收件箱', '收件箱');
    const subject = run.dovecot.subjects[0];
    await page.locator('.decision-row', { hasText: subject }).click();
    const drawer = page.locator('aside.detail');
    await drawer.locator('.detail-subject', { hasText: subject }).waitFor();
    const button = drawer.locator('.ai-event-btn');
    await button.click();
    const failure = drawer.locator('.ai-event-error');
    await failure.waitFor();
    await assertUserWords(page, 'the drawer after a failed run');
    const said = await failure.locator('.error-sentence').innerText();
    expect(said).toMatch(/^上次处理失败：.+[。]$/);
    expect(said).toMatch(/请/);
    await screenshot(page, 'errors-1-drawer-failed.png');

    // The original words are one click away, still without the back end's kind prefixes.
    await failure.getByRole('button', { name: '详情' }).click();
    const detail = await failure.locator('.error-detail').innerText();
    expect(detail.length).toBeGreaterThan(0);
    expect(detail).not.toMatch(INTERNAL);
    await screenshot(page, 'errors-2-drawer-detail.png');
    await failure.getByRole('button', { name: '收起详情' }).click();

    // Tried again until the tier pauses itself: whatever the back end then says (the pause is a
    // sentence of its own, with no other words behind it), it says in words.
    for (let i = 0; i < 3; i++) {
      await button.click();
      await expect.poll(() => button.isDisabled()).toBe(false);
      await failure.waitFor();
      await assertUserWords(page, `the drawer after retry ${i + 1}`);
    }
    await screenshot(page, 'errors-1b-drawer-retried.png');
    await drawer.locator('.detail-close').click();
  });

  it('refuses a negative scan window in the settings before sending it', async () => {
    await openScreen(page, '系统设置', '系统设置');
    const windowDays = page
      .locator('label.field')
      .filter({ has: page.locator('span:text-is("扫描窗口（天）")') })
      .locator('input');
    await windowDays.fill('-3');
    await page.locator('.main-head .btn-primary', { hasText: '保存修改' }).click();
    const toast = page.locator('.app-toast');
    await toast.waitFor();
    await assertUserWords(page, 'the settings after a refused save');
    expect(await toast.innerText()).toBe('「扫描窗口（天）」不能填 -3：请填 1 到 365 之间的整数');
    await screenshot(page, 'errors-3-settings-refused.png');
    // Nothing was stored: the settings the back end holds keep their window.
    const stored = await page.evaluate(
      () =>
        (
          window as unknown as {
            __e2e: { stores: { snapshot: { snapshot: { settings: { scanWindowDays: number } } } } };
          }
        ).__e2e.stores.snapshot.snapshot.settings.scanWindowDays,
    );
    expect(stored).toBeGreaterThan(0);
    await page.locator('.app-toast').click();
  });

  it('keeps a focus title to what the record stores, typed in Chinese', async () => {
    await openScreen(page, '雀窝哨兵', '雀窝哨兵');
    const title = page.getByPlaceholder('新焦点');
    const long = '季度报告评审会议准备材料'.repeat(6);
    await title.click();
    await title.pressSequentially(long);
    await page.locator('.focus-form').getByRole('button', { name: '保存', exact: true }).click();
    const toast = page.locator('.app-toast');
    await toast.waitFor();
    await assertUserWords(page, 'the sentinel after saving a long focus title');
    expect(await toast.innerText()).toBe('焦点已保存');
    const saved = page.locator('.agentic-row strong').first();
    expect([...(await saved.getAttribute('title'))!].length).toBe(60);
    await screenshot(page, 'errors-4-focus-saved.png');
  });

  it('takes the banner of a failed draft save down once a save succeeds', async () => {
    await openScreen(page, '收件箱', '收件箱');
    await page.locator('.decision-row', { hasText: run.dovecot.subjects[0] }).click();
    await page.locator('aside.detail .reply-btn').click();
    const compose = page.locator('.compose');
    await compose.waitFor();
    // A reply with nothing written yet is refused: the banner says what is missing.
    await compose.getByRole('button', { name: '保存草稿' }).click();
    const banner = compose.locator('.error-banner');
    await banner.waitFor();
    expect(await banner.innerText()).toContain('正文不能为空');
    await assertUserWords(page, 'the compose drawer after a refused save');
    await screenshot(page, 'errors-5-compose-refused.png');

    await compose.locator('textarea').first().fill('收到，周四下午三点见。');
    await compose.getByRole('button', { name: '保存草稿' }).click();
    await page.locator('.app-toast', { hasText: '草稿已保存' }).waitFor();
    expect(await banner.count()).toBe(0);
    await assertUserWords(page, 'the compose drawer after a saved draft');
    await screenshot(page, 'errors-6-compose-saved.png');
    await compose.locator('.compose-close').click();
  });

  it('lists the failures of the day in the audit log in words', async () => {
    await openScreen(page, '审计日志', '审计日志');
    await page.locator('.timeline .tl-row').first().waitFor();
    await assertUserWords(page, 'the audit log');
    await screenshot(page, 'errors-7-audit.png');
    expect(problems).toEqual([]);
  });
});

// A browser tab across restarts of the real binary under it, by clicks and typing: the new mail
// typed into the tab stays while the app is down, the tab says in a browser's words that it is
// reconnecting (and a click meanwhile says to wait, losing nothing), it comes back by itself once
// the app runs again on the same data folder and port, and the draft it saves then reaches the
// new run. A key the user renews turns the old tab away with a sentence saying what to do, and
// the newly printed address opens the app.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { CALL_INTERRUPTED, CONNECTION_LOST, CONNECTION_REFUSED } from '../../src/api/shell/core';
import { launch, screenshot } from '../harness';
import { attach, connectMailbox, openApp, startApp, ticketOf, type AppRun } from './harness';

const TO = 'wanglei@huaxin-tech.test';
const SUBJECT = '周五评审 · 第二版材料';
const BODY = '王磊您好：\n评审材料已更新（见第三节），请在周五前回复意见。\n谢谢！';

async function openScreen(page: Page, label: string): Promise<void> {
  await page.locator('.nav-item', { hasText: label }).first().click();
}

interface Typed {
  to: string;
  subject: string;
  body: string;
}

async function typedIn(compose: Locator): Promise<Typed> {
  return {
    to: await compose.locator('input[placeholder="多个地址用逗号或换行分隔"]').inputValue(),
    subject: await compose.locator('input[placeholder="主题不能为空"]').inputValue(),
    body: await compose.locator('textarea.body-input').inputValue(),
  };
}

describe('a browser tab across restarts of the back end', () => {
  let run: AppRun;
  let browser: Browser;

  beforeAll(async () => {
    run = await startApp();
    browser = await launch();
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('keeps what was typed while the app is down and comes back to it by itself', async () => {
    const { page, problems } = await openApp(browser, run);
    await attach(page);
    await connectMailbox(page, run);
    const bar = page.locator('.runtime-bar');
    await bar.locator('.cell-local', { hasText: '本地数据 正常' }).waitFor();

    await openScreen(page, '草稿箱');
    await page.getByRole('button', { name: '写新邮件' }).first().click();
    const compose = page.locator('.compose');
    await compose.locator('input[placeholder="多个地址用逗号或换行分隔"]').pressSequentially(TO);
    await compose.locator('input[placeholder="主题不能为空"]').pressSequentially(SUBJECT);
    await compose.locator('textarea.body-input').click();
    for (const [i, line] of BODY.split('\n').entries()) {
      if (i > 0) await page.keyboard.press('Enter');
      await page.keyboard.type(line);
    }
    const typed: Typed = { to: TO, subject: SUBJECT, body: BODY };
    expect(await typedIn(compose)).toEqual(typed);
    await screenshot(page, 'reconnect-1-typed.png');

    const ticketBefore = ticketOf(run.url);
    await run.restart({
      whileStopped: async () => {
        await bar.locator('.cell-local', { hasText: '本地数据 已断开' }).waitFor();
        expect(await bar.locator('.cell-local').getAttribute('class')).toContain('tone-bad');
        expect(await bar.locator('.runtime-bar-source').innerText()).toBe(CONNECTION_LOST);
        // A click while the app is away says to wait, and loses nothing.
        await compose.getByRole('button', { name: '保存草稿' }).click();
        await page.locator('.app-toast', { hasText: CALL_INTERRUPTED }).waitFor();
        expect(await typedIn(compose)).toEqual(typed);
        await screenshot(page, 'reconnect-2-app-down.png');
      },
    });
    // A new run, with a ticket of its own, on the same port.
    expect(ticketOf(run.url)).not.toBe(ticketBefore);

    await bar.locator('.cell-local', { hasText: '本地数据 正常' }).waitFor({ timeout: 90_000 });
    expect(await bar.locator('.runtime-bar-source').innerText()).toBe('本地为准');
    expect(await typedIn(compose)).toEqual(typed);
    await screenshot(page, 'reconnect-3-back.png');

    // The tab works on the new run: the draft is saved there and listed.
    await compose.getByRole('button', { name: '保存草稿' }).click();
    await page.locator('.app-toast', { hasText: '草稿已保存' }).waitFor();
    await page.locator('.draft-card', { hasText: SUBJECT }).waitFor();
    const drafts = (await page.evaluate(() =>
      (
        window as unknown as {
          __e2e: { stores: { snapshot: { snapshot: { outgoingMessages: unknown[] } } } };
        }
      ).__e2e.stores.snapshot.snapshot.outgoingMessages.map((m) => {
        const { subject, bodyText, recipientsTo } = m as Record<string, unknown>;
        return { subject, bodyText, recipientsTo };
      }),
    )) as unknown[];
    expect(drafts).toEqual([{ subject: SUBJECT, bodyText: BODY, recipientsTo: [TO] }]);
    await screenshot(page, 'reconnect-4-saved.png');

    // Back in, the tab was handed a reload ticket by the new run: a reload connects to it.
    await page.reload();
    await bar.locator('.cell-local', { hasText: '本地数据 正常' }).waitFor();
    await page.locator('.nav-item', { hasText: '草稿箱' }).first().click();
    await page.locator('.draft-card', { hasText: SUBJECT }).waitFor();
    expect(problems).toEqual([]);
    await page.close();
  });

  it('a key renewed by the user turns the open tab away, saying what to do', async () => {
    const { page, problems } = await openApp(browser, run);
    const bar = page.locator('.runtime-bar');
    await bar.locator('.cell-local', { hasText: '本地数据 正常' }).waitFor();

    await run.restart({ args: ['--new-web-key'] });
    await bar.locator('.runtime-bar-source', { hasText: CONNECTION_REFUSED }).waitFor({
      timeout: 90_000,
    });
    expect(await bar.locator('.cell-local').innerText()).toBe('本地数据 已断开');
    await screenshot(page, 'reconnect-5-key-renewed.png');

    // The address the new run printed opens the app.
    await page.goto(await run.address());
    await bar.locator('.cell-local', { hasText: '本地数据 正常' }).waitFor();
    expect(problems).toEqual([]);
    await page.close();
  });
});

// The work the app does by itself on the real binary: with a short poll interval set in the
// settings, a mail delivered to the private Dovecot reaches the inbox list, the sidebar's count
// and the inbox head once the background tick syncs it, and the tick's failed sync of a mailbox
// whose server does not answer says why on that mailbox's card. Nothing is clicked and nothing
// is reloaded while the page waits.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launch, screenshot } from '../harness';
import { attach, connectMailbox, freePort, openApp, startApp, type AppRun } from './harness';

const SUBJECT = '后台同步 · 新到的周报';
const GONE_NAME = '失联邮箱';

async function openScreen(page: Page, label: string): Promise<void> {
  await page.locator('.nav-item', { hasText: label }).first().click();
}

function field(scope: Locator, caption: string): Locator {
  return scope
    .locator('.field')
    .filter({ has: scope.page().locator(`span:text-is("${caption}")`) })
    .locator('input, select, textarea')
    .first();
}

function mailboxCard(page: Page, heading: string): Locator {
  return page
    .locator('.mailbox-card')
    .filter({ has: page.locator(`.mailbox-head h3:text-is("${heading}")`) });
}

function inboxBadge(page: Page, count: number): Locator {
  return page
    .locator('.nav-item', { hasText: '收件箱' })
    .locator('.nav-badge', { hasText: new RegExp(`^\\s*${count}\\s*$`) });
}

describe('background syncs on the real binary', () => {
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

  it('follows a background sync in the inbox, the counts and a failing mailbox card', async () => {
    const first = await openApp(browser, run);
    let page = first.page;
    await attach(page);
    await connectMailbox(page, run);

    // Ticks every 10 s from the next start on (the running one already sleeps a minute).
    await openScreen(page, '系统设置');
    await page.locator('.main-head h1', { hasText: '系统设置' }).waitFor();
    const scan = page
      .locator('section.card')
      .filter({ has: page.locator('.card-head h3:text-is("扫描策略")') });
    await field(scan, '轮询间隔（秒）').fill('10');
    await page.locator('.main-head .btn-primary', { hasText: '保存修改' }).click();
    await page.locator('.app-toast', { hasText: '设置已保存' }).waitFor();

    // A mailbox whose server does not answer, added through the form.
    await openScreen(page, '邮箱账户');
    await page.locator('.main-head .btn-primary', { hasText: '添加邮箱' }).click();
    const form = page.locator('.account-form-card');
    await form.locator('h3', { hasText: '新增邮箱' }).waitFor();
    await field(form, '邮箱地址').fill('gone@example.test');
    await field(form, '显示名称').fill(GONE_NAME);
    await field(form, 'IMAP 服务器').fill('127.0.0.1');
    await field(form, '端口').fill(String(await freePort()));
    await field(form, '凭据 / 密码').fill('not-used');
    await form.locator('.account-form-actions .btn-primary', { hasText: '保存邮箱' }).click();
    await form.waitFor({ state: 'detached' });
    await mailboxCard(page, GONE_NAME).locator('.tag', { hasText: '异常' }).waitFor();
    expect(first.problems).toEqual([]);
    await page.close();

    // A fresh page on the restarted app knows no sync of its own.
    await run.restart();
    const second = await openApp(browser, run);
    page = second.page;
    const before = run.dovecot.subjects.length;
    await openScreen(page, '收件箱');
    await inboxBadge(page, before).waitFor();
    const gone = mailboxCard(page, GONE_NAME);

    await run.deliverMail({
      from: '周报机器人 <weekly@example.cn>',
      subject: SUBJECT,
      body: '本周进展如下。',
    });
    await page.locator('.decision-row', { hasText: SUBJECT }).waitFor();
    await inboxBadge(page, before + 1).waitFor();
    await page.locator('.main-head .sub', { hasText: `${before + 1} 封原始邮件证据层` }).waitFor();
    await screenshot(page, 'inbox-background-sync.png');

    // The same ticks failed to reach the other mailbox: its card says why.
    await openScreen(page, '邮箱账户');
    await gone.locator('.mailbox-sync-error').waitFor();
    expect(await gone.locator('.mailbox-sync-error').innerText()).toBe(
      '同步失败：连接 IMAP 服务器失败：Connection refused',
    );
    await gone.locator('.tag', { hasText: '异常' }).waitFor();
    await gone.locator('.mailbox-sync-error').scrollIntoViewIfNeeded();
    await screenshot(page, 'accounts-background-sync-error.png');
    expect(second.problems).toEqual([]);
  });
});

// A mailbox set up wrong, on the real binary, by clicks: a wrong password on the private
// Dovecot, a port nothing listens on, TLS against the server's plain-text port and a TLS port of
// another service (the SMTP peer's). Each says on the mailbox's card what to check, keeps the
// server's own words behind "详情", offers "修复" (never "启用"), and shows none of the back
// end's internal forms; nothing says the mailbox was added before its first sign-in worked.
// Fixed through the same form, it connects.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launch, screenshot } from '../harness';
import { freePort, openApp, startApp, type AppRun } from './harness';

const NAME = '出错的邮箱';
// The back end's internal forms, which no text on screen may show.
const INTERNAL = /\b(core|validation|not found|internal): |adapter error|invalid args|\bcmd_/;

function field(page: Page, caption: string): Locator {
  return page
    .locator('.account-form-card .field')
    .filter({ has: page.locator(`span:text-is("${caption}")`) })
    .locator('input, select')
    .first();
}

function card(page: Page): Locator {
  return page
    .locator('.mailbox-card')
    .filter({ has: page.locator(`.mailbox-head h3:text-is("${NAME}")`) });
}

async function save(page: Page): Promise<void> {
  await page.locator('.account-form-actions .btn-primary', { hasText: '保存邮箱' }).click();
  await page.locator('.account-form-card').waitFor({ state: 'detached' });
}

/** Keeps every text the toast shows, however briefly, in window.__toasts. */
async function recordToasts(page: Page): Promise<void> {
  await page.evaluate(() => {
    const seen: string[] = [];
    (window as unknown as { __toasts: string[] }).__toasts = seen;
    new MutationObserver(() => {
      const text = (document.querySelector('.app-toast') as HTMLElement | null)?.innerText;
      if (text && seen.at(-1) !== text) seen.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

async function toasts(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __toasts: string[] }).__toasts);
}

/** The texts on screen, with the server's own words behind an open "详情" left out. */
async function screenText(page: Page): Promise<string> {
  return page.evaluate(() => {
    const body = document.body.cloneNode(true) as HTMLElement;
    for (const raw of body.querySelectorAll('.mailbox-sync-raw')) raw.remove();
    return body.innerText;
  });
}

describe('a mailbox set up wrong, on the real binary', () => {
  let run: AppRun;
  let browser: Browser;

  beforeAll(async () => {
    run = await startApp({ smtp: true });
    browser = await launch();
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('says what to check for each wrong setting, and connects once fixed', async () => {
    const { dovecot, smtp } = run;
    const { page, problems } = await openApp(browser, run);
    await page.locator('section.onboarding-shell').waitFor();
    await page.locator('.onboarding-actions button', { hasText: '添加邮箱' }).click();
    await page.locator('.main-head h1', { hasText: '邮箱账户' }).waitFor();
    await recordToasts(page);

    // A wrong password: saved, then the sign-in is checked; nothing says "added".
    await page.locator('.main-head .btn-primary', { hasText: '添加邮箱' }).click();
    await field(page, '邮箱地址').fill(dovecot.user);
    await field(page, '发件人名称').fill(NAME);
    await field(page, 'IMAP 服务器').fill(dovecot.host);
    await field(page, '端口').fill(String(dovecot.port));
    await field(page, '凭据 / 密码').fill('not-the-password');
    await save(page);
    const box = card(page);
    await box.locator('.tag', { hasText: '异常' }).waitFor();
    const sentence = box.locator('.mailbox-sync-sentence');
    const more = box.locator('details.mailbox-sync-more');
    expect(await sentence.innerText()).toBe(
      '同步失败：IMAP 登录失败：服务器拒绝了账号或密码：请检查邮箱地址和密码；很多邮箱要求填写' +
        '应用专用密码或客户端授权码，而不是网页登录密码',
    );
    await expect
      .poll(() => toasts(page))
      .toEqual([
        '已保存，正在检查登录…',
        `${dovecot.user}：IMAP 登录失败：服务器拒绝了账号或密码：请检查邮箱地址和密码；很多邮箱` +
          '要求填写应用专用密码或客户端授权码，而不是网页登录密码',
      ]);
    expect(await box.locator('.mailbox-sync-raw').isVisible()).toBe(false);
    expect(await box.locator('.mailbox-head-actions button').allInnerTexts()).toEqual([
      '编辑',
      '修复',
      '补抓正文',
      '清空缓存',
      '删除',
    ]);
    expect(await screenText(page)).not.toMatch(INTERNAL);
    expect(await page.content()).not.toContain('not-the-password');
    await screenshot(page, 'mailbox-errors-1-wrong-password.png');
    await more.locator('summary', { hasText: '详情' }).click();
    expect(await box.locator('.mailbox-sync-raw').innerText()).toBe(
      'No Response: [AUTHENTICATIONFAILED] Authentication failed.',
    );
    await screenshot(page, 'mailbox-errors-2-detail.png');

    // Writing a mail meanwhile: the sender whose sign-in fails is marked, and what it means.
    await page.locator('.nav-item', { hasText: '收件箱' }).first().click();
    await page.locator('.main-head .btn-primary', { hasText: '写邮件' }).click();
    const compose = page.locator('.compose');
    await compose.waitFor();
    const sender = compose.locator('label.field', { hasText: '发件账户' });
    expect(await sender.locator('option').allInnerTexts()).toEqual([`${dovecot.user}（登录失败）`]);
    expect(await compose.locator('.sender-failing').innerText()).toBe(
      '这个邮箱上次登录失败，发信可能同样失败：请先到「邮箱账户」点「修复」检查密码和服务器，或换一个发件账户。',
    );
    await screenshot(page, 'mailbox-errors-2b-compose-sender.png');
    await compose.locator('.compose-close').click();
    await compose.waitFor({ state: 'detached' });
    await page.locator('.nav-item', { hasText: '邮箱账户' }).first().click();
    await box.waitFor();

    // "修复" opens the form with the failure at its top; each wrong port is tried in turn.
    const cases: Array<[string, number, RegExp]> = [
      [
        'a refused port',
        await freePort(),
        /^同步失败：连接 IMAP 服务器失败：127\.0\.0\.1:\d+ 拒绝连接，这个端口上没有邮件服务：请检查端口（IMAP 的 SSL\/TLS 端口通常是 993）和服务器地址$/,
      ],
      [
        'TLS on the plain-text port',
        dovecot.plainPort,
        new RegExp(
          `^同步失败：IMAP TLS 握手失败：端口 ${dovecot.plainPort} 没有按 SSL/TLS 应答：坦德尔用 ` +
            'SSL/TLS 直接连接 IMAP，请填写服务器的 IMAP SSL/TLS 端口（通常是 993），不要填明文端口' +
            '（如 143）或其他服务的端口$',
        ),
      ],
      [
        'a TLS port of another service',
        smtp!.ports.tls,
        new RegExp(
          `^同步失败：读取 IMAP 服务器问候失败：端口 ${smtp!.ports.tls} 上的服务不是 IMAP（例如填成` +
            '了发信 SMTP 的 465 端口）：请检查端口，IMAP 的 SSL/TLS 端口通常是 993$',
        ),
      ],
    ];
    let shot = 3;
    for (const [, port, want] of cases) {
      const before = await sentence.innerText();
      await box.locator('.mailbox-head-actions button', { hasText: '修复' }).click();
      await page.locator('.account-form-card h3', { hasText: '编辑邮箱' }).waitFor();
      expect(await page.locator('.account-form-fix').innerText()).toBe(
        `上次同步失败：${before.replace(/^同步失败：/, '')}`,
      );
      if (shot === 3) await screenshot(page, 'mailbox-errors-3-fix-form.png');
      await field(page, '端口').fill(String(port));
      if (shot === 3) await field(page, '凭据 / 密码').fill(dovecot.password);
      const shown = (await toasts(page)).length;
      await save(page);
      await expect.poll(() => sentence.innerText(), { timeout: 90_000 }).toMatch(want);
      expect((await toasts(page))[shown]).toBe('已保存，正在检查登录…');
      await box.locator('.tag', { hasText: '异常' }).waitFor();
      expect(await more.locator('summary').innerText()).toBe('详情');
      expect(await screenText(page)).not.toMatch(INTERNAL);
      await box.locator('.mailbox-sync-error').scrollIntoViewIfNeeded();
      shot += 1;
      await screenshot(
        page,
        `mailbox-errors-${shot}-${port === dovecot.plainPort ? 'plain-port' : port === smtp!.ports.tls ? 'other-service' : 'refused-port'}.png`,
      );
    }

    // The right port: the mailbox connects and the failure goes.
    await box.locator('.mailbox-head-actions button', { hasText: '修复' }).click();
    await field(page, '端口').fill(String(dovecot.port));
    await save(page);
    await box.locator('.tag', { hasText: '已连接' }).waitFor();
    await page.locator('.app-toast', { hasText: `${dovecot.user} 同步完成` }).waitFor();
    expect(await box.locator('.mailbox-sync-error').count()).toBe(0);
    expect(await box.locator('.mailbox-head-actions button').nth(1).innerText()).toBe('暂停');
    await box.scrollIntoViewIfNeeded();
    await screenshot(page, 'mailbox-errors-7-fixed.png');
    expect(problems).toEqual([]);
    await page.close();
  });
});

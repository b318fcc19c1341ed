// The accounts screen on the real binary: a new user adds the private Dovecot mailbox by typing
// into the form, watches its first sync and finds its mail counted; edits it without retyping
// the password; sees a refused login and an untrusted certificate on the mailbox's card; deletes
// a mailbox after the confirmation, whose draft stays under 未知邮箱 and says why it cannot be sent
// from there; and, with more mail than a first sync takes, reads on the card what stayed on the
// server and fetches it as the card says. Nothing here calls the store.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launch, screenshot } from '../harness';
import { openApp, startApp, type AppRun } from './harness';
import { startUntrustedTls, type UntrustedTls } from './untrustedTls';

function field(page: Page, caption: string): Locator {
  return page
    .locator('.account-form-card .field')
    .filter({ has: page.locator(`span:text-is("${caption}")`) })
    .locator('input, select');
}

async function fillMailbox(
  page: Page,
  values: { email?: string; name?: string; host?: string; port?: number; password?: string },
): Promise<void> {
  if (values.email !== undefined) await field(page, '邮箱地址').fill(values.email);
  if (values.name !== undefined) await field(page, '发件人名称').fill(values.name);
  if (values.host !== undefined) await field(page, 'IMAP 服务器').fill(values.host);
  if (values.port !== undefined) await field(page, '端口').first().fill(String(values.port));
  if (values.password !== undefined) await field(page, '凭据 / 密码').fill(values.password);
}

function card(page: Page, heading: string): Locator {
  return page
    .locator('.mailbox-card')
    .filter({ has: page.locator(`.mailbox-head h3:text-is("${heading}")`) });
}

async function save(page: Page): Promise<void> {
  await page.locator('.account-form-actions .btn-primary', { hasText: '保存邮箱' }).click();
  await page.locator('.account-form-card').waitFor({ state: 'detached' });
}

describe('the accounts screen on the real binary', () => {
  let run: AppRun;
  let browser: Browser;
  let untrusted: UntrustedTls;

  beforeAll(async () => {
    run = await startApp();
    untrusted = await startUntrustedTls();
    browser = await launch();
  });

  afterAll(async () => {
    await browser?.close();
    await untrusted?.stop();
    await run?.stop();
  });

  it('adds the Dovecot mailbox through the form, syncs it, edits and deletes mailboxes', async () => {
    const { dovecot } = run;
    const { page, problems } = await openApp(browser, run);

    // First run: onboarding's 添加邮箱 leads to the accounts screen with the mailbox form open;
    // 取消 leaves the screen without it.
    await page.locator('section.onboarding-shell').waitFor();
    await page.locator('.onboarding-actions button', { hasText: '添加邮箱' }).click();
    await page.locator('.main-head h1', { hasText: '邮箱账户' }).waitFor();
    await page.locator('.account-form-card h3', { hasText: '新增邮箱' }).waitFor();
    await page.locator('.account-form-actions .btn-ghost', { hasText: '取消' }).click();
    await page.locator('.cloud-card .card-head h3', { hasText: '未连接云服务' }).waitFor();
    expect(await page.locator('.account-form-card').count()).toBe(0);
    await screenshot(page, 'accounts-1-empty.png');

    // The form, typed into as a user would. An address without "@" is refused with what is
    // wrong; the form stays open and nothing is added.
    await page.locator('.main-head .btn-primary', { hasText: '添加邮箱' }).click();
    await page.locator('.account-form-card h3', { hasText: '新增邮箱' }).waitFor();
    await fillMailbox(page, { email: 'NOT-AN-ADDRESS', host: dovecot.host, port: dovecot.port });
    await page.locator('.account-form-actions .btn-primary', { hasText: '保存邮箱' }).click();
    await page
      .locator('.app-toast', {
        hasText:
          '邮箱地址「NOT-AN-ADDRESS」不是有效的邮件地址：请填写完整的地址，例如 name@example.com',
      })
      .waitFor();
    await screenshot(page, 'accounts-2a-address-refused.png');
    expect(await page.locator('.mailbox-card').count()).toBe(0);
    await page.locator('.account-form-card h3', { hasText: '新增邮箱' }).waitFor();
    await fillMailbox(page, {
      email: dovecot.user,
      name: '端到端测试邮箱',
      host: dovecot.host,
      port: dovecot.port,
      password: `  ${dovecot.password}  `,
    });
    // An unencrypted SMTP server is named as such before anything is saved.
    await field(page, 'SMTP 服务器').fill('smtp.example.test');
    await field(page, '加密方式').selectOption('none');
    await page.locator('.account-form-warning', { hasText: '明文' }).waitFor();
    await screenshot(page, 'accounts-2-form.png');
    await field(page, 'SMTP 服务器').fill('');
    await field(page, '加密方式').selectOption('tls');

    // Saving adds the mailbox and starts its first sync, whose stages show on its card.
    await save(page);
    const ours = card(page, '端到端测试邮箱');
    await ours.waitFor();
    await ours.locator('.mailbox-sync-stage').waitFor();
    await screenshot(page, 'accounts-3-first-sync.png');
    await ours.locator('.tag', { hasText: '已连接' }).waitFor();
    await page
      .locator('.nav-item', { hasText: '收件箱' })
      .locator('.nav-badge', { hasText: String(dovecot.subjects.length) })
      .waitFor();
    await page.locator('.app-toast', { hasText: `${dovecot.user} 同步完成` }).waitFor();
    expect(await ours.locator('.mailbox-footer').innerText()).toContain('已配置凭据');
    expect(await ours.locator('.mailbox-sync-error').count()).toBe(0);
    await screenshot(page, 'accounts-4-synced.png');

    // Edited with the password left blank: the stored one is kept, and the mailbox still syncs.
    await ours.locator('.mailbox-head-actions button', { hasText: '编辑' }).click();
    await page.locator('.account-form-card h3', { hasText: '编辑邮箱' }).waitFor();
    expect(await field(page, '凭据 / 密码').inputValue()).toBe('');
    expect(await field(page, '凭据 / 密码').getAttribute('placeholder')).toBe(
      '留空保持现有凭据，或输入新密码覆盖',
    );
    await page.locator('.account-form-hint', { hasText: '已保存的密码保持不变' }).waitFor();
    await fillMailbox(page, { name: '测试邮箱（已编辑）' });
    await screenshot(page, 'accounts-5-edit.png');
    await save(page);
    const edited = card(page, '测试邮箱（已编辑）');
    await page.locator('.app-toast', { hasText: `${dovecot.user} 同步完成，新增 0 封` }).waitFor();
    await edited.locator('.tag', { hasText: '已连接' }).waitFor();
    expect(await edited.locator('.mailbox-sync-error').count()).toBe(0);

    // A wrong password: the refused login shows on the card, with the server's reason.
    await edited.locator('.mailbox-head-actions button', { hasText: '编辑' }).click();
    await fillMailbox(page, { password: 'not-the-password' });
    await save(page);
    const refused = edited.locator('.mailbox-sync-error');
    await refused.waitFor();
    await edited.locator('.tag', { hasText: '异常' }).waitFor();
    const refusedText = await refused.innerText();
    expect(refusedText.startsWith('同步失败：')).toBe(true);
    expect(refusedText).not.toContain('not-the-password');
    expect(await page.content()).not.toContain('not-the-password');
    await screenshot(page, 'accounts-6-login-refused.png');

    // The right password again: the card clears.
    await edited.locator('.mailbox-head-actions button', { hasText: '编辑' }).click();
    await fillMailbox(page, { password: dovecot.password });
    await save(page);
    await refused.waitFor({ state: 'detached' });
    await edited.locator('.tag', { hasText: '已连接' }).waitFor();

    // A server whose certificate nothing here trusts.
    await page.locator('.main-head .btn-primary', { hasText: '添加邮箱' }).click();
    await fillMailbox(page, {
      email: 'untrusted@example.test',
      name: '不受信任的服务器',
      host: untrusted.host,
      port: untrusted.port,
      password: 'whatever',
    });
    await save(page);
    const bad = card(page, '不受信任的服务器');
    await bad.locator('.mailbox-sync-error').waitFor();
    await bad.locator('.tag', { hasText: '异常' }).waitFor();
    const tlsText = await bad.locator('.mailbox-sync-error').innerText();
    expect(tlsText.startsWith('同步失败：')).toBe(true);
    await screenshot(page, 'accounts-7-untrusted-certificate.png');

    // A draft written from it, kept when the mailbox goes.
    await page.locator('.nav-item', { hasText: '收件箱' }).first().click();
    await page.locator('.main-head .btn-primary', { hasText: '写邮件' }).click();
    const compose = page.locator('.compose');
    await compose.waitFor();
    await compose
      .locator('label.field', { hasText: '发件账户' })
      .locator('select')
      .selectOption({ label: 'untrusted@example.test（登录失败）' });
    const typed = (caption: string) =>
      compose.locator('label.field', { hasText: caption }).locator('input, textarea').first();
    await typed('收件人（To）').fill('王磊 <wanglei@huaxin-tech.test>');
    await typed('主题').fill('删除邮箱前写的草稿');
    await typed('正文').fill('这封草稿在邮箱删除后还在。');
    await compose.getByRole('button', { name: '保存草稿' }).click();
    await page.locator('.app-toast', { hasText: '草稿已保存' }).waitFor();
    await compose.locator('.compose-close').click();
    await compose.waitFor({ state: 'detached' });
    await page.locator('.nav-item', { hasText: '邮箱账户' }).first().click();
    await bad.waitFor();

    // Deleted after the confirmation, in the danger tone.
    await bad.locator('.mailbox-head-actions button.danger', { hasText: '删除' }).click();
    const dialog = page.locator('.confirm-panel');
    await dialog.waitFor();
    expect(await dialog.getAttribute('class')).toContain('tone-danger');
    expect(await dialog.locator('.confirm-message').innerText()).toBe(
      '确定删除邮箱 untrusted@example.test 吗？',
    );
    expect(await dialog.locator('.confirm-detail').innerText()).toBe(
      '该邮箱的本地缓存邮件、提醒和记忆数据会一并清除，且无法恢复。',
    );
    // Once its fade-in has ended, for the picture.
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector('.confirm-mask')!).opacity === '1',
    );
    await screenshot(page, 'accounts-8-delete-confirm.png');
    await dialog.locator('.confirm-ok', { hasText: '删除' }).click();
    await dialog.waitFor({ state: 'detached' });
    await bad.waitFor({ state: 'detached' });
    await page.locator('.app-toast', { hasText: '邮箱已删除，已清除 0 封本地邮件' }).waitFor();
    expect(await page.locator('.mailbox-card').count()).toBe(1);
    expect(
      await page.locator('.nav-item', { hasText: '邮箱账户' }).locator('.nav-badge').innerText(),
    ).toBe('1');
    await screenshot(page, 'accounts-9-after-delete.png');

    // The draft stays under no mailbox; taken up again, it says why it cannot leave from there,
    // and a send is refused with that sentence.
    await page.locator('.nav-item', { hasText: '草稿箱' }).first().click();
    const kept = page.locator('.draft-card', { hasText: '删除邮箱前写的草稿' });
    await kept.waitFor();
    expect(await kept.locator('.draft-mailbox').innerText()).toBe('· 未知邮箱');
    await screenshot(page, 'accounts-10-draft-of-deleted-mailbox.png');
    await kept.click();
    await compose.waitFor();
    expect(await compose.locator('.sender-gone').innerText()).toBe(
      '这封邮件的发件账户已被删除，不能从它发送：请在「发件账户」里改选一个邮箱后再发送。',
    );
    await compose.getByRole('button', { name: '发送' }).click();
    const sendRefused = page.locator('.app-toast', { hasText: '发送失败：' });
    await sendRefused.waitFor();
    expect(await sendRefused.innerText()).toBe(
      '发送失败：这封邮件的发件账户已被删除，不能从它发送：请在「发件账户」里改选一个邮箱后再发送。',
    );
    await screenshot(page, 'accounts-11-draft-send-refused.png');
    await compose.locator('.compose-close').click();

    expect(problems).toEqual([]);
    await page.close();
  });

  it('says on the card how much older mail a first sync left on the server, until it is fetched', async () => {
    const { page, problems } = await openApp(browser, run);
    await page.locator('.nav-item', { hasText: '邮箱账户' }).click();
    const ours = card(page, '测试邮箱（已编辑）');
    await ours.waitFor();
    expect(await ours.locator('.mailbox-left-on-server').count()).toBe(0);

    // Sixty more mails, and the cache cleared: the next sync is a first one, and takes the
    // newest 50 of the 63.
    for (let i = 1; i <= 60; i += 1) {
      await run.deliverMail({
        from: '通知中心 <notice@example.test>',
        subject: `批量通知 ${i}`,
        body: `第 ${i} 条通知。`,
      });
    }
    await ours.locator('.mailbox-head-actions button', { hasText: '清空缓存' }).click();
    const dialog = page.locator('.confirm-panel');
    await dialog.waitFor();
    await dialog.locator('.confirm-ok', { hasText: '清空缓存' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.locator('.app-toast', { hasText: '已清空 3 封缓存邮件，可重新同步拉取' }).waitFor();
    await page.locator('.nav-item', { hasText: '收件箱' }).click();
    await page.locator('.main-head .btn-ghost', { hasText: '同步全部' }).click();
    await page.locator('.app-toast', { hasText: '同步完成，新增 50 封' }).waitFor();
    await page.locator('.nav-item', { hasText: '邮箱账户' }).click();
    const left = ours.locator('.mailbox-left-on-server');
    await left.waitFor();
    expect(await left.innerText()).toBe(
      '服务器上还有 13 封较早的邮件没有下载（首次同步只取最新的 50 封）：' +
        '需要时在「收件箱」点「历史邮件」，选一个日期拉取',
    );
    await left.scrollIntoViewIfNeeded();
    await screenshot(page, 'accounts-12-mail-left-on-server.png');

    // As the card says: 历史邮件 from a month back brings the 13 in, and the line goes.
    await page.locator('.nav-item', { hasText: '收件箱' }).click();
    await page.locator('.main-head .btn-ghost', { hasText: '历史邮件' }).click();
    await page.locator('.toolbar-panel .btn-primary', { hasText: '从此日起拉取' }).click();
    await page.locator('.app-toast', { hasText: '的历史邮件完成，新增 13 封' }).waitFor();
    await page.locator('.nav-item', { hasText: '邮箱账户' }).click();
    await ours.locator('.mailbox-footer').waitFor();
    await left.waitFor({ state: 'detached' });
    await ours.locator('.mailbox-footer').scrollIntoViewIfNeeded();
    await screenshot(page, 'accounts-13-older-mail-fetched.png');

    expect(problems).toEqual([]);
    await page.close();
  });
});

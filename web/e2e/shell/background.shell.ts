// The work the app does by itself on the real binary: with a short poll interval set in the
// settings, a mail delivered to the private Dovecot reaches the inbox list, the sidebar's count
// and the inbox head once the background tick syncs it, and the tick's failed sync of a mailbox
// whose server does not answer says why on that mailbox's card; a mail left to the model while
// remote AI was off is triaged by the tick's AI pass once it is on again, and its row follows.
// Nothing is clicked and nothing is reloaded while the page waits.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launch, screenshot } from '../harness';
import { attach, connectMailbox, freePort, openApp, startApp, type AppRun } from './harness';

const SUBJECT = '后台同步 · 新到的周报';
const GONE_NAME = '失联邮箱';
const TRIAGED_SUBJECT = '后台分拣 · 合同今天必须盖章';

// The first match wins: the decision extraction, then the classifier, which finds the contract
// mail important and leaves every other mail undecided.
function modelReplies(): unknown[] {
  const json = (value: unknown) => ({ content: JSON.stringify(value) });
  const classified = (importance: string, reason: string) =>
    json({
      importance,
      score: importance === 'important' ? 0.9 : 0.1,
      reason,
      action_items: [],
      memory_candidates: [],
      reminder: null,
      used_memory_ids: [],
      focus_project_ids: [],
    });
  return [
    { match: 'ExtractDecisionItem', ...json({ is_decision_request: false }) },
    { match: TRIAGED_SUBJECT, ...classified('important', '合同当天要盖章') },
    { match: 'used_memory_ids', ...classified('unknown', '一般信息') },
  ];
}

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

async function setRemoteAi(page: Page, on: boolean): Promise<void> {
  await openScreen(page, '系统设置');
  await page.locator('.main-head h1', { hasText: '系统设置' }).waitFor();
  const control = page.locator('.switch-field', { hasText: '远程 AI' });
  const tag = control.locator('.tag', { hasText: on ? '远程模型' : '本地规则' });
  if (!(await tag.isVisible())) {
    await control.locator('.switch').click();
    // It takes effect with the save.
    await control.locator('.tag', { hasText: on ? '保存后开启' : '保存后关闭' }).waitFor();
  }
  await page.locator('.main-head .btn-primary', { hasText: '保存修改' }).click();
  await page.locator('.app-toast', { hasText: '设置已保存' }).waitFor();
  await tag.waitFor();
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
    run = await startApp({ modelReplies: modelReplies() });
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
    await field(form, '发件人名称').fill(GONE_NAME);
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
    expect(await gone.locator('.mailbox-sync-sentence').innerText()).toMatch(
      /^同步失败：连接 IMAP 服务器失败：127\.0\.0\.1:\d+ 拒绝连接，这个端口上没有邮件服务：请检查端口/,
    );
    expect(await gone.locator('.mailbox-sync-more').innerText()).toBe('详情');
    await gone.locator('.tag', { hasText: '异常' }).waitFor();
    await gone.locator('.mailbox-sync-error').scrollIntoViewIfNeeded();
    await screenshot(page, 'accounts-background-sync-error.png');
    expect(second.problems).toEqual([]);
  });

  it("follows the tick's AI pass over mail left undecided while remote AI was off", async () => {
    // The app of the first case runs on, ticking every 10 s.
    const { page, problems } = await openApp(browser, run);
    // Mail from the legal department goes to the AI, set up on the rules screen.
    await openScreen(page, '规则雀窝');
    await page.locator('.main-head .btn-primary', { hasText: '新建规则' }).click();
    await page.getByRole('button', { name: '详细填写' }).click();
    const form = page.locator('.form-panel');
    await form.locator('select').nth(0).selectOption('allow');
    await form.locator('select').nth(1).selectOption('域名');
    await form.getByPlaceholder('邮箱、域名、关键词或项目名').fill('legal.example.cn');
    await form.getByRole('button', { name: '保存' }).click();
    await page.locator('.app-toast', { hasText: '规则已创建' }).waitFor();

    await setRemoteAi(page, false);
    await run.deliverMail({
      from: '法务 <counsel@legal.example.cn>',
      subject: TRIAGED_SUBJECT,
      body: '请今天下班前在合同上盖章。',
    });
    await openScreen(page, '收件箱');
    const row = page.locator('.decision-row', { hasText: TRIAGED_SUBJECT });
    await row.locator('.ai-flag', { hasText: '待 AI 处理' }).waitFor();
    await screenshot(page, 'inbox-background-ai-waiting.png');

    // Saving the settings processes nothing; the next tick's AI pass does, and the page follows.
    await setRemoteAi(page, true);
    await openScreen(page, '收件箱');
    await row.locator('.ai-flag', { hasText: 'AI · 远程' }).waitFor();
    await row.locator('.verdict', { hasText: '重要' }).waitFor();
    await screenshot(page, 'inbox-background-ai-triaged.png');
    expect(problems).toEqual([]);
  });
});

// The main window's page in a browser tab of the real binary, used and reloaded as a user does:
// onboarding's 添加邮箱 lands on the mailbox form; the tab shows no window buttons of its own; a
// desktop without a notification service is told what to do; the inbox is searched, its mail
// opened and closed by clicks, and the page takes no keys of its own (Esc, Ctrl+F, arrows and
// Enter leave the mail and the drawer as they are); a reload (F5) comes back to the screen, the
// open mail and what was being written, never a password; and a small window with the drawer open
// keeps the subjects readable and the heading's buttons on two rows. Everything here is clicked
// and typed.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launch, screenshot } from '../harness';
import { openApp, startApp, type AppRun } from './harness';

const TO = '王磊 <wanglei@example.test>；赵敏 <zhaomin@example.test>';
const SUBJECT = '周五例会改到周四下午';
const BODY = '各位好：\n例会改到周四下午三点，地点不变。';

function accountField(page: Page, caption: string): Locator {
  return page
    .locator('.account-form-card .field')
    .filter({ has: page.locator(`span:text-is("${caption}")`) })
    .locator('input, select');
}

function composeField(page: Page, caption: string): Locator {
  return page
    .locator('.compose .field')
    .filter({ has: page.locator(`span:text-is("${caption}")`) })
    .locator('input, textarea')
    .first();
}

/** How the inbox beside the open drawer is laid out at the page's size. */
function inboxLayout(page: Page) {
  return page.evaluate(() => {
    // A button starts a new row when it stands below the row before it.
    const boxes = [...document.querySelectorAll('.main-head .head-right > button')]
      .map((b) => b.getBoundingClientRect())
      .sort((a, b) => a.top - b.top);
    let rows = 0;
    let rowBottom = -Infinity;
    for (const box of boxes) {
      if (box.top >= rowBottom) {
        rows += 1;
        rowBottom = box.bottom;
      } else rowBottom = Math.max(rowBottom, box.bottom);
    }
    const subjects = [...document.querySelectorAll<HTMLElement>('.decision-row .subject')];
    return {
      buttonRows: rows,
      narrowestSubject: Math.min(...subjects.map((s) => s.getBoundingClientRect().width)),
      cut: subjects.filter((s) => s.scrollWidth > s.clientWidth).map((s) => s.textContent),
    };
  });
}

describe('the main page in a browser tab of the real binary', () => {
  let run: AppRun;
  let browser: Browser;
  let page: Page;
  let problems: string[];

  beforeAll(async () => {
    run = await startApp();
    browser = await launch();
    ({ page, problems } = await openApp(browser, run, { width: 1024, height: 720 }));
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('onboarding’s 添加邮箱 lands on the mailbox form, which leads the page in a small window', async () => {
    const { dovecot } = run;
    await page.locator('section.onboarding-shell').waitFor();
    // A tab is closed by the browser: the page draws no − or × of its own.
    expect(await page.locator('.titlebar .win-btn').count()).toBe(0);
    await page.locator('.onboarding-actions button', { hasText: '添加邮箱' }).click();
    await page.locator('.main-head h1', { hasText: '邮箱账户' }).waitFor();
    const form = page.locator('.account-form-card');
    await form.locator('h3', { hasText: '新增邮箱' }).waitFor();
    // The form comes before the cloud card, in view down to its save button, the caret in the
    // address.
    const pane = (await page.locator('.accounts-body').boundingBox())!;
    const top = (await form.boundingBox())!;
    const saveButton = (await page
      .locator('.account-form-actions .btn-primary', { hasText: '保存邮箱' })
      .boundingBox())!;
    const cloud = (await page.locator('.cloud-card').boundingBox())!;
    expect(top.y - pane.y).toBeLessThan(30);
    expect(saveButton.y + saveButton.height).toBeLessThanOrEqual(pane.y + pane.height);
    expect(cloud.y).toBeGreaterThan(top.y);
    expect(await page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe(
      'name@example.com',
    );
    await screenshot(page, 'window-1-add-mailbox-1024.png');

    // Typed into; a reload (F5) keeps what was typed there, but never the password.
    await page.keyboard.type(dovecot.user);
    await accountField(page, '发件人名称').fill('端到端测试邮箱');
    await accountField(page, 'IMAP 服务器').fill(dovecot.host);
    await accountField(page, '端口').first().fill(String(dovecot.port));
    await accountField(page, '凭据 / 密码').fill(dovecot.password);
    expect(
      await page.evaluate(
        (secret) => JSON.stringify({ ...sessionStorage }).includes(secret),
        dovecot.password,
      ),
    ).toBe(false);
    await page.reload();
    await form.locator('h3', { hasText: '新增邮箱' }).waitFor();
    expect(await accountField(page, '邮箱地址').inputValue()).toBe(dovecot.user);
    expect(await accountField(page, 'IMAP 服务器').inputValue()).toBe(dovecot.host);
    expect(await accountField(page, '凭据 / 密码').inputValue()).toBe('');
    await accountField(page, '凭据 / 密码').fill(dovecot.password);
    await page.locator('.account-form-actions .btn-primary', { hasText: '保存邮箱' }).click();
    await page.locator('.mailbox-card .tag', { hasText: '已连接' }).waitFor();
    await page
      .locator('.nav-item', { hasText: '收件箱' })
      .locator('.nav-badge', { hasText: String(dovecot.subjects.length) })
      .waitFor();
  });

  it('says in Chinese what to do when the desktop has no notification service', async () => {
    // The run's private session bus has no notification service: the test delivery finds the
    // system channel unreachable, and the channel's row and the audit log say so in words.
    await page.locator('.nav-item', { hasText: '通知通道' }).click();
    await page.locator('.main-head h1', { hasText: '通知通道' }).waitFor();
    await page.locator('.main-head .btn-ghost', { hasText: '投递测试' }).click();
    const row = page.locator('.channel-row', { hasText: '系统原生通知' });
    await row.locator('.channel-meta', { hasText: '请启动桌面的通知服务' }).waitFor();
    await screenshot(page, 'window-2-no-notification-service.png');
    await page.locator('.nav-item', { hasText: '审计日志' }).click();
    const note = page.locator('.tl-row', { hasText: '系统通知无法连接' }).first();
    await note.waitFor();
    const sentence = await note.locator('.error-sentence').innerText();
    expect(sentence).toMatch(/^系统通知服务无法连接：.*请启动桌面的通知服务/);
    expect(sentence).not.toMatch(/[A-Za-z]{4}/);
    // The bus's own words wait behind 详情.
    await note.locator('.error-detail-toggle').click();
    expect(await note.locator('.error-detail').innerText()).toContain('org.freedesktop');
    await screenshot(page, 'window-2b-no-notification-service-audit.png');
    expect(problems).toEqual([]);
  });

  it('searches the inbox, opens and closes its mail by clicks, and takes no keys of its own', async () => {
    const { dovecot } = run;
    await page.locator('.nav-item', { hasText: '收件箱' }).click();
    await page.locator('.main-head h1', { hasText: '收件箱' }).waitFor();
    await page.locator('.main-head .btn-ghost', { hasText: '搜索' }).click();
    const search = page.locator('input.inbox-search-input');
    await search.click();
    await page.keyboard.type('合同');
    await page.locator('.inbox-list-head .count', { hasText: '1 封邮件' }).waitFor();
    const only = dovecot.subjects.find((s) => s.includes('合同'))!;
    // Arrows and Enter in the search box are the box's: no row is chosen by them.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    expect(await page.locator('aside.detail').count()).toBe(0);
    await page.locator('.decision-row', { hasText: only }).click();
    await page.locator('aside.detail .detail-subject', { hasText: only }).waitFor();
    await search.fill('');

    // A double click opens the mail; no key closes it, nor the drawer beside it.
    const listed = await page.locator('.decision-row .subject').allInnerTexts();
    const opened = listed.find((s) => s !== only)!;
    await page.locator('.decision-row', { hasText: opened }).dblclick();
    await page.locator('.mail-modal .mail-modal-subject', { hasText: opened }).waitFor();
    await page.locator('.mail-modal-subject').click();
    for (const key of ['Escape', 'Enter', 'ArrowDown', 'Control+f']) await page.keyboard.press(key);
    await screenshot(page, 'window-2c-mail-open-after-keys.png');
    expect(await page.locator('.mail-modal .mail-modal-subject').innerText()).toBe(opened);
    expect(await page.locator('.main-head h1').innerText()).toBe('收件箱');
    await page.locator('.mail-modal-head .btn-ghost', { hasText: '关闭' }).click();
    await page.locator('.mail-modal').waitFor({ state: 'detached' });
    await page.locator('.main-head h1').click();
    await page.keyboard.press('Escape');
    await page.keyboard.press('ArrowUp');
    expect(await page.locator('.decision-row.selected .subject').innerText()).toBe(opened);
    await page.locator('aside.detail .detail-subject', { hasText: opened }).waitFor();
    await page.locator('aside.detail .detail-close').click();
    await page.locator('aside.detail').waitFor({ state: 'detached' });
    expect(problems).toEqual([]);
  });

  it('keeps the subjects readable and the buttons on two rows beside the drawer', async () => {
    await page.locator('.decision-row').first().click();
    await page.locator('aside.detail').waitFor();
    for (const [width, height] of [
      [1024, 720],
      [1366, 768],
    ]) {
      await page.setViewportSize({ width, height });
      await page.waitForFunction(() => document.fonts.status === 'loaded');
      const layout = await inboxLayout(page);
      await screenshot(page, `window-3-drawer-open-${width}.png`);
      expect(layout.buttonRows, `the heading's buttons at ${width} px`).toBeLessThanOrEqual(2);
      expect(layout.cut, `subjects cut at ${width} px`).toEqual([]);
      // Room for a dozen characters of a subject at least.
      expect(layout.narrowestSubject).toBeGreaterThan(160);
    }
    await page.setViewportSize({ width: 1024, height: 720 });
  });

  it('comes back after a reload (F5) to the screen, the open mail and the mail being written', async () => {
    const { dovecot } = run;
    const opened = dovecot.subjects[0];
    await page.locator('.decision-row', { hasText: opened }).click();
    await page.locator('aside.detail .detail-subject', { hasText: opened }).waitFor();
    await page.locator('.main-head .btn-primary', { hasText: '写邮件' }).click();
    await composeField(page, '收件人（To）').fill(TO);
    await composeField(page, '主题').fill(SUBJECT);
    await composeField(page, '正文').fill(BODY);
    await screenshot(page, 'window-4-typed-before-reload.png');

    await page.reload();
    await page.locator('.main-head h1', { hasText: '收件箱' }).waitFor();
    await page.locator('aside.detail .detail-subject', { hasText: opened }).waitFor();
    await page.locator('.compose').waitFor();
    expect({
      to: await composeField(page, '收件人（To）').inputValue(),
      subject: await composeField(page, '主题').inputValue(),
      body: await composeField(page, '正文').inputValue(),
    }).toEqual({ to: TO, subject: SUBJECT, body: BODY });
    await screenshot(page, 'window-5-after-reload.png');

    // Still unsaved: Esc leaves the editor as it is, and 取消 asks before anything typed is
    // dropped.
    await composeField(page, '正文').click();
    await page.keyboard.press('Escape');
    expect(await page.locator('.confirm-panel').count()).toBe(0);
    expect(await composeField(page, '正文').inputValue()).toBe(BODY);
    await page.locator('.compose button', { hasText: '取消' }).click();
    await page.locator('.confirm-panel', { hasText: '你写的内容还没有保存' }).waitFor();
    // The question takes no key either: Esc neither cancels it nor drops the mail.
    await page.keyboard.press('Escape');
    expect(await page.locator('.confirm-panel').count()).toBe(1);
    await page.locator('.confirm-panel button', { hasText: '保存草稿' }).click();
    await page.locator('.compose').waitFor({ state: 'detached' });
    await page.locator('.app-toast', { hasText: '草稿已保存' }).waitFor();
    // Closed, the editor stays closed after the next reload.
    await page.reload();
    await page.locator('aside.detail .detail-subject', { hasText: opened }).waitFor();
    expect(await page.locator('.compose').count()).toBe(0);
    expect(problems).toEqual([]);
  });
});

// Writing mail as a user in Shanghai does, on the real binary with the private Dovecot and the
// SMTP peer: recipients typed with an input method in full-width mode reach the server as the
// addresses they plainly are, and an entry holding a character no address can hold is refused
// with that character named, sending nothing; a reply the model drafted goes to the sender by the
// name the mail came with; one draft open in two pages never loses an edit without a word; and
// the mail being written comes back after a reload of the page. Everything after the mailbox
// set-up is done by clicking and typing.

import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launch, screenshot } from '../harness';
import {
  assertIpcSends,
  attach,
  connectMailbox,
  connectSmtp,
  startApp,
  type AppRun,
} from './harness';

const SOURCE_SUBJECT = '二期报价请确认';
const SENDER = '张伟 <zhang.wei@huaxin-tech.test>';
const DRAFTED = '张总好：\n二期报价我们周五前确认。';
const CHANGED_ELSEWHERE = '这封草稿已在别处（另一个页面或窗口）修改过，这次的修改还没有保存';

function filesUnder(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? filesUnder(p) : [p];
  });
}

/** The messages the SMTP peer accepted, oldest first: envelope and header block of each. */
function delivered(run: AppRun): Array<{ rcpt: string[]; headers: string }> {
  const byNumber = (f: string) => Number(/(\d+)\.\w+$/.exec(f)?.[1] ?? 0);
  return filesUnder(run.smtp!.dir)
    .filter((f) => /\/\d+\.json$/.test(f))
    .sort((a, b) => byNumber(a) - byNumber(b))
    .map((f) => ({
      rcpt: (JSON.parse(readFileSync(f, 'utf8')) as { rcpt_tos: string[] }).rcpt_tos,
      headers: readFileSync(f.replace(/\.json$/, '.eml'), 'latin1').split('\r\n\r\n')[0],
    }));
}

/** A header of the block, unfolded, its encoded words decoded. */
function header(block: string, name: string): string {
  const line = new RegExp(`^${name}: (.*(?:\\r\\n[ \\t].*)*)`, 'mi').exec(block)?.[1] ?? '';
  return line
    .replace(/\r\n[ \t]/g, ' ')
    .replace(/=\?utf-8\?b\?([^?]*)\?=/gi, (_m, b64: string) =>
      Buffer.from(b64, 'base64').toString('utf8'),
    );
}

async function openPage(browser: Browser, run: AppRun): Promise<Page> {
  const page = await browser.newPage({
    viewport: { width: 1280, height: 800 },
    timezoneId: 'Asia/Shanghai',
    locale: 'zh-CN',
  });
  page.setDefaultTimeout(60_000);
  await page.goto(run.url);
  await attach(page);
  return page;
}

const field = (compose: Locator, label: string) =>
  compose.locator('.field', { hasText: label }).locator('input, textarea').first();

describe('writing mail the way a user types it', () => {
  let run: AppRun;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    assertIpcSends('cmd_save_outgoing_draft', ['input', 'baseUpdatedAt']);
    run = await startApp({
      smtp: true,
      smtpLoginAsMailbox: true,
      modelReplies: [
        {
          match: '邮件回复起草助手',
          content: JSON.stringify({
            refused: false,
            subject: `Re: ${SOURCE_SUBJECT}`,
            body: DRAFTED,
            // Bare, as a model writes it: the reply still goes to the sender by name.
            recipients_to: ['zhang.wei@huaxin-tech.test'],
            recipients_cc: [],
            language: 'zh-CN',
          }),
        },
      ],
    });
    await run.deliverMail({ from: SENDER, subject: SOURCE_SUBJECT, body: '请确认二期报价。' });
    browser = await launch();
    page = await openPage(browser, run);
    const mailboxId = await connectMailbox(page, run);
    // The accounts screen is another screen's work: the SMTP settings are set as it sets them.
    const updated = await connectSmtp(page, run, mailboxId);
    expect(updated).toBe(true);
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('sends to recipients typed with full-width forms, and names a character no address holds', async () => {
    await page.locator('.nav-item', { hasText: '收件箱' }).first().click();
    await page.locator('.main-head .btn-primary', { hasText: '写邮件' }).click();
    const compose = page.locator('.compose');
    await compose.locator('h3', { hasText: '撰写新邮件' }).waitFor();
    const to = field(compose, '收件人（To）');
    await to.fill(`${SENDER}；`);
    // The second recipient comes from an input method in full-width mode: composed, then
    // committed as one piece of text.
    await to.press('End');
    const ime = await page.context().newCDPSession(page);
    const wide = '王磊＜wanglei＠huaxin-tech．test＞';
    await ime.send('Input.imeSetComposition', {
      text: wide,
      selectionStart: wide.length,
      selectionEnd: wide.length,
    });
    await ime.send('Input.insertText', { text: wide });
    expect(await to.inputValue()).toBe(`${SENDER}；${wide}`);
    await field(compose, '抄送（Cc）').fill('ｏｐｓ＠ｅｘａｍｐｌｅ．ｃｎ');
    await field(compose, '主题').fill('周会纪要');
    await field(compose, '正文').fill('各位好：\n周会纪要见附件。');
    await screenshot(page, 'drafts-1-full-width-typed.png');
    await compose.getByRole('button', { name: '发送' }).click();
    await page.locator('.app-toast', { hasText: '邮件已发送' }).waitFor();
    await compose.waitFor({ state: 'detached' });

    const [sent] = delivered(run);
    expect(sent.rcpt).toEqual([
      'zhang.wei@huaxin-tech.test',
      'wanglei@huaxin-tech.test',
      'ops@example.cn',
    ]);
    // Names travel as encoded words, the addresses as typed in ASCII; nothing 8-bit is left.
    expect(sent.headers).toMatch(/^[\x00-\x7f]*$/);
    expect(header(sent.headers, 'To')).toBe(
      '张伟 <zhang.wei@huaxin-tech.test>, 王磊 <wanglei@huaxin-tech.test>',
    );
    expect(header(sent.headers, 'Cc')).toBe('ops@example.cn');

    // A dash of another kind in the address: refused, the character named, nothing sent.
    await page.locator('.main-head .btn-primary', { hasText: '写邮件' }).click();
    await compose.locator('h3', { hasText: '撰写新邮件' }).waitFor();
    await field(compose, '收件人（To）').fill('wang–lei@huaxin-tech.test');
    await field(compose, '主题').fill('报价');
    await field(compose, '正文').fill('见附件');
    await compose.getByRole('button', { name: '发送' }).click();
    const named =
      '收件人「wang–lei@huaxin-tech.test」里的「–」（U+2013）不能用在邮件地址里：请改成半角字符或删掉它后再保存';
    await compose.locator('.error-banner', { hasText: named }).waitFor();
    await page.locator('.app-toast', { hasText: `发送失败：${named}` }).waitFor();
    await screenshot(page, 'drafts-2-character-named.png');
    expect(delivered(run)).toHaveLength(1);
    await compose.locator('.compose-head button', { hasText: '关闭' }).click();
    await page.locator('.confirm-panel').getByRole('button', { name: '不保存' }).click();
    await compose.waitFor({ state: 'detached' });
  });

  it('sends a drafted reply to the sender by the name the mail came with', async () => {
    await page.locator('.decision-row', { hasText: SOURCE_SUBJECT }).click();
    await page.locator('aside.detail').getByRole('button', { name: '写回复' }).click();
    const compose = page.locator('.compose');
    const to = field(compose, '收件人（To）');
    expect(await to.inputValue()).toBe(SENDER);
    await compose.getByRole('button', { name: '让 AI 起草这封回复' }).click();
    await compose.locator('.tag', { hasText: 'AI 草稿' }).waitFor();
    expect(await to.inputValue()).toBe(SENDER);
    await compose.getByRole('button', { name: '发送' }).click();
    await page.locator('.app-toast', { hasText: '邮件已发送' }).waitFor();
    await compose.waitFor({ state: 'detached' });
    const reply = delivered(run).at(-1)!;
    expect(reply.rcpt).toEqual(['zhang.wei@huaxin-tech.test']);
    expect(header(reply.headers, 'To')).toBe(SENDER);
  });

  it('never lets one draft saved from two pages lose an edit silently', async () => {
    const compose = page.locator('.compose');
    const body = (c: Locator) => field(c, '正文');
    const save = async (p: Page, c: Locator) => {
      await c.getByRole('button', { name: '保存草稿' }).click();
      await p.waitForFunction(
        () =>
          !(window as unknown as { __e2e: { stores: Record<string, any> } }).__e2e.stores.compose
            .composeSaving,
      );
    };
    const cards = (p: Page) => p.locator('.draft-card .draft-preview').allInnerTexts();

    await page.locator('.nav-item', { hasText: '草稿箱' }).first().click();
    await page.locator('.main-head .btn-primary', { hasText: '写新邮件' }).click();
    await field(compose, '收件人（To）').fill(SENDER);
    await field(compose, '主题').fill('三期范围');
    await body(compose).fill('张总好：');
    await save(page, compose);
    await page.locator('.app-toast', { hasText: '草稿已保存' }).waitFor();

    // The same draft taken up in a second page; each page adds a line and saves.
    const other = await openPage(browser, run);
    const composeThere = other.locator('.compose');
    await other.locator('.nav-item', { hasText: '草稿箱' }).first().click();
    await other.locator('.draft-card', { hasText: '三期范围' }).click();
    await composeThere.locator('h3', { hasText: '撰写新邮件' }).waitFor();
    await body(compose).press('End');
    await page.keyboard.type('\n这一页加的：范围含移动端。');
    await save(page, compose);
    await page.locator('.app-toast', { hasText: '草稿已保存' }).waitFor();
    await body(composeThere).press('End');
    await other.keyboard.type('\n另一页加的：报价下周给。');
    await save(other, composeThere);
    // The second save is told, and its text stays in its editor.
    await composeThere.locator('.error-banner', { hasText: CHANGED_ELSEWHERE }).waitFor();
    await other.locator('.app-toast', { hasText: `保存草稿失败：${CHANGED_ELSEWHERE}` }).waitFor();
    expect(await body(composeThere).inputValue()).toBe('张总好：\n另一页加的：报价下周给。');
    await screenshot(other, 'drafts-3-changed-elsewhere.png');
    // What is stored is the first page's, not overwritten.
    await page.waitForFunction(() =>
      [...document.querySelectorAll('.draft-card .draft-preview')].some((e) =>
        e.textContent?.includes('这一页加的'),
      ),
    );
    expect(await cards(page)).toEqual(['张总好： 这一页加的：范围含移动端。']);

    // Both kept: the second page's text becomes a draft of its own.
    await composeThere.getByRole('button', { name: '两份都保留' }).click();
    await other.locator('.app-toast', { hasText: '草稿已保存' }).waitFor();
    await other.waitForFunction(() => document.querySelectorAll('.draft-card').length === 2);
    expect((await cards(other)).sort()).toEqual(
      ['张总好： 另一页加的：报价下周给。', '张总好： 这一页加的：范围含移动端。'].sort(),
    );
    await composeThere.locator('.compose-head button', { hasText: '关闭' }).click();
    await composeThere.waitFor({ state: 'detached' });

    // Opened again in the second page and changed in the first meanwhile: the newer text is
    // loaded on request, and a save from there stands.
    await other.locator('.draft-card', { hasText: '这一页加的' }).click();
    await body(compose).press('End');
    await page.keyboard.type('\n第一页又改了。');
    await save(page, compose);
    await page.locator('.app-toast', { hasText: '草稿已保存' }).waitFor();
    await body(composeThere).press('End');
    await other.keyboard.type('\n第二页也改了。');
    await save(other, composeThere);
    await composeThere.locator('.error-banner', { hasText: CHANGED_ELSEWHERE }).waitFor();
    await composeThere.getByRole('button', { name: '载入较新的内容' }).click();
    expect(await body(composeThere).inputValue()).toBe(
      '张总好：\n这一页加的：范围含移动端。\n第一页又改了。',
    );
    await body(composeThere).press('End');
    await other.keyboard.type('\n第二页接着写。');
    await save(other, composeThere);
    await other.locator('.app-toast', { hasText: '草稿已保存' }).waitFor();
    await other.waitForFunction(() =>
      [...document.querySelectorAll('.draft-card .draft-preview')].some((e) =>
        e.textContent?.includes('第二页接着写'),
      ),
    );
    await screenshot(other, 'drafts-4-newer-loaded.png');
    await other.close();
  });

  it('finds the mail being written again after a reload of the page, saved or not', async () => {
    const compose = page.locator('.compose');
    await compose.locator('.compose-head button', { hasText: '关闭' }).click();
    await compose.waitFor({ state: 'detached' });
    await page.locator('.main-head .btn-primary', { hasText: '写新邮件' }).click();
    await compose.locator('h3', { hasText: '撰写新邮件' }).waitFor();
    await field(compose, '收件人（To）').fill(SENDER);
    await field(compose, '主题').click();
    await page.keyboard.type('四期排期');
    await field(compose, '正文').click();
    await page.keyboard.type('张总好：\n四期下月启动，请确认。');
    // Leaving asks first while the text is unsaved; the user goes on with the reload.
    const asked: string[] = [];
    page.on('dialog', (dialog) => {
      asked.push(dialog.type());
      void dialog.accept();
    });
    await page.reload();
    await compose.locator('h3', { hasText: '撰写新邮件' }).waitFor();
    expect(asked).toEqual(['beforeunload']);
    expect(await field(compose, '主题').inputValue()).toBe('四期排期');
    expect(await field(compose, '正文').inputValue()).toBe('张总好：\n四期下月启动，请确认。');
    await screenshot(page, 'drafts-5-back-after-reload.png');

    // Saved, it is the stored draft the editor stands on after the next reload, which asks nothing.
    await compose.getByRole('button', { name: '保存草稿' }).click();
    await page.locator('.app-toast', { hasText: '草稿已保存' }).waitFor();
    await page.reload();
    await compose.locator('h3', { hasText: '撰写新邮件' }).waitFor();
    expect(asked).toEqual(['beforeunload']);
    expect(await field(compose, '正文').inputValue()).toBe('张总好：\n四期下月启动，请确认。');
    await compose.locator('.compose-head button', { hasText: '关闭' }).click();
    await compose.waitFor({ state: 'detached' });
    await page.locator('.draft-card', { hasText: '四期排期' }).waitFor();
    await screenshot(page, 'drafts-6-saved-after-reload.png');
    page.removeAllListeners('dialog');
  });
});

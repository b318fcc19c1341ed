// Reading and answering mail on the real binary: a mail synced from the private Dovecot is
// opened in the drawer and the preview, its attachment is downloaded, a reply is drafted by
// the scripted model, edited and sent through the SMTP peer, and its copy is filed in Sent; a
// new mail addressed the Chinese way reaches each recipient, one unreadable entry sends nothing,
// typed text is never dropped on 取消, and neither a hand-written draft nor an untouched feedback
// draft outlives what it should. Everything after the mailbox set-up is done by clicking and typing.

import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launch, screenshot } from '../harness';
import {
  assertIpcSends,
  attach,
  connectMailbox,
  connectSmtp,
  freePort,
  openApp,
  pageAddress,
  startApp,
  type AppRun,
} from './harness';

const SUBJECT = '季度报价 · 请查收附件';
const MESSAGE_ID = '<quote-2026@example.cn>';
const ATTACHMENT = Buffer.from('%PDF-1.4\n报价单 第一版\n'.repeat(40), 'utf8');
const DRAFT_BODY = '王经理您好：\n报价单已收到，我们周五前确认。';
const HTML_SUBJECT = 'HTML 通讯 · 五月刊';
const NEXT_HTML_SUBJECT = 'HTML 通讯 · 六月刊';

const BOUNDARY = 'tandrel-e2e-boundary';
const TEXT_BODY = [
  '王总好，',
  '附件是本季度的报价单，请查收。',
  '',
  '--',
  '王五 · 销售部',
  '',
  '发件人：赵六 <zhao@example.cn>',
  '发送时间：2026年5月19日 10:02',
  '主题：询价',
  '',
  '请发一份报价。',
].join('\n');

function multipartMail(): string {
  return [
    `--${BOUNDARY}`,
    'Content-Type: text/plain; charset=utf-8',
    'Content-Transfer-Encoding: 8bit',
    '',
    TEXT_BODY,
    `--${BOUNDARY}`,
    'Content-Type: application/pdf; name="baojia.pdf"',
    'Content-Disposition: attachment; filename="baojia.pdf"',
    'Content-Transfer-Encoding: base64',
    '',
    ATTACHMENT.toString('base64').replace(/(.{76})/g, '$1\n'),
    `--${BOUNDARY}--`,
    '',
  ].join('\n');
}

// The link points at a loopback port nothing listens on: whatever the system's handler does
// with it stays on this machine.
function hostileHtml(counter: number, closed: number): string {
  const base = `http://127.0.0.1:${counter}`;
  return [
    '<html><head>',
    `<meta http-equiv="refresh" content="0; url=${base}/refresh">`,
    // Hints and inner frames reach their host whatever the frame's policy says.
    `<link rel="preconnect" href="${base}"><link rel="dns-prefetch" href="${base}">`,
    `<link rel="prefetch" href="${base}/prefetch">`,
    `<style>body { background-image: url(${base}/css-url); }</style>`,
    '</head><body>',
    '<h2>五月刊</h2>',
    `<script>document.title = 'ran'; fetch('${base}/script');</script>`,
    `<img src="${base}/pixel.png" alt="pixel">`,
    `<iframe src="${base}/iframe"></iframe>`,
    `<img src="x" onerror="fetch('${base}/onerror')">`,
    `<svg><script>fetch('${base}/svg')</script><image href="${base}/svg-image"/></svg>`,
    // Asleep to an inert parser, live in the frame's.
    `<template shadowrootmode="open"><iframe src="${base}/shadow"></iframe></template>`,
    `<math><mtext><table><mglyph><style><!--</style><link rel="preconnect" href="${base}">--></style></mglyph></table></mtext></math>`,
    `<form action="${base}/form" method="post"><input name="a" value="1"><button id="submit">提交</button></form>`,
    `<p><a id="web-link" href="http://127.0.0.1:${closed}/may?issue=5">阅读全文</a></p>`,
    `<p><a id="js-link" href="javascript:alert(1)">脚本链接</a></p>`,
    '</body></html>',
  ].join('');
}

// The next mail's tracking pixel and background: blocked again until allowed for that mail.
function nextHtml(counter: number): string {
  const base = `http://127.0.0.1:${counter}`;
  return [
    `<html><head><style>body { background-image: url(${base}/next-css-url); }</style></head>`,
    `<body><h2>六月刊</h2><img src="${base}/next-pixel.png" alt="pixel"></body></html>`,
  ].join('');
}

// The requests the mail's own content made: everything else it tried to load is script, a form
// or a navigation, and must never reach the counter.
const CONTENT_REQUESTS = ['/pixel.png', '/css-url', '/svg-image'];

interface Counter {
  server: Server;
  port: number;
  hits: string[];
  /** Connections opened, a request sent on them or not (a preconnect sends none). */
  connections: number;
}

async function startCounter(): Promise<Counter> {
  const hits: string[] = [];
  const server = createServer((req, res) => {
    hits.push(req.url ?? '');
    res.writeHead(200, { 'content-type': 'image/png' });
    res.end();
  });
  const counter: Counter = { server, port: 0, hits, connections: 0 };
  server.on('connection', () => {
    counter.connections += 1;
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  counter.port = (server.address() as AddressInfo).port;
  return counter;
}

function filesUnder(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? filesUnder(p) : [p];
  });
}

function storeError(page: Page): Promise<string | null> {
  return page.evaluate(
    () =>
      (window as unknown as { __e2e: { stores: { toast: { error: string | null } } } }).__e2e.stores
        .toast.error,
  );
}

async function openScreen(page: Page, label: string): Promise<void> {
  await page.locator('.nav-item', { hasText: label }).first().click();
}

describe('reading and answering mail on the real binary', () => {
  let run: AppRun;
  let browser: Browser;
  let counter: Counter;
  let page: Page;
  let problems: string[];
  let mailboxId: string;

  beforeAll(async () => {
    assertIpcSends('cmd_get_decision', ['id']);
    assertIpcSends('cmd_fetch_attachment', ['eventId', 'partPath']);
    counter = await startCounter();
    run = await startApp({
      smtp: true,
      smtpLoginAsMailbox: true,
      modelReplies: [
        {
          match: '邮件回复起草助手',
          content: JSON.stringify({
            refused: false,
            subject: `Re: ${SUBJECT}`,
            body: DRAFT_BODY,
            recipients_to: [],
            recipients_cc: [],
            language: 'zh-CN',
          }),
        },
      ],
    });
    await run.deliverMail({
      from: '王五 <wang@example.cn>',
      subject: SUBJECT,
      messageId: MESSAGE_ID,
      contentType: `multipart/mixed; boundary="${BOUNDARY}"`,
      headers: ['Cc: 赵六 <zhao@example.cn>, ops@example.cn'],
      body: multipartMail(),
    });
    await run.deliverMail({
      from: '通讯 <news@example.cn>',
      subject: HTML_SUBJECT,
      contentType: 'text/html; charset=utf-8',
      body: hostileHtml(counter.port, await freePort()),
    });
    await run.deliverMail({
      from: '通讯 <news@example.cn>',
      subject: NEXT_HTML_SUBJECT,
      contentType: 'text/html; charset=utf-8',
      body: nextHtml(counter.port),
    });
    browser = await launch();
    ({ page, problems } = await openApp(browser, run));
    await attach(page);
    mailboxId = await connectMailbox(page, run);
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
    await new Promise((r) => counter?.server.close(r));
  });

  it('lists the synced mail, opens it in the drawer and the preview, and downloads its attachment', async () => {
    await openScreen(page, '收件箱');
    const row = page.locator('.decision-row', { hasText: SUBJECT });
    await row.waitFor();
    await page.locator('.decision-row', { hasText: HTML_SUBJECT }).waitFor();
    await screenshot(page, 'inbox-synced.png');

    await row.click();
    const drawer = page.locator('aside.detail');
    await drawer.locator('.detail-subject', { hasText: SUBJECT }).waitFor();
    // The reply part only; the signature and the quoted chain are folded away.
    await drawer.locator('.body-excerpt', { hasText: '附件是本季度的报价单' }).waitFor();
    expect(await drawer.locator('.body-excerpt').innerText()).not.toContain('询价');
    await drawer.locator('.fold-hint').waitFor();
    await drawer.locator('.recipient-chip', { hasText: '赵六' }).waitFor();
    await screenshot(page, 'drawer-mail.png');

    await drawer.locator('.detail-section-head button', { hasText: '查看完整' }).click();
    const modal = page.locator('.mail-modal');
    await modal.locator('.body-reply', { hasText: '请查收' }).waitFor();
    await modal.getByRole('button', { name: '显示引用内容' }).click();
    await modal.locator('.quote-header', { hasText: '赵六' }).waitFor();
    await modal.locator('.body-quote', { hasText: '请发一份报价。' }).waitFor();
    await modal.getByRole('button', { name: '显示签名 / 联系方式' }).click();
    await modal.locator('.body-signature', { hasText: '销售部' }).waitFor();
    await modal.locator('.attachment-name', { hasText: 'baojia.pdf' }).waitFor();
    await screenshot(page, 'preview-text.png');

    const downloaded = page.waitForEvent('download');
    await modal.locator('.attachment-item', { hasText: 'baojia.pdf' }).getByRole('button').click();
    const download = await downloaded;
    expect(download.suggestedFilename()).toBe('baojia.pdf');
    const saved = await download.path();
    expect(Buffer.compare(readFileSync(saved), ATTACHMENT)).toBe(0);
    await modal.getByRole('button', { name: '完成' }).click();
    await modal.waitFor({ state: 'detached' });
  });

  // The preview's frame, once a document other than `previous` and everything it may load have
  // loaded: whatever it requested has reached the counter by then. Answers the frame's address.
  async function loadedFrame(heading: string, previous: string | null = null): Promise<string> {
    await page.waitForFunction((prev) => {
      const f = document.querySelector('.mail-modal iframe.mail-html-frame');
      return !!f && f.getAttribute('src') !== prev;
    }, previous);
    const frame = page.locator('.mail-modal iframe.mail-html-frame');
    expect(await frame.getAttribute('sandbox')).toBe('');
    // Served by the shell under the frame's own policy, not written inline under the page's.
    const src = (await frame.getAttribute('src')) ?? '';
    expect(src).toMatch(/^\/mail-frame\/[0-9a-f]{64}$/);
    expect(await frame.getAttribute('srcdoc')).toBeNull();
    const inner = await (await frame.elementHandle())!.contentFrame();
    await inner!.waitForLoadState('load');
    await inner!.locator('h2', { hasText: heading }).waitFor();
    return src;
  }

  it('shows a hostile HTML mail without running or loading anything until images are allowed', async () => {
    await page.locator('.decision-row', { hasText: HTML_SUBJECT }).dblclick();
    const modal = page.locator('.mail-modal');
    let src = await loadedFrame('五月刊');
    expect(counter.hits).toEqual([]);
    const inner = page.frameLocator('iframe.mail-html-frame');
    await inner.locator('#submit').click();
    await inner.locator('#js-link').click();
    await page.waitForTimeout(500);
    expect(counter.hits).toEqual([]);
    // Not even a connection without a request.
    expect(counter.connections).toBe(0);
    expect(await page.title()).not.toBe('ran');
    expect(page.url()).toBe(pageAddress(run));
    await screenshot(page, 'preview-html.png');

    // A web link goes to the system's handler; the frame and the app stay where they are.
    await inner.locator('#web-link').click();
    src = await loadedFrame('五月刊', src);
    expect(page.url()).toBe(pageAddress(run));
    expect(counter.hits).toEqual([]);

    // Allowed for this mail: its remote image and background load, and still nothing runs,
    // posts or navigates.
    await modal.getByLabel('加载远程图片').check();
    await loadedFrame('五月刊', src);
    await expect
      .poll(() => ['/pixel.png', '/css-url'].filter((hit) => counter.hits.includes(hit)))
      .toEqual(['/pixel.png', '/css-url']);
    expect(counter.hits.filter((hit) => !CONTENT_REQUESTS.includes(hit))).toEqual([]);
    expect(await page.title()).not.toBe('ran');
    expect(page.url()).toBe(pageAddress(run));
    await screenshot(page, 'preview-html-remote.png');
    await modal.getByRole('button', { name: '关闭' }).click();
    await modal.waitFor({ state: 'detached' });

    // The next mail previewed starts blocked again: its pixel and background are not requested.
    const before = counter.hits.length;
    await page.locator('.decision-row', { hasText: NEXT_HTML_SUBJECT }).dblclick();
    await loadedFrame('六月刊');
    expect(await modal.getByLabel('加载远程图片').isChecked()).toBe(false);
    expect(counter.hits.slice(before)).toEqual([]);
    await screenshot(page, 'preview-html-next.png');
    expect(problems.filter((p) => !p.includes('Content Security Policy'))).toEqual([]);
    await modal.getByRole('button', { name: '关闭' }).click();
  });

  it('drafts a reply with the model, refuses what cannot go, and sends it through SMTP', async () => {
    await page.locator('.decision-row', { hasText: SUBJECT }).click();
    const drawer = page.locator('aside.detail');
    await drawer.locator('.detail-subject', { hasText: SUBJECT }).waitFor();
    await drawer.getByRole('button', { name: '写回复' }).click();
    const compose = page.locator('.compose');
    await compose.locator('h3', { hasText: '撰写回复' }).waitFor();
    expect(await compose.locator('input[placeholder="主题不能为空"]').inputValue()).toBe(
      `Re: ${SUBJECT}`,
    );

    // No SMTP server yet: sending is refused in the drawer.
    await compose.locator('.hint.warn', { hasText: '该邮箱未配置 SMTP' }).waitFor();
    await compose.getByRole('button', { name: '发送' }).click();
    await page
      .locator('.app-toast', {
        hasText: '当前邮箱尚未配置 SMTP，无法发送：请到「邮箱账户」里为它填写 SMTP 服务器和端口。',
      })
      .waitFor();
    await screenshot(page, 'compose-no-smtp.png');

    // The accounts screen is another screen's work: its SMTP settings are set as it sets them.
    const updated = await connectSmtp(page, run, mailboxId);
    expect({ updated, error: await storeError(page) }).toEqual({ updated: true, error: null });
    await compose.locator('.hint.warn', { hasText: '该邮箱未配置 SMTP' }).waitFor({
      state: 'detached',
    });

    // The intent typed into the body steers the model; its draft replaces the body.
    const body = compose.locator('textarea.body-input');
    await body.fill('接受报价');
    await compose.getByRole('button', { name: '基于当前正文重新起草' }).click();
    await page.waitForFunction(
      (text) =>
        (document.querySelector('.compose textarea.body-input') as HTMLTextAreaElement | null)
          ?.value === text,
      DRAFT_BODY,
    );
    await compose.locator('.tag', { hasText: 'AI 草稿' }).waitFor();
    await body.fill(`${DRAFT_BODY}\n祝好！`);

    // A file over 10 MB is refused with its name.
    await compose.locator('input.attachment-input').setInputFiles({
      name: 'big.bin',
      mimeType: 'application/octet-stream',
      buffer: Buffer.alloc(11 * 1024 * 1024, 1),
    });
    await page.locator('.app-toast', { hasText: '附件「big.bin」超过 10MB 限制' }).waitFor();
    expect(await compose.locator('.attachment-chip').count()).toBe(0);
    await screenshot(page, 'compose-drafted.png');

    // Saved first: the draft list shows it while the drawer stays open on it.
    await compose.getByRole('button', { name: '保存草稿' }).click();
    await page.locator('.app-toast', { hasText: '草稿已保存' }).waitFor();
    await openScreen(page, '草稿箱');
    await page.locator('.draft-card', { hasText: `Re: ${SUBJECT}` }).waitFor();
    expect(await page.locator('.draft-card .draft-preview').innerText()).toBe(
      `${DRAFT_BODY}\n祝好！`.replace(/\s+/g, ' '),
    );
    await screenshot(page, 'outbox-draft.png');

    await compose.getByRole('button', { name: '发送' }).click();
    await page.locator('.app-toast', { hasText: '邮件已发送' }).waitFor();
    await compose.waitFor({ state: 'detached' });

    const received = filesUnder(run.smtp!.dir).filter((f) => f.endsWith('.eml'));
    expect(received).toHaveLength(1);
    const raw = readFileSync(received[0], 'utf8');
    expect(raw).toMatch(new RegExp(`^In-Reply-To: ${MESSAGE_ID}\\s*$`, 'mi'));
    expect(raw).toMatch(new RegExp(`^References:.*${MESSAGE_ID}`, 'mi'));
    const subjectLine = /^Subject: (.*)$/im.exec(raw)?.[1] ?? '';
    expect(subjectLine).toMatch(/=\?UTF-8\?[BQ]\?/i);
    expect(subjectLine).not.toContain('报价');

    // The copy filed in the mailbox's Sent folder, as Dovecot stores it.
    const maildir = join(dirname(dirname(run.dovecot.caFile)), 'home', run.dovecot.user, 'Maildir');
    const sentCopies = readdirSync(maildir)
      .filter((d) => /sent/i.test(d))
      .flatMap((d) => filesUnder(join(maildir, d)))
      .filter((f) => /\/(cur|new)\//.test(f) && readFileSync(f, 'utf8').includes(MESSAGE_ID));
    expect(sentCopies).toHaveLength(1);

    // The sent mail is no draft any more: the draft list has nothing left.
    await page.locator('.draft-empty', { hasText: '暂无草稿' }).waitFor();
    const statuses = await page.evaluate(() =>
      (
        window as unknown as {
          __e2e: {
            stores: { snapshot: { snapshot: { outgoingMessages: Array<{ status: string }> } } };
          };
        }
      ).__e2e.stores.snapshot.snapshot.outgoingMessages.map((m) => m.status),
    );
    expect(statuses).toEqual(['sent']);
    await screenshot(page, 'outbox-after-send.png');
    expect(problems.filter((p) => !p.includes('Content Security Policy'))).toEqual([]);
  });

  it('sends to recipients typed the Chinese way, refuses one it cannot read, and loses no typed text', async () => {
    const { smtp } = run;
    const compose = page.locator('.compose');
    const closePrompt = page.locator('.confirm-panel', { hasText: '保存这封邮件？' });
    const delivered = () => filesUnder(smtp!.dir).filter((f) => f.endsWith('.json'));
    const sentBefore = delivered().length;
    await openScreen(page, '草稿箱');
    const writeNew = page.locator('.main-head .btn-primary', { hasText: '写新邮件' });

    // Nothing typed: 取消 closes at once and leaves nothing.
    await writeNew.click();
    await compose.locator('h3', { hasText: '撰写新邮件' }).waitFor();
    await compose.locator('.compose-foot button', { hasText: '取消' }).click();
    await compose.waitFor({ state: 'detached' });
    expect(await closePrompt.count()).toBe(0);
    await page.locator('.draft-empty', { hasText: '暂无草稿' }).waitFor();

    await writeNew.click();
    await compose
      .locator('input[placeholder="多个地址用逗号或换行分隔"]')
      .fill('wanglei@huaxin-tech.test；zhaomin@huaxin-tech.test');
    const cc = compose.locator('.field', { hasText: '抄送（Cc）' }).locator('input');
    await cc.fill('ops@example.cn，不是地址');
    await compose.locator('input[placeholder="主题不能为空"]').fill('周会纪要');
    await compose.locator('textarea.body-input').fill('各位好：\n周会纪要见下。');

    // Typed text: 取消 asks first; 继续编辑 keeps every word.
    await compose.locator('.compose-foot button', { hasText: '取消' }).click();
    await closePrompt.waitFor();
    await page.waitForFunction(
      () => getComputedStyle(document.querySelector('.confirm-mask')!).opacity === '1',
    );
    await screenshot(page, 'compose-close-prompt.png');
    await closePrompt.getByRole('button', { name: '继续编辑' }).click();
    await closePrompt.waitFor({ state: 'detached' });
    expect(await compose.locator('textarea.body-input').inputValue()).toBe(
      '各位好：\n周会纪要见下。',
    );

    // One Cc entry is no address: the whole mail is refused, and nothing reaches the server.
    await compose.getByRole('button', { name: '发送' }).click();
    const refusal = '抄送「不是地址」不是有效的邮件地址';
    await compose.locator('.error-banner', { hasText: refusal }).waitFor();
    // The user asked to send: the refusal is the send's, not a draft save's.
    await page.locator('.app-toast', { hasText: `发送失败：${refusal}` }).waitFor();
    await screenshot(page, 'compose-recipient-refused.png');
    expect(delivered()).toHaveLength(sentBefore);

    // A name holding a full-width comma, quoted, stays one recipient.
    await cc.fill('"赵敏，市场部" <zhao@example.cn>');
    await compose.getByRole('button', { name: '发送' }).click();
    await page.locator('.app-toast', { hasText: '邮件已发送' }).waitFor();
    await compose.waitFor({ state: 'detached' });
    const sent = delivered();
    expect(sent).toHaveLength(sentBefore + 1);
    const envelope = JSON.parse(readFileSync(sent[sent.length - 1], 'utf8')) as {
      rcpt_tos: string[];
    };
    expect(envelope.rcpt_tos).toEqual([
      'wanglei@huaxin-tech.test',
      'zhaomin@huaxin-tech.test',
      'zhao@example.cn',
    ]);

    // A reply written by hand and saved, then drafted by the model and sent: the hand-written
    // draft stays.
    await openScreen(page, '收件箱');
    await page.locator('.decision-row', { hasText: SUBJECT }).click();
    await page.locator('aside.detail').getByRole('button', { name: '写回复' }).click();
    await compose.locator('h3', { hasText: '撰写回复' }).waitFor();
    await compose.locator('textarea.body-input').fill('我先手写一版：价格可以接受。');
    await compose.getByRole('button', { name: '保存草稿' }).click();
    await page.locator('.app-toast', { hasText: '草稿已保存' }).waitFor();
    await compose.getByRole('button', { name: '基于当前正文重新起草' }).click();
    await compose.locator('.tag', { hasText: 'AI 草稿' }).waitFor();
    await compose.getByRole('button', { name: '发送' }).click();
    await page.locator('.app-toast', { hasText: '邮件已发送' }).waitFor();
    await compose.waitFor({ state: 'detached' });
    await openScreen(page, '草稿箱');
    const kept = page.locator('.draft-card');
    await kept.locator('.draft-preview', { hasText: '我先手写一版：价格可以接受。' }).waitFor();
    expect(await kept.count()).toBe(1);

    // 联系我们, then 取消 with nothing typed: no feedback draft is left behind.
    await page.locator('.nav-item', { hasText: '联系我们' }).click();
    await page.locator('.app-toast', { hasText: '反馈草稿已生成，请审阅后再发送' }).waitFor();
    await compose.locator('.compose-head button', { hasText: '关闭' }).click();
    await compose.waitFor({ state: 'detached' });
    expect(await closePrompt.count()).toBe(0);
    await page.waitForFunction(() => document.querySelectorAll('.draft-card').length === 1);
    await kept.locator('.draft-preview', { hasText: '我先手写一版' }).waitFor();
    await screenshot(page, 'outbox-after-feedback-cancel.png');
    expect(problems.filter((p) => !p.includes('Content Security Policy'))).toEqual([]);
  });
});

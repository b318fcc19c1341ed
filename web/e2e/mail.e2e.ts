// The mail screens on the seeded fixture, grown to 400 inbox rows, against the built page with
// the stand-in bridge: paging and the deep link, sync stages on the mailbox cards, the drawer
// with folded recipients and its AI record, and the feedback dialog.

import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer as createTcpServer, type AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import type { AppSnapshot, DecisionRowDto, RecentHarnessRunDto } from '../src/api/types';
import {
  hasChromium,
  launch,
  openPage,
  problemsOf,
  screenshot,
  serveDist,
  watchedNetworkArgs,
} from './harness';
import { seededSnapshot } from '../tests/fixtures/snapshot';
import { formatTokenCount } from '../src/ui/format';

const ROWS = 400;

interface Published {
  html: string;
  remoteImages: boolean;
}

interface FrameMock {
  handlers: Record<string, (args: Record<string, unknown>) => unknown>;
  callsOf(cmd: string): Array<Record<string, unknown>>;
}

function grown(): AppSnapshot {
  const snap = seededSnapshot();
  const template = snap.decisions.find((d) => d.rule === 'allow' && d.verdict !== 'low')!;
  const rows: DecisionRowDto[] = [];
  for (let i = 0; i < ROWS; i++) {
    rows.push({
      ...template,
      id: `event_row_${String(i).padStart(3, '0')}`,
      subject: `第 ${i} 封 · 周报与会议纪要`,
      fromName: `同事${i}`,
      aiProcessed: i % 3 === 0,
    });
  }
  // The first row carries six recipients, two of them Cc, and its AI record.
  rows[0] = {
    ...rows[0],
    recipientsTo: [
      '"张三" <zhang@example.cn>',
      'li@example.cn',
      '王五 <wang@example.cn>',
      'd@x.test',
    ],
    recipientsCc: ['赵六 <zhao@example.cn>', 'e@x.test'],
    aiProcessed: true,
    aiSummary: '对方请你周五前确认季度报价。',
    aiTierUsed: 'fast',
    aiModelUsed: 'gpt-4o-mini',
    aiDegradedFromTier: 'capable',
    aiDegradeReason: 'capable_circuit_open',
  };
  return { ...snap, decisions: rows, recentHarnessRuns: [] };
}

function trace(eventId: string): RecentHarnessRunDto[] {
  return [
    {
      id: 'run_1',
      eventId,
      taskType: 'classify_importance',
      tierUsed: 'fast',
      modelUsed: 'gpt-4o-mini',
      tokens: 1900,
      inputTokensUncached: 1200,
      inputTokensCacheRead: 500,
      inputTokensCacheWrite: 0,
      outputTokens: 200,
      priceMicros: 1234,
      usageSource: 'provider',
      durationMs: 1830,
      status: 'succeeded',
      startedAt: new Date().toISOString(),
      degradedFromTier: 'capable',
      degradeReason: 'capable_circuit_open',
      errorCode: null,
      retryCount: 0,
      focusHits: [
        { focusId: 'focus_gone', hitKind: 'keyword' },
      ] as RecentHarnessRunDto['focusHits'],
    },
  ];
}

describe.skipIf(!hasChromium)('the mail screens in chromium', () => {
  let browser: Browser;
  let server: Awaited<ReturnType<typeof serveDist>>;
  const snapshot = grown();
  const first = snapshot.decisions[0];

  beforeAll(async () => {
    server = await serveDist();
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  async function open(extra: Record<string, unknown> = {}): Promise<Page> {
    const page = await openPage(browser, server.url, {
      shell: {
        results: {
          cmd_snapshot: snapshot,
          cmd_list_chat_sessions: [],
          cmd_get_decision: { ...first, bodyText: '王总好，\n报价单见附件。\n\n> 上一封\n> 询价' },
          cmd_event_harness_runs: trace(first.id),
          cmd_list_notification_events: [
            {
              id: 'n1',
              reminderId: 'r1',
              eventId: first.id,
              mailboxId: first.mailboxId,
              sender: first.from,
              channel: 'bubble',
              shownAt: new Date().toISOString(),
              respondedAt: new Date().toISOString(),
              userAction: 'opened',
              aiRunId: null,
              aiScore: null,
              aiImportance: null,
              aiSummary: '季度报价待确认',
            },
            {
              id: 'n2',
              reminderId: 'r1',
              eventId: first.id,
              mailboxId: first.mailboxId,
              sender: first.from,
              channel: 'bubble',
              shownAt: new Date().toISOString(),
              respondedAt: null,
              userAction: null,
              aiRunId: null,
              aiScore: null,
              aiImportance: null,
              aiSummary: null,
            },
          ],
          ...extra,
        },
      },
      storage: { 'tandrel:first-run-completed': '1' },
    });
    await page.locator('.nav-item', { hasText: '收件箱' }).first().click();
    return page;
  }

  it('renders 150 of 400 rows, loads more, and scrolls a deep link into view', async () => {
    const page = await open();
    await page.locator('.decision-row').first().waitFor();
    expect(await page.locator('.decision-row').count()).toBe(150);
    const more = page.locator('.inbox-load-more');
    expect(await more.innerText()).toBe('加载更多（剩余 250 封）');
    await screenshot(page, 'inbox-400-rows.png');

    // The bubble's open-mail action: the inbox grows its window and centres the row.
    const target = snapshot.decisions[399].id;
    await page.evaluate(
      (id) =>
        (
          window as unknown as { __TANDREL_MOCK__: { emit: (e: string, p: unknown) => void } }
        ).__TANDREL_MOCK__.emit('bubble_focus_event', { eventId: id }),
      target,
    );
    const row = page.locator(`.decision-row[data-event-id="${target}"]`);
    await row.waitFor();
    expect(await page.locator('.decision-row').count()).toBe(ROWS);
    await page.waitForFunction((id) => {
      const el = document.querySelector(`.decision-row[data-event-id="${id}"]`);
      if (!el) return false;
      const r = el.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= window.innerHeight;
    }, target);
    // The deep link also opened the preview; closing it leaves the row in view.
    await page.locator('.mail-modal').getByRole('button', { name: '完成' }).click();
    expect(await row.getAttribute('class')).toContain('selected');
    await screenshot(page, 'inbox-deep-link.png');
    expect(problemsOf(page)).toEqual([]);
    await page.close();
  });

  it('filters by the search text and fetches history from a day', async () => {
    const mailboxId = snapshot.mailboxAccounts[1].id;
    const page = await open({
      cmd_sync_mailbox_since: {
        mailboxId,
        mailboxEmail: snapshot.mailboxAccounts[1].email,
        ok: true,
        fetched: 3,
        imported: 2,
        skipped: 1,
        message: '',
      },
    });
    await page.locator('.decision-row').first().waitFor();
    await page.getByRole('button', { name: '搜索' }).click();
    await page.getByPlaceholder('搜索收件箱主题、发件人或规则').fill('第 39');
    // 第 39, 第 390 … 第 399.
    await page.waitForFunction(() => document.querySelectorAll('.decision-row').length === 11);
    expect(await page.locator('.inbox-load-more').count()).toBe(0);
    await screenshot(page, 'inbox-search.png');
    await page.getByRole('button', { name: '清空' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.decision-row').length === 150);

    await page.locator(`.inbox-mailbox-card[data-mailbox-id="${mailboxId}"]`).click();
    await page.getByRole('button', { name: '历史邮件' }).click();
    const date = page.locator('.toolbar-panel input[type="date"]');
    expect(await date.inputValue()).toMatch(/^\d{4}-\d{2}-\d{2}$/);
    await date.fill('2026-04-01');
    await screenshot(page, 'inbox-history.png');
    await page.getByRole('button', { name: '从此日起拉取' }).click();
    await page
      .locator('.app-toast', { hasText: '拉取 2026-04-01 起的历史邮件完成，新增 2 封' })
      .waitFor();
    await date.waitFor({ state: 'detached' });
    expect(problemsOf(page)).toEqual([]);
    await page.close();
  });

  it('shows a sync stage on its mailbox card until it has been done for a while', async () => {
    const page = await open();
    const mailboxId = snapshot.mailboxAccounts[1].id;
    const emit = (payload: unknown) =>
      page.evaluate(
        (p) =>
          (
            window as unknown as { __TANDREL_MOCK__: { emit: (e: string, p: unknown) => void } }
          ).__TANDREL_MOCK__.emit('sync_progress', p),
        payload,
      );
    await page.locator('.decision-row').first().waitFor();
    await emit({
      mailboxId,
      stage: 'fetching',
      label: '拉取中',
      detail: '12/40',
      done: false,
      ok: true,
    });
    const card = page.locator(`.inbox-mailbox-card[data-mailbox-id="${mailboxId}"]`);
    await card.locator('.tag', { hasText: '拉取中 · 12/40' }).waitFor();
    await screenshot(page, 'inbox-sync-stage.png');
    await emit({ mailboxId, stage: 'done', label: '同步完成', detail: null, done: true, ok: true });
    await card.locator('.tag.allow', { hasText: '同步完成' }).waitFor();
    // The store keeps a finished stage for 4 s, then the card shows none.
    await card.locator('.mailbox-card-stages').waitFor({ state: 'detached', timeout: 10_000 });
    await page.close();
  });

  it('folds six recipients in the drawer and shows the AI record with its cost and history', async () => {
    const page = await open();
    await page.locator(`.decision-row[data-event-id="${first.id}"]`).click();
    const drawer = page.locator('aside.detail');
    const toggle = drawer.locator('.recipients-toggle');
    await toggle.waitFor();
    expect(await toggle.innerText()).toContain('收件人 · 6 人');
    expect(await toggle.getAttribute('aria-expanded')).toBe('false');
    expect(await drawer.locator('.recipient-chip').count()).toBe(0);
    await drawer.locator('.body-excerpt', { hasText: '报价单见附件。' }).waitFor();
    await drawer.locator('.fold-hint').waitFor();
    await screenshot(page, 'drawer-recipients-folded.png');
    await toggle.click();
    expect(await drawer.locator('.recipient-chip').count()).toBe(6);

    const record = drawer.locator('.trace-section');
    await record.locator('.tag', { hasText: '已切换档位' }).waitFor();
    expect(await record.innerText()).toContain('高级模型 → 快速模型');
    expect(await record.innerText()).toContain('高级模型暂时停用');
    expect(await record.innerText()).toContain('1.83 秒');
    expect(await record.locator('.focus-trace-chip').innerText()).toBe('focus_gone · 关键词命中');
    const cost = drawer.locator('.cost-section');
    await cost.locator('.tag', { hasText: '服务商返回' }).waitFor();
    expect(await cost.locator('.cost-value').innerText()).toBe('0.001234 元');
    expect(await cost.innerText()).toContain(
      `输入内容 ${formatTokenCount(1200)} · 读取缓存 500 · 生成内容 200`,
    );
    const history = drawer.locator('.drawer-notify-row');
    await history.first().waitFor();
    expect(await history.count()).toBe(2);
    expect(await history.nth(0).locator('.tag').innerText()).toBe('已打开');
    expect(await history.nth(1).innerText()).toContain('展示时摘要受隐私门拦截');
    await record.scrollIntoViewIfNeeded();
    await screenshot(page, 'drawer-ai-record.png');
    await history.nth(1).scrollIntoViewIfNeeded();
    await screenshot(page, 'drawer-notify-history.png');
    expect(problemsOf(page)).toEqual([]);
    await page.close();
  });

  // The shell keeps each frame document the page hands over for one load and serves it under
  // the frame's own policy; here the test stands in for it, serving the published documents.
  async function serveMailFrames(page: Page): Promise<() => Promise<Published[]>> {
    const published = () =>
      page.evaluate(() =>
        (window as unknown as { __TANDREL_MOCK__: FrameMock }).__TANDREL_MOCK__
          .callsOf('plugin:mail_frame|publish')
          .map((a) => ({ html: String(a.html), remoteImages: a.remoteImages === true })),
      );
    await page.evaluate(() => {
      let next = 0;
      (window as unknown as { __TANDREL_MOCK__: FrameMock }).__TANDREL_MOCK__.handlers[
        'plugin:mail_frame|publish'
      ] = () => `/mail-frame/${next++}`;
    });
    await page.route('**/mail-frame/*', async (route) => {
      const index = Number(new URL(route.request().url()).pathname.split('/').pop());
      const doc = (await published())[index];
      await route.fulfill({ status: 200, contentType: 'text/html; charset=utf-8', body: doc.html });
    });
    return published;
  }

  function framePolicyOf(doc: Published): string {
    const meta = /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(doc.html);
    return meta?.[1] ?? '';
  }

  it('shows a forged sender by the address it holds and the hidden characters of attachment names', async () => {
    const forged = {
      ...first,
      from: '"CEO <ceo@corp.example>" <attacker@evil.example>',
      fromName: 'CEO <ceo@corp.example>',
      bodyText: '请今天内把货款付到新账户。',
      bodyAttachments: [
        {
          id: 'att_bidi',
          filename: 'invoice\u202Efdp.exe',
          mimeType: 'application/octet-stream',
          sizeBytes: 20480,
          partPath: '2',
        },
        {
          id: 'att_spaces',
          filename: `报价单.pdf${'\u3000'.repeat(8)}.exe`,
          mimeType: 'application/octet-stream',
          sizeBytes: 4096,
          partPath: '3',
        },
      ],
    };
    const listed = {
      ...snapshot,
      decisions: snapshot.decisions.map((d) =>
        d.id === first.id ? { ...d, from: forged.from, fromName: forged.fromName } : d,
      ),
    };
    const page = await open({ cmd_snapshot: listed, cmd_get_decision: forged });
    const line = '"CEO <ceo@corp.example>" <attacker@evil.example>';
    await page.locator(`.decision-row[data-event-id="${first.id}"]`).click();
    const drawer = page.locator('aside.detail');
    await drawer.getByText(line).waitFor();
    await screenshot(page, 'drawer-forged-sender.png');
    await drawer.locator('.detail-section-head button', { hasText: '查看完整' }).click();
    const modal = page.locator('.mail-modal');
    await modal.locator('.attachment-hidden-char', { hasText: 'U+202E' }).waitFor();
    expect(await modal.locator('.mail-modal-meta').innerText()).toContain(`发件人：${line}`);
    expect(await modal.locator('.attachment-name').allInnerTexts()).toEqual([
      'invoiceU+202Efdp.exe',
      '报价单.pdfU+3000×8.exe',
    ]);
    await screenshot(page, 'preview-forged-sender.png');
    await page.close();
  });

  it('allows remote images for the mail on show only', async () => {
    const html = { ...first, bodyHtml: '<p>图文</p><img src="https://127.0.0.1:9/pixel.png">' };
    const page = await open({ cmd_get_decision: html });
    const published = await serveMailFrames(page);
    const last = async () => (await published()).at(-1)!;
    await page.locator('.decision-row').nth(0).dblclick();
    const modal = page.locator('.mail-modal');
    await page.frameLocator('iframe.mail-html-frame').locator('p', { hasText: '图文' }).waitFor();
    expect(await page.locator('iframe.mail-html-frame').getAttribute('src')).toBe('/mail-frame/0');
    expect((await last()).remoteImages).toBe(false);
    expect(framePolicyOf(await last())).toContain('img-src data: cid:;');
    await modal.getByLabel('加载远程图片').check();
    await page.waitForFunction(
      () =>
        document.querySelector('iframe.mail-html-frame')?.getAttribute('src') === '/mail-frame/1',
    );
    await page.frameLocator('iframe.mail-html-frame').locator('p', { hasText: '图文' }).waitFor();
    expect((await last()).remoteImages).toBe(true);
    expect(framePolicyOf(await last())).toContain('img-src data: https: http: cid:');
    await screenshot(page, 'preview-remote-allowed.png');
    await modal.getByRole('button', { name: '完成' }).click();

    // The next mail starts with remote images blocked again.
    await page.locator('.decision-row').nth(1).dblclick();
    await page.frameLocator('iframe.mail-html-frame').locator('p', { hasText: '图文' }).waitFor();
    expect(await modal.getByLabel('加载远程图片').isChecked()).toBe(false);
    expect((await last()).remoteImages).toBe(false);
    expect(framePolicyOf(await last())).toContain('img-src data: cid:;');
    await page.close();
  });

  // Every host the mail names is one the sender chose: a name looked up or a connection opened
  // for it (a per-recipient name makes it a read receipt) must wait for the user's consent. The
  // names all lead to one loopback listener that counts connections, and the browser's network
  // log shows every name it tried to reach.
  it('reaches no host a mail names before remote images are allowed', async () => {
    const connections: string[] = [];
    const listener = createTcpServer((socket) => {
      connections.push(`${socket.remoteAddress}`);
      socket.on('error', () => {});
      socket.end();
    });
    await new Promise<void>((r) => listener.listen(0, '127.0.0.1', r));
    const port = (listener.address() as AddressInfo).port;
    const dir = mkdtempSync(join(tmpdir(), 'tandrel-frame-net-'));
    const netLog = join(dir, 'netlog.json');
    const at = (name: string) => `http://${name}.tracker.test`;
    const hostile = [
      `<head><link rel="preconnect" href="${at('preconnect')}">`,
      `<link rel="dns-prefetch" href="//dns.tracker.test">`,
      `<link rel="prefetch" href="${at('prefetch')}/x">`,
      `<link rel="preload" as="image" href="${at('preload')}/x.png">`,
      `<link rel="prerender" href="${at('prerender')}/">`,
      `<link rel="modulepreload" href="${at('module')}/m.js">`,
      `<link rel="stylesheet" href="${at('css')}/s.css"></head>`,
      '<body><p>图文</p>',
      `<iframe src="${at('iframe')}/"></iframe>`,
      `<iframe src="http://127.0.0.1:${port}/by-address"></iframe>`,
      `<iframe srcdoc="<img src='${at('srcdoc')}/p.png'>"></iframe>`,
      `<object data="${at('object')}/x"></object><embed src="${at('embed')}/x">`,
      `<img src="${at('img')}/p.png"><video poster="${at('poster')}/p.png"></video>`,
      `<svg><use href="${at('use')}/s.svg#a"></use><image href="${at('svg')}/i.png"></image></svg>`,
      `<a href="${at('anchor')}/" ping="${at('ping')}/">链接</a>`,
      `<script type="speculationrules">{"prefetch":[{"source":"list","urls":["${at('rules')}/"]}]}</script>`,
      // Asleep to an inert parser, live in the frame's: a declarative shadow root, and markup
      // that reads back as other markup once written out.
      `<template shadowrootmode="open"><iframe src="${at('shadow')}/"></iframe></template>`,
      `<math><mtext><table><mglyph><style><!--</style><link rel="preconnect" href="${at('mglyph')}">--></style></mglyph></table></mtext></math>`,
      '</body>',
    ].join('');
    const watched = await launch(watchedNetworkArgs('tracker.test', port, netLog));
    try {
      const page = await openPage(watched, server.url, {
        shell: {
          results: {
            cmd_snapshot: snapshot,
            cmd_list_chat_sessions: [],
            cmd_get_decision: { ...first, bodyHtml: hostile },
          },
        },
        storage: { 'tandrel:first-run-completed': '1' },
      });
      await page.locator('.nav-item', { hasText: '收件箱' }).first().click();
      await serveMailFrames(page);
      await page.locator('.decision-row').nth(0).dblclick();
      const frame = page.frameLocator('iframe.mail-html-frame');
      await frame.locator('p', { hasText: '图文' }).waitFor();
      const inner = await (await page
        .locator('iframe.mail-html-frame')
        .elementHandle())!.contentFrame();
      await inner!.waitForLoadState('load');
      // Hints and preconnects are started while the document is parsed; its load event has
      // passed, and a round trip through the page lets the browser act on what it queued.
      await page.evaluate(() => new Promise((r) => setTimeout(r, 300)));
      await page.close();
    } finally {
      await watched.close();
      await new Promise((r) => listener.close(r));
    }
    const log = readFileSync(netLog, 'utf8');
    rmSync(dir, { recursive: true, force: true });
    const reached = [...new Set(log.match(/[a-z]+\.tracker\.test/g) ?? [])].sort();
    expect({ reached, connections }).toEqual({ reached: [], connections: [] });
  });

  it('offers the feedback for copying when no account can send', async () => {
    const noSmtp = {
      ...snapshot,
      mailboxAccounts: snapshot.mailboxAccounts.map((m) => ({ ...m, smtpHost: null })),
    };
    const page = await open({ cmd_snapshot: noSmtp });
    await page.locator('.nav-item', { hasText: '联系我们' }).click();
    const dialog = page.getByRole('dialog', { name: '反馈内容' });
    await dialog.waitFor();
    expect(await dialog.locator('.diagnostic').innerText()).toContain(
      '当前没有已连接且配置了 SMTP 的邮箱账户',
    );
    expect(await dialog.locator('textarea').inputValue()).toContain('入口：sidebar');
    await screenshot(page, 'feedback-fallback.png');
    await dialog.getByRole('button', { name: '去添加可发送的邮箱' }).click();
    await dialog.waitFor({ state: 'detached' });
    await page.close();
  });
});

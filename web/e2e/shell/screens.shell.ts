// What the screens say and how they hold, on the real binary with the private Dovecot and the
// scripted model, for a user in Shanghai: a mail a rule matched is tagged 允许 and its drawer
// names the rule, whatever the AI wrote as its reason; at 200 % zoom (640×400 CSS pixels) and
// every size up from there the inbox rows stay readable beside an open mail; an HTML mail has one
// scrollbar, its frame's; the browser's Back
// asks first while typed text is held; a tab let in again by the printed address clears its own
// cloud-card error; and the settings say beside 「保存修改」 that remote AI is still off.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { chromium, type Browser, type Dialog, type Page } from 'playwright-core';
import { CHROMIUM, launch, screenshot } from '../harness';
import { attach, connectMailbox, pageAddress, startApp, type AppRun } from './harness';

const DOMAIN = 'huaxin-tech.test';
const SUBJECTS = ['二期报价第一版请确认', '二期报价第二版请确认', '二期报价第三版请确认'];
const REASON = '客户询问二期报价，需要尽快回复';

function modelReplies(): unknown[] {
  const json = (value: unknown) => ({ content: JSON.stringify(value) });
  return [
    {
      match: 'ExtractDecisionItem',
      ...json({
        is_decision_request: false,
        ask_text: null,
        urgency: 'low',
        deadline: null,
        deadline_source: null,
        deadline_focus_id: null,
        evidence_excerpt: null,
      }),
    },
    triage(),
  ];
}

function triage(): unknown {
  return {
    match: 'used_memory_ids',
    content: JSON.stringify({
      importance: 'unknown',
      score: 0.4,
      reason: REASON,
      action_items: [],
      memory_candidates: [],
      reminder: null,
      used_memory_ids: [],
      focus_project_ids: [],
    }),
  };
}

async function openPage(browser: Browser, url: string, viewport = { width: 1280, height: 800 }) {
  const page = await browser.newPage({
    viewport,
    // A page zoomed to 200 % on a screen of twice the size: the same CSS pixels.
    deviceScaleFactor: 2,
    timezoneId: 'Asia/Shanghai',
    locale: 'zh-CN',
  });
  page.setDefaultTimeout(60_000);
  await page.goto(url);
  return page;
}

describe('what the screens say, and how they hold in a small window', () => {
  let run: AppRun;
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    run = await startApp({ modelReplies: modelReplies() });
    await run.deliverMail({
      from: '系统通知 <noreply@other.test>',
      subject: '系统维护通知',
      body: '维护',
    });
    await run.deliverMail({
      from: '通讯 <news@other.test>',
      subject: 'HTML 周刊',
      contentType: 'text/html; charset=utf-8',
      body: `<html><body>\n${'<p>本周要闻。</p>\n'.repeat(120)}</body></html>`,
    });
    browser = await launch();
    page = await openPage(browser, run.url);
    await attach(page);
    await connectMailbox(page, run);
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('tags a mail a rule matched 允许 and names the rule, before and after the AI judged it', async () => {
    await page.locator('.nav-item', { hasText: '规则雀窝' }).first().click();
    await page.locator('.main-head .btn-primary', { hasText: '新建规则' }).click();
    await page.locator('.dashboard-segment button', { hasText: '详细填写' }).click();
    await page.locator('.form-panel select.compact').selectOption('域名');
    await page.locator('.form-panel input[placeholder="邮箱、域名、关键词或项目名"]').fill(DOMAIN);
    await page.locator('.form-panel .btn-primary', { hasText: '保存' }).click();
    const pill = page.locator('.rule-pill', { hasText: DOMAIN });
    await pill.waitFor();
    const kind = await pill.locator('.knd').innerText();

    for (const subject of SUBJECTS) {
      await run.deliverMail({
        from: `张伟 <zhang.wei@${DOMAIN}>`,
        subject,
        body: '请确认二期报价的范围和价格。',
      });
    }
    await page.locator('.nav-item', { hasText: '收件箱' }).first().click();
    await page.locator('.main-head .btn-ghost', { hasText: /同步/ }).click();
    for (const subject of SUBJECTS)
      await page.locator('.decision-row', { hasText: subject }).waitFor();
    // The AI has judged them: their source is its reason, their rule still the rule.
    await page.waitForFunction(
      (subjects) =>
        (
          (window as unknown as { __e2e: { stores: Record<string, any> } }).__e2e.stores.snapshot
            .snapshot.decisions as Array<{ subject: string; aiProcessed: boolean }>
        ).filter((r) => subjects.includes(r.subject) && r.aiProcessed).length === subjects.length,
      SUBJECTS,
    );
    for (const subject of SUBJECTS) {
      expect(
        await page.locator('.decision-row', { hasText: subject }).locator('> .tag').innerText(),
      ).toBe('允许');
    }
    expect(
      await page
        .locator('.decision-row', { hasText: '系统维护通知' })
        .locator('> .tag')
        .innerText(),
    ).toBe('无规则');
    await page.locator('.decision-row', { hasText: SUBJECTS[0] }).click();
    const source = page.locator('aside.detail .rule-src');
    await source.waitFor();
    expect(await source.innerText()).toBe(`规则：${kind} ${DOMAIN}`);
    await screenshot(page, 'screens-1-rule-named.png');

    await page.locator('.nav-item', { hasText: '规则雀窝' }).first().click();
    await page
      .locator('.rule-pill', { hasText: DOMAIN })
      .locator('.hits', { hasText: '3 次' })
      .waitFor();
    await page.locator('.nav-item', { hasText: '收件箱' }).first().click();
  });

  it('keeps the inbox rows readable beside an open mail at 200 % zoom and every size up', async () => {
    await page.locator('.decision-row', { hasText: SUBJECTS[1] }).click();
    await page.locator('aside.detail .detail-subject', { hasText: SUBJECTS[1] }).waitFor();
    for (const [width, height] of [
      [640, 400],
      [720, 450],
      [800, 500],
      [1000, 625],
      [1001, 625],
      [1280, 800],
    ]) {
      await page.setViewportSize({ width, height });
      await page.locator('.decision-row.selected').scrollIntoViewIfNeeded();
      const layout = await page.evaluate(() => {
        const box = (q: string) => document.querySelector(q)?.getBoundingClientRect() ?? null;
        const rows = [...document.querySelectorAll('.decision-row')]
          .map((r) => r.getBoundingClientRect())
          .filter((r) => r.bottom > 0 && r.top < innerHeight);
        const subjects = [...document.querySelectorAll('.decision-row .subject')]
          .filter((s) => {
            const r = s.getBoundingClientRect();
            return r.bottom > 0 && r.top < innerHeight;
          })
          .map((s) => s.getBoundingClientRect().width);
        return {
          sidebar: box('.sidebar')!.width,
          drawer: box('aside.detail')!.width,
          visibleRows: rows.length,
          narrowestSubject: Math.min(...subjects),
          rowHeight: Math.max(...rows.map((r) => r.height)),
        };
      });
      await screenshot(page, `screens-2-zoom-${width}x${height}.png`);
      expect(layout.visibleRows, `rows in view at ${width}×${height}`).toBeGreaterThanOrEqual(2);
      // Room for nine characters of a subject at least, on one line.
      expect(layout.narrowestSubject, `subject width at ${width}×${height}`).toBeGreaterThan(110);
      expect(layout.rowHeight, `row height at ${width}×${height}`).toBeLessThan(90);
      expect(layout.drawer).toBeGreaterThanOrEqual(259);
    }
  });

  it('shows one scrollbar beside an HTML mail, however little room the dialog leaves it', async () => {
    // A browser that draws its scrollbars, as a desktop's does (the test browser hides them).
    const drawing = await chromium.launch({
      executablePath: CHROMIUM,
      headless: false,
      args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run'],
    });
    try {
      const view = await openPage(drawing, run.url, { width: 1280, height: 600 });
      await view.locator('.nav-item', { hasText: '收件箱' }).first().click();
      await view.locator('.decision-row', { hasText: 'HTML 周刊' }).dblclick();
      const frame = view.locator('.mail-modal iframe.mail-html-frame');
      await frame.waitFor();
      await (await frame.elementHandle())!.contentFrame().then((f) => f!.waitForLoadState('load'));
      const body = await view.locator('.mail-modal-body.is-html').evaluate((el) => ({
        overflows: el.scrollHeight > el.clientHeight,
        scrollbar: el.getBoundingClientRect().width - el.clientWidth,
      }));
      await screenshot(view, 'screens-5-html-mail-one-scrollbar.png');
      // The bar and the frame's 320 px do not fit, so the body scrolls the difference, without a
      // thumb of its own beside the frame's.
      expect(body).toEqual({ overflows: true, scrollbar: 0 });
    } finally {
      await drawing.close();
    }
  });

  it('asks before the browser leaves the page while typed text is held', async () => {
    await page.locator('.main-head .btn-primary', { hasText: '写邮件' }).click();
    const compose = page.locator('.compose');
    await compose.locator('textarea.body-input').fill('下午三点开会');
    const asked: Dialog[] = [];
    page.on('dialog', (dialog) => {
      asked.push(dialog);
      void dialog.dismiss();
    });
    // Back, as the browser's button does: the page asks, and staying keeps the text.
    await page.evaluate(() => setTimeout(() => history.back(), 0));
    await expect.poll(() => asked.map((d) => d.type())).toEqual(['beforeunload']);
    expect(page.url()).toBe(pageAddress(run));
    expect(await compose.locator('textarea.body-input').inputValue()).toBe('下午三点开会');
    await compose.locator('.compose-head button', { hasText: '关闭' }).click();
    await page.locator('.confirm-panel').getByRole('button', { name: '不保存' }).click();
    await compose.waitFor({ state: 'detached' });
    page.removeAllListeners('dialog');
  });

  it('clears the cloud card error of a tab let in again by the printed address', async () => {
    const tab = await openPage(browser, run.url);
    const bar = tab.locator('.runtime-bar');
    await bar.locator('.cell-local', { hasText: '本地数据 正常' }).waitFor();
    // After a restart the tab comes back (as Forward brings it back) with the old run's token:
    // it is turned away, and the cloud card says its read failed.
    await run.restart();
    await tab.reload();
    await bar.locator('.runtime-bar-source', { hasText: '这个页面连不上坦德尔' }).waitFor();
    const card = tab.locator('.account-card');
    await tab.locator('.account-card.variant-error').waitFor();
    await screenshot(tab, 'screens-3-tab-turned-away.png');
    // The address the new run printed, opened in the same tab: only its fragment differs, so the
    // page stays and is let in.
    await tab.goto(run.url);
    await bar.locator('.cell-local', { hasText: '本地数据 正常' }).waitFor();
    await tab.waitForFunction(
      () => !document.querySelector('.account-card')?.classList.contains('variant-error'),
    );
    expect(await card.locator('.ttl').innerText()).not.toContain('登录失败');
    await screenshot(tab, 'screens-4-tab-let-in.png');
    await tab.close();
    // The first page came back on its own.
    await page.locator('.runtime-bar .cell-local', { hasText: '本地数据 正常' }).waitFor();
  });

  it('says beside 「保存修改」 that remote AI is still off', async () => {
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.locator('.nav-item', { hasText: '系统设置' }).first().click();
    const switchRow = page.locator('.switch-field', { hasText: '远程 AI' });
    await switchRow.locator('.switch').click();
    await page.locator('.main-head .btn-primary', { hasText: '保存修改' }).click();
    await page.locator('.app-toast', { hasText: '设置已保存。远程 AI 还没有开启' }).waitFor();
    const hint = page.locator('.main-head .remote-ai-off');
    await hint.waitFor();
    await screenshot(page, 'screens-6-remote-ai-off.png');
    // The hint leads to the switch; on again, it goes.
    await hint.click();
    await switchRow.locator('.switch').click();
    await hint.waitFor({ state: 'detached' });
    await page.locator('.main-head .btn-primary', { hasText: '保存修改' }).click();
    await page.locator('.app-toast', { hasText: '设置已保存' }).waitFor();
    expect(await hint.count()).toBe(0);

    // A tier moved to a remote provider is never left without a model; the local vision tier
    // shows no model word as a value.
    await page.locator('.tier-capable select').selectOption('local_heuristic');
    await page.locator('.tier-capable select').selectOption('custom');
    const model = (tier: string) =>
      page.locator(`.tier-${tier} .field`, { hasText: '模型' }).locator('input');
    expect(await model('capable').inputValue()).not.toBe('');
    await page.locator('.tier-vision select').selectOption('local_heuristic');
    expect(await model('vision').inputValue()).toBe('');
    expect(await model('vision').getAttribute('placeholder')).toBe('未配置');
    await screenshot(page, 'screens-7-tiers.png');
  });
});

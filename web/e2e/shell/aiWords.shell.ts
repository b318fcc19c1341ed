// What the page says of the AI settings on the real binary, as a new user meets them with the
// tiers still on the local rule engine: edits that wait for "保存修改" say so and hold a reload
// back, probing a tier on the local engine answers what that engine does (no red failure), and
// the sentinel's status card names the tiers as the settings screen does, never "已就绪".

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launch, screenshot } from '../harness';
import { attach, connectMailbox, openApp, startApp, type AppRun } from './harness';

function field(scope: Locator, caption: string): Locator {
  return scope
    .locator('.field')
    .filter({ has: scope.page().locator(`span:text-is("${caption}")`) })
    .locator('input, select, textarea')
    .first();
}

function cardOf(page: Page, heading: string): Locator {
  return page
    .locator('section.card')
    .filter({ has: page.locator(`.card-head h3:text-is("${heading}")`) });
}

describe('the AI settings in the user terms, on the real binary', () => {
  let run: AppRun;
  let browser: Browser;

  beforeAll(async () => {
    run = await startApp({ modelFromEnv: false });
    browser = await launch();
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('says what waits for the save, what the local engine does, and names tiers alike', async () => {
    const { page, problems } = await openApp(browser, run);
    await attach(page);
    await connectMailbox(page, run);
    await page.locator('.nav-item', { hasText: '系统设置' }).first().click();
    await page.locator('.main-head h1', { hasText: '系统设置' }).waitFor();
    const remote = page.locator('.switch-field', { hasText: '远程 AI' });
    expect(await page.locator('.settings-unsaved').count()).toBe(0);

    // An edit and the switch: the head and the switch say they wait for the save.
    await field(cardOf(page, '扫描策略'), '轮询间隔（秒）').fill('30');
    await remote.locator('.switch').click();
    await remote.locator('.tag', { hasText: '保存后开启' }).waitFor();
    await page.locator('.settings-unsaved', { hasText: '有未保存的修改' }).waitFor();
    await screenshot(page, 'ai-words-1-unsaved.png');

    // A reload asks first; staying keeps the edits.
    const asked = new Promise<string>((resolve) =>
      page.once('dialog', (d) => {
        resolve(d.type());
        void d.dismiss();
      }),
    );
    void page.reload({ timeout: 10_000 }).catch(() => {});
    expect(await asked).toBe('beforeunload');
    expect(await field(cardOf(page, '扫描策略'), '轮询间隔（秒）').inputValue()).toBe('30');
    await remote.locator('.tag', { hasText: '保存后开启' }).waitFor();

    // Switched back, then the probe of the fast tier, which is on the local rule engine.
    await remote.locator('.switch').click();
    await remote.locator('.tag', { hasText: '本地规则' }).waitFor();
    await page.locator('.ai-probe').click();
    const toast = page.locator('.app-toast');
    await toast.filter({ hasText: '检测完成：' }).waitFor();
    expect(await toast.innerText()).toBe(
      '检测完成：快速模型用的是本地规则引擎：它不调用模型，邮件只按你的规则分拣，不会交给 AI ' +
        '整理；要让 AI 整理邮件，请为它选择 OpenAI 兼容接口',
    );
    expect(await page.locator('.app-toast', { hasText: 'AI 链路不可用' }).count()).toBe(0);
    await page.locator('.runtime-fast .tag', { hasText: '本地规则' }).waitFor();
    await screenshot(page, 'ai-words-2-local-probe.png');

    // The sentinel's status card says the same of the tiers, and what each does on hover.
    await page.locator('.nav-item', { hasText: '雀窝哨兵' }).first().click();
    const status = page.locator('.sentinel-status-card');
    await status.waitFor();
    const rows = await status.locator('.kv').allInnerTexts();
    expect(rows.slice(1, 4).map((r) => r.replace(/\s+/g, ' '))).toEqual([
      '智能整理 使用本机整理',
      '高级模型 本地规则',
      '快速模型 本地规则',
    ]);
    expect(await status.locator('.kv').nth(3).getAttribute('title')).toBe(
      '快速模型：默认负责判断邮件重要程度、回忆你的偏好和通知投递 · 不调用模型 · 要让 AI 整理' +
        '邮件，请为此档位选择 OpenAI 兼容接口',
    );
    expect(await status.innerText()).not.toContain('已就绪');
    await status.scrollIntoViewIfNeeded();
    await status.screenshot({
      path: `${process.cwd()}/../build/screenshots/ai-words-3-status.png`,
    });
    await screenshot(page, 'ai-words-4-sentinel.png');
    expect(problems).toEqual([]);
    await page.close();
  });
});

// The AI pause on the real binary: a model server that fails three calls in a row pauses the AI.
// The inbox's AI batch button then says so and until when instead of offering a batch that
// would only fail, the sentinel says why the mail waits, and once the pause ends (here: a
// successful probe, the way out the page names) the background tick processes the waiting mail
// without a click.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launch, screenshot } from '../harness';
import { attach, connectMailbox, openApp, startApp, type AppRun } from './harness';

const NEW_SUBJECT = '暂停期间到达的周报';

function modelReplies(): unknown[] {
  const json = (value: unknown) => ({ content: JSON.stringify(value) });
  const classified = json({
    importance: 'normal',
    score: 0.4,
    reason: '例行邮件',
    action_items: [],
    memory_candidates: [],
    reminder: null,
    used_memory_ids: [],
    focus_project_ids: [],
  });
  // The first match wins: the probe always answers; the first three classifications fail as an
  // overloaded server does, every later one answers.
  return [
    { match: 'Diagnostic approval request', ...classified },
    { match: 'ExtractDecisionItem', ...json({ is_decision_request: false }) },
    { match: 'used_memory_ids', times: 3, status: 503, body: '{"error":"overloaded"}' },
    { match: 'used_memory_ids', ...classified },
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

describe('the AI pause on the real binary', () => {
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

  it('says the AI is paused until when, and processes the waiting mail when it ends', async () => {
    // Ticks every 10 s from the next start on.
    let opened = await openApp(browser, run);
    await opened.page.locator('section.onboarding-shell').waitFor();
    await opened.page.locator('.onboarding-actions button', { hasText: '配置 AI' }).click();
    await opened.page.locator('.main-head h1', { hasText: '系统设置' }).waitFor();
    const scan = opened.page
      .locator('section.card')
      .filter({ has: opened.page.locator('.card-head h3:text-is("扫描策略")') });
    await field(scan, '轮询间隔（秒）').fill('10');
    await opened.page.locator('.main-head .btn-primary', { hasText: '保存修改' }).click();
    await opened.page.locator('.app-toast', { hasText: '设置已保存' }).waitFor();
    await opened.page.close();
    await run.restart();

    opened = await openApp(browser, run);
    const { page, problems } = opened;
    await attach(page);
    await connectMailbox(page, run);
    // A fourth mail, which the tick takes in together with the three.
    await run.deliverMail({
      from: '周报机器人 <weekly@example.cn>',
      subject: NEW_SUBJECT,
      body: '本周进展。',
    });
    await openScreen(page, '收件箱');
    const button = page.locator('.ai-batch-btn');
    const total = run.dovecot.subjects.length + 1;

    // The tick's AI pass fails three times and pauses: the button says until when.
    await button.filter({ hasText: 'AI 暂停中' }).waitFor({ timeout: 90_000 });
    expect(await button.innerText()).toMatch(
      new RegExp(`^AI 暂停中 · (\\d{2}-\\d{2} )?\\d{2}:\\d{2} 恢复 \\(${total}\\)$`),
    );
    expect(await button.isDisabled()).toBe(true);
    expect(await button.getAttribute('title')).toContain(`届时会自动处理这 ${total} 封邮件`);
    await page.locator('.decision-row', { hasText: NEW_SUBJECT }).waitFor();
    await screenshot(page, 'ai-pause-1-inbox-button.png');
    const seen = (await run.modelRequests()).length;

    // Paused ticks ask the model nothing.
    await page.waitForTimeout(12_000);
    expect((await run.modelRequests()).length).toBe(seen);

    await openScreen(page, '雀窝哨兵');
    const alert = page.locator('.sentinel-alert');
    await alert.locator('strong', { hasText: 'AI 暂停中' }).waitFor();
    expect(await alert.locator('.alert-line').innerText()).toBe(
      `模型连续失败 3 次，暂时停用；${total} 封邮件会在恢复后自动处理。`,
    );
    await screenshot(page, 'ai-pause-2-sentinel.png');

    // The probe succeeds and ends the pause; nothing more is clicked.
    await openScreen(page, '系统设置');
    await page.locator('.ai-probe').click();
    await page.locator('.app-toast', { hasText: 'AI 链路可用：快速模型' }).waitFor();
    await openScreen(page, '收件箱');
    await button.filter({ hasText: 'AI 处理未处理 (0)' }).waitFor({ timeout: 60_000 });
    expect(await page.locator('.decision-row .ai-flag', { hasText: '待 AI 处理' }).count()).toBe(0);
    await screenshot(page, 'ai-pause-3-processed.png');
    expect(problems).toEqual([]);
    await page.close();
  });
});

// The settings screen on the real binary, started as a new user's with no model configured: the
// AI is pointed at the scripted model server through the form and probed, a key the server
// refuses shows the refusal without the key, three refusals pause the tier until a probe
// succeeds, and what was saved is still in the form after the app stopped and started again.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launch, screenshot } from '../harness';
import { openApp, startApp, type AppRun } from './harness';

const PROBE = 'Diagnostic approval request';
const PROBE_ANSWER =
  '{"importance":"normal","score":0.4,"reason":"诊断邮件","action_items":[],' +
  '"memory_candidates":[],"reminder":null,"used_memory_ids":[],"focus_project_ids":[]}';
const WRONG_KEY = 'sk-e2e-wrong-key-0123456789';
const RIGHT_KEY = 'sk-e2e-right-key-9876543210';

function group(page: Page, title: string): Locator {
  return page
    .locator('.model-config-group')
    .filter({ has: page.locator(`.model-config-title:text-is("${title}")`) });
}

function input(scope: Locator, caption: string): Locator {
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

async function openSettings(browser: Browser, run: AppRun) {
  const opened = await openApp(browser, run);
  await opened.page.locator('section.onboarding-shell').waitFor();
  await opened.page.locator('.onboarding-actions button', { hasText: '配置 AI' }).click();
  await opened.page.locator('.main-head h1', { hasText: '系统设置' }).waitFor();
  return opened;
}

async function saveSettings(page: Page): Promise<void> {
  await page.locator('.main-head .btn-primary', { hasText: '保存修改' }).click();
  await page.locator('.app-toast', { hasText: '设置已保存' }).waitFor();
}

describe('the settings screen on the real binary', () => {
  let run: AppRun;
  let browser: Browser;

  beforeAll(async () => {
    run = await startApp({
      modelFromEnv: false,
      modelReplies: [
        // The first three probes are refused as a wrong key is, by a server that repeats the
        // Authorization header in its refusal; every later one is answered.
        {
          match: PROBE,
          times: 3,
          status: 401,
          body: '{"error":{"message":"Incorrect API key provided","code":"invalid_api_key"}} ',
          echo: 'authorization',
        },
        { match: PROBE, content: PROBE_ANSWER },
      ],
    });
    browser = await launch();
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('points the AI at the model server, probes it and keeps the settings over a restart', async () => {
    let { page, problems } = await openSettings(browser, run);
    const fast = group(page, '快速模型');
    expect(await fast.locator('.mono-value').innerText()).toBe('未配置');
    await screenshot(page, 'settings-1-new-user.png');

    // An endpoint that is no web address is refused with what is wrong.
    await input(fast, 'AI 服务商').selectOption('openai_compatible');
    await input(fast, '接口地址').fill('这不是网址');
    await input(fast, '模型').fill('gpt-4o-mini');
    await page.locator('.main-head .btn-primary', { hasText: '保存修改' }).click();
    await page
      .locator('.app-toast', {
        hasText:
          '快速模型接口地址「这不是网址」不是网址：请填写以 http:// 或 https:// 开头的完整地址',
      })
      .waitFor();
    await screenshot(page, 'settings-1b-endpoint-refused.png');

    // The fast tier on the scripted server, with a key it refuses.
    await input(fast, '接口地址').fill(run.modelUrl);
    await input(fast, '模型').fill('gpt-4o-mini');
    await input(fast, 'API 密钥').fill(WRONG_KEY);
    expect(await fast.locator('.status-field .mono-value').innerText()).toBe('保存后更新密钥');
    await page.locator('.switch-field', { hasText: '远程 AI' }).locator('.switch').click();
    // Scan, ask and writing preferences, the webhook mentions: saved with the rest.
    await input(cardOf(page, '扫描策略'), '轮询间隔（秒）').fill('120');
    await input(cardOf(page, '扫描策略'), '隐私级别').selectOption('S4');
    await input(cardOf(page, '助手询问'), 'Now 阈值（分钟）').fill('45');
    await input(cardOf(page, '写信偏好'), '偏好语言').selectOption('en');
    await input(cardOf(page, '写信偏好'), '自我介绍（AI 起草时引用）').fill('我是测试用户。');
    await input(cardOf(page, '本地 Webhook'), '@ 手机号').fill('13800138000，13900139000');
    // One task preference changed from its default.
    const extract = page.locator('.task-policy-grid .task-check input').nth(4);
    await extract.uncheck();
    await screenshot(page, 'settings-2-filled.png');
    await saveSettings(page);
    expect(await input(fast, 'API 密钥').inputValue()).toBe('');
    expect(await fast.locator('.status-field .mono-value').innerText()).not.toBe('未配置');

    // The server refuses the key: what to do, then its own words; the key it repeated does not
    // show.
    await page.locator('.ai-probe').click();
    const refusal = page.locator('.app-toast', { hasText: 'AI 链路不可用：' });
    await refusal.waitFor();
    expect(await refusal.locator('.error-sentence').innerText()).toBe(
      'AI 链路不可用：模型服务拒绝了 API 密钥（HTTP 401）：请到系统设置检查密钥是否正确。',
    );
    await refusal.getByRole('button', { name: '详情' }).click();
    expect(await refusal.locator('.error-detail').innerText()).toBe(
      'OpenAI-compatible API returned HTTP 401: ' +
        '{"error":{"message":"Incorrect API key provided","code":"invalid_api_key"}} Bearer ***',
    );
    await page.locator('.runtime-fast .tag', { hasText: '最近失败' }).waitFor();
    await screenshot(page, 'settings-3-probe-refused.png');
    expect(await page.content()).not.toContain(WRONG_KEY);

    // Two more refusals of the key in use: the tier is paused, the top bar says until when.
    const probe = page.locator('.ai-probe');
    for (let i = 0; i < 2; i++) {
      await probe.filter({ hasText: '检测 AI 是否可用' }).waitFor();
      await probe.click();
      await probe.filter({ hasText: '检测中…' }).waitFor({ state: 'detached' });
    }
    const paused = page.locator('.chip-ai-lock');
    await paused.waitFor();
    expect(await paused.innerText()).toMatch(/^⏸\s*AI 暂停 · (\d{2}-\d{2} )?\d{2}:\d{2} 恢复$/);
    await page.locator('.runtime-fast .tag', { hasText: '暂时停用' }).waitFor();
    await screenshot(page, 'settings-3b-ai-paused.png');

    // The probe still reaches the model while paused; its success ends the pause at once.
    await probe.click();
    await page.locator('.app-toast', { hasText: 'AI 链路可用：快速模型 · gpt-4o-mini' }).waitFor();
    await paused.waitFor({ state: 'detached' });
    await page.locator('.runtime-fast .tag', { hasText: '已就绪' }).waitFor();
    await screenshot(page, 'settings-3c-probe-ends-pause.png');

    // A new key, and the probe succeeds on the fast tier.
    await input(fast, 'API 密钥').fill(RIGHT_KEY);
    await saveSettings(page);
    await page.locator('.ai-probe').click();
    await page.locator('.app-toast', { hasText: 'AI 链路可用：快速模型 · gpt-4o-mini' }).waitFor();
    await page.locator('.runtime-fast .tag', { hasText: '已就绪' }).waitFor();
    await screenshot(page, 'settings-4-probe-ok.png');
    expect(await page.content()).not.toContain(RIGHT_KEY);
    expect(problems).toEqual([]);
    await page.close();

    // Stopped and started again: the form shows what was saved.
    await run.restart();
    ({ page, problems } = await openSettings(browser, run));
    const fastAgain = group(page, '快速模型');
    expect(await input(fastAgain, '接口地址').inputValue()).toBe(run.modelUrl);
    expect(await input(fastAgain, '模型').inputValue()).toBe('gpt-4o-mini');
    expect(await input(fastAgain, 'API 密钥').inputValue()).toBe('');
    const masked = await fastAgain.locator('.status-field .mono-value').innerText();
    expect(masked).not.toBe('未配置');
    expect(masked).not.toContain(RIGHT_KEY);
    expect(
      await page
        .locator('.switch-field', { hasText: '远程 AI' })
        .locator('.switch')
        .getAttribute('aria-checked'),
    ).toBe('true');
    expect(await input(cardOf(page, '扫描策略'), '轮询间隔（秒）').inputValue()).toBe('120');
    expect(await input(cardOf(page, '扫描策略'), '隐私级别').inputValue()).toBe('S4');
    expect(await input(cardOf(page, '助手询问'), 'Now 阈值（分钟）').inputValue()).toBe('45');
    expect(await input(cardOf(page, '写信偏好'), '偏好语言').inputValue()).toBe('en');
    expect(await input(cardOf(page, '写信偏好'), '自我介绍（AI 起草时引用）').inputValue()).toBe(
      '我是测试用户。',
    );
    expect(await input(cardOf(page, '本地 Webhook'), '@ 手机号').inputValue()).toBe(
      '13800138000, 13900139000',
    );
    expect(await page.locator('.task-policy-grid .task-check input').nth(4).isChecked()).toBe(
      false,
    );
    expect(await page.locator('.task-policy-grid select').nth(2).inputValue()).toBe('capable');
    // The cloud card: not signed in, so the switch is off and disabled.
    const cloud = page.locator('.settings-cloud-card');
    await cloud.locator('.tag', { hasText: '需要登录奥斯蒂凡云' }).waitFor();
    expect(await cloud.locator('.switch').getAttribute('aria-disabled')).toBe('true');
    await screenshot(page, 'settings-5-after-restart.png');
    await cloud.scrollIntoViewIfNeeded();
    await screenshot(page, 'settings-6-webhook-and-cloud.png');
    expect(problems).toEqual([]);
    await page.close();
  });
});

// A new user's first day on the real binary, by clicks and typing only: onboarding, the private
// Dovecot mailbox added through the accounts form, a rule for each decision, the AI pointed at the
// scripted model server in the settings form and probed before anything is saved, then saved and
// switched on. The next background pass takes every mail that awaits the AI, at the level its
// rules give it: mail no rule matched goes to the model with its headers only, allowed mail with
// its body, protected and ignored mail not at all; the model server's recorded requests show it.
// The rows, the inbox counter and the dashboard then agree. Each state is a screenshot.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { launch, screenshot } from '../harness';
import { openApp, startApp, type AppRun, type ModelRequest } from './harness';

const PROBE = 'Diagnostic approval request';
const KEY = 'sk-e2e-first-day-0123456789';

// The seeded INBOX of the Dovecot peer (testing/dovecot_peer_main.cpp): no rule matches these.
const SEEDED = [
  { subject: '周四下午三点的项目例会', body: '周四下午三点开会，请带上进度。' },
  { subject: '发票已开具，请查收 ✓', body: '您好，发票已开具，附件请查收。' },
  { subject: 'Résumé of the 合同 review', body: 'the contract review notes are below.' },
];

// Delivered after the rules were made, one for each rule.
const ALLOWED = {
  from: '法务 <counsel@legal.example.cn>',
  subject: '合同审阅 · 请周五前回复',
  body: 'BODYMARK-ALLOWED 合同第三条的违约金需要修改。',
};
const PROTECTED = {
  from: '人事 <hr@corp.example.cn>',
  subject: '薪资调整通知',
  body: 'BODYMARK-PROTECTED 你的月薪自下月起调整。',
};
const IGNORED = {
  from: '推广 <promo@shop.example.cn>',
  subject: '限时优惠 · 全场五折',
  body: 'BODYMARK-IGNORED 点击领取优惠券。',
};
const address = (from: string) => from.replace(/^.*<([^>]+)>$/, '$1');

// The first match wins: the probe, the decision extraction, then every classification.
function modelReplies(): unknown[] {
  const json = (value: unknown) => ({ content: JSON.stringify(value) });
  const classified = (reason: string) =>
    json({
      importance: 'normal',
      score: 0.4,
      reason,
      action_items: [],
      memory_candidates: [],
      reminder: null,
      used_memory_ids: [],
      focus_project_ids: [],
    });
  return [
    { match: PROBE, ...classified('诊断邮件') },
    { match: 'ExtractDecisionItem', ...json({ is_decision_request: false }) },
    { match: 'used_memory_ids', ...classified('一般信息') },
  ];
}

async function openScreen(page: Page, label: string, heading = label): Promise<void> {
  await page.locator('.nav-item', { hasText: label }).first().click();
  await page.locator('.main-head h1', { hasText: heading }).waitFor();
}

function field(scope: Locator, caption: string): Locator {
  return scope
    .locator('.field')
    .filter({ has: scope.page().locator(`span:text-is("${caption}")`) })
    .locator('input, select, textarea')
    .first();
}

function tierGroup(page: Page, title: string): Locator {
  return page
    .locator('.model-config-group')
    .filter({ has: page.locator(`.model-config-title:text-is("${title}")`) });
}

function cardOf(page: Page, heading: string): Locator {
  return page
    .locator('section.card')
    .filter({ has: page.locator(`.card-head h3:text-is("${heading}")`) });
}

function row(page: Page, subject: string): Locator {
  return page.locator('.decision-row', { hasText: subject });
}

async function toast(page: Page, text: string): Promise<Locator> {
  const found = page.locator('.app-toast', { hasText: text });
  await found.waitFor();
  return found;
}

async function addRule(page: Page, result: string, sender: string): Promise<void> {
  await page.locator('.main-head .btn-primary', { hasText: '新建规则' }).click();
  await page.getByRole('button', { name: '详细填写' }).click();
  const form = page.locator('.form-panel');
  await form.locator('select').nth(0).selectOption(result);
  await form.locator('select').nth(1).selectOption('联系人');
  await form.getByPlaceholder('邮箱、域名、关键词或项目名').fill(sender);
  await form.getByRole('button', { name: '保存' }).click();
  // The form closes when this save is done; the toast alone may still be the last rule's, and
  // the next rule's 新建规则 would then close the form this one still has open.
  await form.waitFor({ state: 'detached' });
  await toast(page, '规则已创建');
}

/** The requests that carry a text, the probe's left out. */
function carrying(requests: ModelRequest[], text: string): ModelRequest[] {
  return requests.filter((r) => !r.body.includes(PROBE) && r.body.includes(text));
}

describe("a new user's first day on the real binary", () => {
  let run: AppRun;
  let browser: Browser;

  beforeAll(async () => {
    run = await startApp({ modelFromEnv: false, modelReplies: modelReplies() });
    browser = await launch();
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('sets up the mailbox and the AI, and the next background pass triages every mail at its level', async () => {
    const { dovecot } = run;
    const { page, problems } = await openApp(browser, run);

    // Onboarding, then the accounts form, typed into.
    await page.locator('section.onboarding-shell').waitFor();
    await screenshot(page, 'first-day-1-onboarding.png');
    await page.locator('.onboarding-actions button', { hasText: '添加邮箱' }).click();
    await page.locator('.main-head h1', { hasText: '邮箱账户' }).waitFor();
    await page.locator('.main-head .btn-primary', { hasText: '添加邮箱' }).click();
    const form = page.locator('.account-form-card');
    await form.locator('h3', { hasText: '新增邮箱' }).waitFor();
    await field(form, '邮箱地址').fill(dovecot.user);
    await field(form, '发件人名称').fill('王小明');
    await field(form, 'IMAP 服务器').fill(dovecot.host);
    await field(form, '端口').fill(String(dovecot.port));
    await field(form, '凭据 / 密码').fill(dovecot.password);
    await form.locator('.account-form-actions .btn-primary', { hasText: '保存邮箱' }).click();
    await form.waitFor({ state: 'detached' });
    await toast(page, `${dovecot.user} 同步完成`);
    await screenshot(page, 'first-day-2-mailbox-synced.png');

    // The first scan found three senders with one mail each: nothing to suggest yet, and the
    // card says so instead of leading to an empty rules page.
    await openScreen(page, '雀窝哨兵');
    const firstScan = page.locator('.first-scan-card');
    await firstScan.locator('.first-scan-none', { hasText: '暂无规则建议' }).waitFor();
    await screenshot(page, 'first-day-3-first-scan-no-suggestions.png');

    // One rule for each decision the rules can give, then their mail.
    await openScreen(page, '规则雀窝');
    await addRule(page, 'allow', address(ALLOWED.from));
    await addRule(page, 'protect', address(PROTECTED.from));
    await addRule(page, 'block', address(IGNORED.from));
    for (const mail of [ALLOWED, PROTECTED, IGNORED]) await run.deliverMail(mail);
    await openScreen(page, '收件箱');
    await page.locator('.main-head .btn-ghost', { hasText: '同步全部' }).click();
    await row(page, PROTECTED.subject).waitFor();

    // Remote AI is off: the mail no rule decided waits for it, and the counter says how many.
    const waiting = [...SEEDED.map((m) => m.subject), ALLOWED.subject];
    for (const subject of waiting) {
      await row(page, subject).locator('.ai-flag', { hasText: '待 AI 处理' }).waitFor();
    }
    await row(page, PROTECTED.subject).locator('.ai-flag', { hasText: '规则已保护' }).waitFor();
    const batch = page.locator('.ai-batch-btn');
    expect(await batch.innerText()).toBe(`AI 处理未处理 (${waiting.length})`);
    await screenshot(page, 'first-day-4-inbox-waiting-for-ai.png');

    // The settings form: the fast tier moved to a remote provider carries no local value.
    await openScreen(page, '系统设置');
    const fast = tierGroup(page, '快速模型');
    await field(fast, 'AI 服务商').selectOption('openai_compatible');
    expect(await field(fast, '接口地址').inputValue()).not.toBe('local');
    expect(await field(fast, '模型').inputValue()).not.toMatch(/heuristic/);
    // The vision tier stays on the local engine and shows its own values, no remote model.
    const vision = tierGroup(page, '视觉模型');
    expect(await field(vision, 'AI 服务商').inputValue()).toBe('local_heuristic');
    expect(await field(vision, '接口地址').inputValue()).toBe('local');
    expect(await field(vision, '模型').inputValue()).not.toBe('gpt-4o-mini');
    await field(fast, '接口地址').fill(run.modelUrl);
    await field(fast, '模型').fill('gpt-4o-mini');
    await field(fast, 'API 密钥').fill(KEY);
    await fast.scrollIntoViewIfNeeded();
    await screenshot(page, 'first-day-5-settings-typed.png');
    // Later ticks come every 10 s; the one running now still sleeps its minute.
    await field(cardOf(page, '扫描策略'), '轮询间隔（秒）').fill('10');

    // Probed before saving: the typed values are tried, and they stay in the form.
    await page.locator('.ai-probe').click();
    await toast(
      page,
      'AI 链路可用：快速模型 · gpt-4o-mini（检测的是表单中尚未保存的设置，保存后生效；远程 AI 尚未开启）',
    );
    expect(await field(fast, '接口地址').inputValue()).toBe(run.modelUrl);
    expect(await field(fast, 'API 密钥').inputValue()).toBe(KEY);
    expect(await field(cardOf(page, '扫描策略'), '轮询间隔（秒）').inputValue()).toBe('10');
    await fast.scrollIntoViewIfNeeded();
    await screenshot(page, 'first-day-6-probed-before-saving.png');

    // Saved, then remote AI switched on and saved.
    await page.locator('.main-head .btn-primary', { hasText: '保存修改' }).click();
    await toast(page, '设置已保存');
    const remote = page.locator('.switch-field', { hasText: '远程 AI' });
    await remote.locator('.switch').click();
    // Until it is saved the switch says it waits for the save.
    await remote.locator('.tag', { hasText: '保存后开启' }).waitFor();
    await page.locator('.settings-unsaved', { hasText: '有未保存的修改' }).waitFor();
    await page.locator('.main-head .btn-primary', { hasText: '保存修改' }).click();
    await page
      .locator('.main-head .btn-primary', { hasText: '保存中' })
      .waitFor({ state: 'detached' });
    await toast(page, '设置已保存');
    await remote.locator('.tag', { hasText: '远程模型' }).waitFor();
    // The fast tier is on another endpoint now: nothing of the local engine's record is left.
    await page.locator('.runtime-fast .tag', { hasText: '已就绪' }).waitFor();
    await page.locator('.runtime-fast').scrollIntoViewIfNeeded();
    await screenshot(page, 'first-day-7-ai-on.png');

    // Nothing is clicked now: the next background pass takes every mail that waits.
    await openScreen(page, '收件箱');
    await batch.filter({ hasText: 'AI 处理未处理 (0)' }).waitFor({ timeout: 150_000 });
    for (const subject of waiting) {
      await row(page, subject).locator('.ai-flag', { hasText: 'AI · 远程' }).waitFor();
    }
    await row(page, PROTECTED.subject).locator('.ai-flag', { hasText: '规则已保护' }).waitFor();
    expect(await page.locator('.main-head .sub').innerText()).toContain('待 AI 处理 0 封');
    expect(await page.locator('.ai-flag', { hasText: '待 AI 处理' }).count()).toBe(0);
    // The sidebar counts the rows the list shows, the protected mail among them.
    const listed = await page.locator('.decision-row').count();
    expect(listed).toBe(waiting.length + 1);
    expect(
      await page.locator('.nav-item', { hasText: '收件箱' }).locator('.nav-badge').innerText(),
    ).toBe(String(listed));
    await screenshot(page, 'first-day-8-inbox-triaged.png');

    // What the model server received: each mail no rule matched, by its headers and never its
    // body; the allowed mail with its body; the protected and the ignored mail not at all.
    const requests = await run.modelRequests();
    expect(requests.filter((r) => r.unscripted).map((r) => r.body.slice(0, 200))).toEqual([]);
    for (const mail of SEEDED) {
      expect(carrying(requests, mail.subject).length, mail.subject).toBeGreaterThan(0);
      expect(carrying(requests, mail.body), mail.subject).toEqual([]);
    }
    expect(carrying(requests, ALLOWED.body).length).toBeGreaterThan(0);
    for (const mail of [PROTECTED, IGNORED]) {
      expect(carrying(requests, mail.subject), mail.subject).toEqual([]);
      expect(carrying(requests, mail.body), mail.subject).toEqual([]);
    }

    // The protected mail's drawer says its rules decided it and offers no AI run.
    await row(page, PROTECTED.subject).click();
    const decided = page.locator('.rule-decided');
    await decided.waitFor();
    expect(await decided.innerText()).toBe('这封邮件受你的规则保护，AI 不读取它，只按规则提醒。');
    expect(await page.locator('.rule-src').innerText()).toBe(
      `保护规则：联系人 ${address(PROTECTED.from)}`,
    );
    await screenshot(page, 'first-day-9-protected-mail-drawer.png');
    await page.locator('.detail-close').click();

    // The dashboard counts the same mail: of six scanned, the AI read four.
    await openScreen(page, '价值看板');
    const total = page.locator('.period-tile', { hasText: '总计' });
    await total.locator('.metric-value', { hasText: '2' }).waitFor();
    expect(await total.locator('.metric-sub').innerText()).toBe('AI 未触达 · 33.3% · 共扫描 6');
    await total.click();
    await screenshot(page, 'first-day-10-dashboard.png');
    expect(problems).toEqual([]);
    expect(await page.content()).not.toContain(KEY);
  }, 420_000);
});

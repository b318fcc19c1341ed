// The rules, notification channels, memory, audit log and dashboard screens on the real binary
// in its web shell, with the private Dovecot, the scripted model and the group-robot receiver:
// a rule written in plain language becomes a candidate, is approved, and decides the next mail
// from that sender; a JSON rule file is imported; the DingTalk channel's signed test delivery
// arrives and stops once the channel is off; a manual memory note is found and archived; the
// audit log and the dashboard are downloaded and read back.
//
// Two set-up steps belong to screens not built here and run through the store's action pattern
// on the page's own channel: connecting the mailbox (connectMailbox) and syncing it, and saving
// the robot's address and secret in the settings.

import { createHmac } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Download, Page } from 'playwright-core';
import { localDate, localTimestamp } from '../../src/ui/format';
import { launch, screenshot } from '../harness';
import { attach, connectMailbox, openApp, startApp, type AppRun } from './harness';
import { startWebhookReceiver, type WebhookReceiver } from './webhook';

const SENDER = 'bills@shop.example';
const UTTERANCE = `来自 ${SENDER} 的账单请坦德尔忽略`;
const ROBOT_SECRET = 'SECe2e0robot0secret0for0signing';

// The rule parser's answer, given whenever a model request names the sender.
const RULE_REPLY = {
  match: SENDER,
  content: JSON.stringify({
    predicate: { sender: SENDER, sender_domain: null, subject_contains: [], mailbox_id: null },
    result: 'block',
    action: 'skip',
    priority: 100,
    rationale: '账单邮件不需要坦德尔处理',
    parser_confidence: 0.92,
  }),
};

// Triage of the synced mail in the background gets a plain answer, so that the model tiers stay
// healthy for the rule parser.
const TRIAGE_REPLY = {
  content: JSON.stringify({
    importance: 'normal',
    score: 0.2,
    reason: '普通邮件',
    action_items: [],
    memory_candidates: [],
    reminder: null,
    used_memory_ids: [],
    focus_project_ids: [],
  }),
  times: 100,
};

interface E2e {
  __e2e: {
    stores: Record<string, any>;
    invoke: (cmd: string, args?: unknown) => Promise<any>;
  };
}

function snapshotOf<T>(page: Page, pick: (snap: any) => T): Promise<T> {
  return page.evaluate(`(${pick.toString()})(window.__e2e.stores.snapshot.snapshot)`) as Promise<T>;
}

async function toast(page: Page, text: string): Promise<void> {
  await page.locator('.app-toast', { hasText: text }).waitFor();
}

async function go(page: Page, label: string, title: string): Promise<void> {
  await page.locator('.nav-item', { hasText: label }).click();
  await page.locator('.main-head h1', { hasText: title }).waitFor();
}

/** Set-up of the inbox screen: one sync of the mailbox through the store's action pattern. */
async function sync(page: Page, mailboxId: string): Promise<void> {
  const outcome = await page.evaluate(async (id) => {
    const { stores, invoke } = (window as unknown as E2e).__e2e;
    const ok = await stores.setup.runAction({
      name: 'syncMailbox',
      run: () => invoke('cmd_sync_mailbox_account', { id }),
    });
    return { ok, error: stores.toast.error };
  }, mailboxId);
  expect(outcome).toEqual({ ok: true, error: null });
}

async function downloaded(download: Download): Promise<string> {
  const path = await download.path();
  return readFileSync(path, 'utf8');
}

describe('the record screens on the real binary', () => {
  let run: AppRun;
  let robot: WebhookReceiver;
  let browser: Browser;
  let page: Page;
  let problems: string[];
  let mailboxId: string;

  beforeAll(async () => {
    robot = await startWebhookReceiver(ROBOT_SECRET);
    run = await startApp({ modelReplies: [RULE_REPLY, TRIAGE_REPLY] });
    browser = await launch();
    ({ page, problems } = await openApp(browser, run));
    await attach(page);
    mailboxId = await connectMailbox(page, run);
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
    await robot?.stop();
  });

  it('turns a sentence into a candidate, approves it and lets the rule decide the next mail', async () => {
    await go(page, '规则雀窝', '规则雀窝');
    await page.getByRole('button', { name: '新建规则' }).click();
    await page.locator('.form-panel input.wide').fill(UTTERANCE);
    await screenshot(page, 'rules-1-sentence.png');
    await page.getByRole('button', { name: '生成建议' }).click();
    await toast(page, '规则候选已生成');

    const card = page.locator('.candidate-card');
    await card.waitFor();
    expect(await card.locator('.candidate-source').innerText()).toBe(`“${UTTERANCE}”`);
    expect(await card.locator('.count').innerText()).toBe('置信度 92%');
    expect(await card.locator('.tag').innerText()).toBe('候选');
    const fields = card.locator('.candidate-grid .field');
    expect(await fields.nth(0).locator('select').inputValue()).toBe('block');
    expect(await fields.nth(1).locator('select').inputValue()).toBe('skip');
    expect(await fields.nth(3).locator('input').inputValue()).toBe(SENDER);
    await screenshot(page, 'rules-2-candidate.png');

    await card.getByRole('button', { name: '批准并启用' }).click();
    await toast(page, '规则候选已批准');
    await card.waitFor({ state: 'detached' });
    const pill = page.locator('[data-group="block"] .rule-pill', { hasText: SENDER });
    await pill.waitFor();
    expect(await pill.locator('.hits').innerText()).toBe('0 次');
    expect(await pill.locator('.lbl').innerText()).toBe(`原话：${UTTERANCE}`);

    // The next mail from that sender, synced: the rule blocks it and counts the hit.
    await run.deliverMail({
      from: `账单中心 <${SENDER}>`,
      subject: '五月账单已出',
      body: '本月账单 42 元。',
    });
    await sync(page, mailboxId);
    const decided = await snapshotOf(page, (snap) =>
      snap.decisions
        .filter((d: { subject: string }) => d.subject === '五月账单已出')
        .map((d: { rule: string; from: string }) => ({ rule: d.rule, from: d.from })),
    );
    expect(decided).toEqual([{ rule: 'block', from: `账单中心 <${SENDER}>` }]);
    await pill.locator('.hits', { hasText: '1 次' }).waitFor();
    await screenshot(page, 'rules-3-approved.png');
    expect(problems).toEqual([]);
  });

  it('imports the valid rules of a JSON file chosen on the page', async () => {
    const file = JSON.stringify({
      rules: [
        { kind: '域名', value: 'promo.example', result: 'block', note: '促销邮件' },
        { pattern: 'boss@corp.example', result: 'allow' },
        { value: 'ignored.example', result: 'Block' },
      ],
    });
    const chooser = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: '导入规则' }).click();
    await (
      await chooser
    ).setFiles({
      name: 'rules.json',
      mimeType: 'application/json',
      buffer: Buffer.from(file, 'utf8'),
    });
    await toast(page, '已导入 2 条规则');
    await page.locator('[data-group="block"] .rule-pill', { hasText: 'promo.example' }).waitFor();
    await page
      .locator('[data-group="allow"] .rule-pill', { hasText: 'boss@corp.example' })
      .waitFor();
    expect(await page.locator('.rule-pill', { hasText: 'ignored.example' }).count()).toBe(0);

    // A file that is not JSON says so and imports nothing.
    const again = page.waitForEvent('filechooser');
    await page.getByRole('button', { name: '导入规则' }).click();
    await (
      await again
    ).setFiles({
      name: 'broken.json',
      mimeType: 'application/json',
      buffer: Buffer.from('{"rules": [', 'utf8'),
    });
    await page.locator('.app-toast').filter({ hasText: /JSON/ }).waitFor();
    await screenshot(page, 'rules-4-imported.png');
    expect(problems).toEqual([]);
  });

  it('sends a signed DingTalk test delivery, and nothing once the channel is off', async () => {
    // Set-up of the settings screen: the robot's address and secret, saved switched off.
    const saved = await page.evaluate(
      async ({ url, secret }) => {
        const { stores, invoke } = (window as unknown as E2e).__e2e;
        const s = stores.snapshot.snapshot.settings;
        const keep = [
          'email',
          'imapHost',
          'imapPort',
          'pollSeconds',
          'aiProvider',
          'aiBaseUrl',
          'aiModel',
          'aiCapableProvider',
          'aiCapableBaseUrl',
          'aiCapableModel',
          'aiFastProvider',
          'aiFastBaseUrl',
          'aiFastModel',
          'aiVisionProvider',
          'aiVisionBaseUrl',
          'aiVisionModel',
          'aiEnabled',
          'imageRecognitionEnabled',
          'cloudOn',
          'scanWindowDays',
          'privacyLevel',
          'bodyCachePolicy',
          'aiTaskOverrides',
          'webhookMentionMobiles',
          'languagePreference',
          'selfIntroduction',
          'autoGenerateOnReply',
          'bubbleForNudges',
          'nudgeLeadTimeNowThresholdMinutes',
          'nudgeLeadTimeTodayThresholdMinutes',
          'bubbleTtlSecondsNow',
          'bubbleTtlSecondsToday',
          'autoArchiveAnsweredAfterDays',
        ];
        const input: Record<string, unknown> = {};
        for (const k of keep) input[k] = s[k];
        Object.assign(input, {
          aiApiKey: null,
          aiCapableApiKey: null,
          aiFastApiKey: null,
          aiVisionApiKey: null,
          webhookKind: 'dingtalk',
          webhookUrl: url,
          webhookSecret: secret,
          webhookEnabled: false,
        });
        const ok = await stores.setup.runAction({
          name: 'saveSettings',
          run: () => invoke('cmd_update_settings', { input }),
        });
        return { ok, error: stores.toast.error };
      },
      { url: robot.url, secret: ROBOT_SECRET },
    );
    expect(saved).toEqual({ ok: true, error: null });

    await go(page, '通知通道', '通知通道');
    const row = page.locator('[data-channel="local-webhook"]');
    await row.waitFor();
    expect(await row.locator('.switch').getAttribute('aria-checked')).toBe('false');
    await row.locator('.switch').click();
    await toast(page, '通知通道已更新');
    await row.locator('.switch[aria-checked="true"]').waitFor();

    await page.getByRole('button', { name: '投递测试' }).click();
    await page.locator('.app-toast', { hasText: /^测试投递已发送到 \d+ 个通道$/ }).waitFor();
    const sent = await robot.requests();
    expect(sent.map((r) => [r.robot, r.verdict])).toEqual([['dingtalk', 'ok']]);
    // The signature, recomputed here from the secret, matches the one sent.
    const { timestamp, sign } = sent[0].query;
    expect(sign).toBe(
      createHmac('sha256', ROBOT_SECRET).update(`${timestamp}\n${ROBOT_SECRET}`).digest('base64'),
    );
    expect(JSON.parse(sent[0].body).msgtype).toBe('markdown');
    await page.locator('[data-card="history"] .notify-row').first().waitFor();
    await screenshot(page, 'notify-1-delivered.png');

    await row.locator('.switch').click();
    await toast(page, '通知通道已更新');
    await row.locator('.switch[aria-checked="false"]').waitFor();
    await page.getByRole('button', { name: '投递测试' }).click();
    await page.locator('.app-toast', { hasText: /^测试投递已发送到 \d+ 个通道$/ }).waitFor();
    expect(await robot.requests()).toHaveLength(1);
    // Scrolled the way a reader does, to the recent deliveries.
    await page.mouse.move(760, 500);
    await page.mouse.wheel(0, 2000);
    await screenshot(page, 'notify-2-switched-off.png');
    expect(problems).toEqual([]);
  });

  it('records a memory note by hand, finds it by the search and archives it from the detail view', async () => {
    await go(page, '记忆体', '记忆体');
    await page.getByRole('button', { name: '手动记录' }).click();
    const form = page.locator('.form-panel');
    await form.locator('input[placeholder="记录内容"]').fill('周五前确认 Q3 预算');
    await form.locator('input[placeholder="来源或说明"]').fill('李娜提醒');
    await form.locator('input[placeholder="时间（可选）"]').fill('周五');
    await form.getByRole('button', { name: '保存' }).click();
    await toast(page, '手动记忆已记录');
    await form.waitFor({ state: 'detached' });
    const todos = page.locator('[data-card="todos"]');
    await todos.locator('.todo', { hasText: '周五前确认 Q3 预算' }).waitFor();

    await page.getByRole('button', { name: '搜索记忆' }).click();
    await page.locator('input[placeholder="搜索联系人、项目、待办、承诺或风险"]').fill('  q3 ');
    expect(await todos.locator('.todo .t-text').allInnerTexts()).toEqual(['周五前确认 Q3 预算']);
    await screenshot(page, 'memory-1-found.png');
    await page.locator('input[placeholder="搜索联系人、项目、待办、承诺或风险"]').fill('没有这条');
    await todos.locator('.empty', { hasText: '暂无待办记忆' }).waitFor();
    await page.locator('.toolbar-panel').getByRole('button', { name: '清空' }).click();

    await todos.getByRole('button', { name: '更多' }).click();
    const dialog = page.locator('.memory-modal');
    await dialog.waitFor();
    expect(await dialog.locator('h2').innerText()).toBe('待办');
    const detailRow = dialog.locator('.memory-detail-row', { hasText: '周五前确认 Q3 预算' });
    expect(await detailRow.locator('.memory-detail-meta').innerText()).toBe('李娜提醒');
    await screenshot(page, 'memory-2-detail.png');
    await detailRow.getByRole('button', { name: '归档' }).click();
    await toast(page, '已归档该记忆');
    await detailRow.waitFor({ state: 'detached' });
    await dialog.locator('.empty', { hasText: '无匹配信息' }).waitFor();
    await screenshot(page, 'memory-3-archived.png');
    await dialog.getByRole('button', { name: '关闭' }).click();
    await dialog.waitFor({ state: 'detached' });
    expect(await todos.locator('.todo', { hasText: '周五前确认 Q3 预算' }).count()).toBe(0);
    expect(problems).toEqual([]);
  });

  it('exports the audit log as JSON Lines, one entry a line', async () => {
    await go(page, '审计日志', '审计日志');
    await page.locator('.timeline .tl-row').first().waitFor();
    const entries = await snapshotOf(page, (snap) => snap.audit);
    // The screen's day is the local one, as this process and the page keep the same zone.
    const today = localDate(new Date());
    const ofToday = entries.filter(
      (e: { createdAt: string }) => localDate(new Date(e.createdAt)) === today,
    );
    expect(await page.locator('.audit-head .count').innerText()).toBe(
      `${ofToday.length} / ${entries.length} 条`,
    );
    await screenshot(page, 'audit-1-today.png');

    const download = page.waitForEvent('download');
    await page.getByRole('button', { name: '导出 JSONL' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toMatch(
      /^tandrel-audit-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d[+-]\d{4}\.jsonl$/,
    );
    const text = await downloaded(file);
    await toast(page, `已导出 ${entries.length} 条审计日志`);
    expect(text.endsWith('\n')).toBe(true);
    const lines = text
      .slice(0, -1)
      .split('\n')
      .map((l) => JSON.parse(l));
    // Each entry as the snapshot has it, its time the local date and clock with the offset.
    expect(lines).toEqual(
      entries.map((e: { createdAt: string }) => ({
        ...e,
        time: localTimestamp(new Date(e.createdAt)),
      })),
    );
    expect(lines.map((l) => l.action)).toContain('新增手动记忆');
    expect(problems).toEqual([]);
  });

  it('downloads the dashboard figures of the period shown as CSV', async () => {
    await go(page, '价值看板', '价值看板');
    await page.locator('[data-band="privacy"] .metric-value').first().waitFor();
    await screenshot(page, 'dashboard-1-month.png');
    const scanned = await snapshotOf(
      page,
      (snap) => snap.dashboardOverview.periodMonth.privacy.scanned as number,
    );
    const download = page.waitForEvent('download');
    await page.getByRole('button', { name: '导出数据' }).click();
    const file = await download;
    expect(file.suggestedFilename()).toMatch(/^tandrel-dashboard-.{24}\.csv$/);
    await toast(page, '价值看板已导出');
    const bytes = readFileSync(await file.path());
    expect([...bytes.subarray(0, 3)]).toEqual([0xef, 0xbb, 0xbf]);
    const text = bytes.subarray(3).toString('utf8');
    const lines = text.split('\n').filter((l) => l !== '');
    expect(lines[0]).toBe('range,period,pillar,metric,dimension,id,label,value');
    const rows = lines.slice(1).map((l) => l.split(','));
    expect(rows.every((r) => r[0] === 'month')).toBe(true);
    expect(new Set(rows.map((r) => r[1]))).toEqual(new Set(['today', 'month', 'total']));
    // The month's scanned count, as the screen shows it.
    expect(
      rows.filter((r) => r[1] === 'month' && r[2] === 'privacy' && r[3] === 'scanned'),
    ).toEqual([['month', 'month', 'privacy', 'scanned', '', '', '', String(scanned)]]);
    // The privacy tiles show the file's figures, and their parts add up to the scan.
    const month = (pillar: string, metric: string) =>
      rows.find((r) => r[1] === 'month' && r[2] === pillar && r[3] === metric)?.[7] ?? 'missing';
    const subs = await page.locator('[data-band="privacy"] .metric-sub').allInnerTexts();
    expect(subs.slice(0, 2)).toEqual([
      `保护 ${month('privacy', 'protected')} · 拦截 ${month('privacy', 'blocked')}`,
      `共扫描 ${month('privacy', 'scanned')} · 等待 AI ${month('privacy', 'ai_waiting')}`,
    ]);
    const figure = (metric: string) => Number(month('privacy', metric));
    expect(figure('ai_untouched')).toBe(figure('protected') + figure('blocked'));
    expect(figure('scanned')).toBe(
      figure('ai_touched') + figure('ai_untouched') + figure('ai_waiting'),
    );
    // A change against an empty month is "—" on the screen; the file writes it 0 when nothing
    // came this month either, NaN for a rise from nothing.
    const change = await page.locator('.comparison-strip .metric-value').first().innerText();
    const ratio = month('comparison', 'scanned_delta_ratio');
    if (change === '—') expect(ratio).toBe(figure('scanned') === 0 ? '0' : 'NaN');
    else expect(ratio).not.toBe('NaN');
    // The fixed rows stand where they always do; what the file adds comes after all of them.
    expect(rows[0].slice(1, 4)).toEqual(['today', 'privacy', 'scanned']);
    expect(rows.slice(-9).map((r) => `${r[1]} ${r[2]} ${r[3]}`)).toEqual(
      ['today', 'month', 'total'].flatMap((p) => [
        `${p} period starts_at`,
        `${p} period ends_at`,
        `${p} privacy ai_waiting`,
      ]),
    );
    // The file says which local month it counts.
    expect(month('period', 'starts_at')).toMatch(/^\d{4}-\d\d-01T00:00:00[+-]\d\d:\d\d$/);
    expect(problems).toEqual([]);
  });
});

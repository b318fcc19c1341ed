// A working day on the real binary, in a window of 1280×800 and the Asia/Shanghai time zone of
// its user while the app itself runs in UTC: a mail with a deadline two days ahead becomes a
// decision card that names the day; the sentinel's workbench saves, parses and answers without
// opening a mail over itself; the inbox stays readable beside the drawer; a reply is drafted
// twice and sent, leaving no stale draft behind; a recipient that is no address is refused in the
// drawer and nothing goes out; an Enter that confirms an input method's choice submits nothing;
// the chat's confirmation cards name what they would change; the audit log and the delivery list
// read in local time; the sidebar's last entries are reachable at 1920×1080; and a mailbox saved
// with a wrong port is marked on its inbox card, also after a restart.

import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Locator, Page } from 'playwright-core';
import { SCREENSHOTS, launch, screenshot } from '../harness';
import {
  attach,
  bridgeCall,
  connectMailbox,
  connectSmtp,
  freePort,
  openTicketBridge,
  ticketOf,
  startApp,
  type AppRun,
} from './harness';

const ZONE = 'Asia/Shanghai';
const ZONE_OFFSET_MS = 8 * 3_600_000;
const SENDER = '张总 <zhang.zong@corp.example>';
const SUBJECT = '华信工作台二期报价确认';
const EVIDENCE = '请在后天凌晨两点前确认二期报价';
const FOCUS_TITLE = '华信工作台二期交付评审（含验收与回款）';
const INSTRUCTION = '张总两天内没回复报价就提醒我 QZI1';
const ASSIGNMENT_TITLE = '华信工作台二期报价跟进：等张总确认后安排签约';
const INTENT_FIRST = '接受报价 QZA1';
const INTENT_SECOND = '改为婉拒 QZB2';
const DRAFT_FIRST = '张总您好：\n二期报价我们接受，合同本周内寄出。';
const DRAFT_SECOND = '张总您好：\n二期报价这次先不推进了，感谢支持。';
const ASK_PREFERENCE = '把偏好语言改成英文 QZP1';
const RULE_SENDER = 'bills@shop.example';
const RULE_SENTENCE = `来自 ${RULE_SENDER} 的账单请坦德尔忽略`;
const WRONG_PORT_NAME = '端口填错的邮箱';

// "MM-DD" (or "YYYY-MM-DD" in another year) and "HH:MM:SS" of an instant in the user's zone.
function zoned(iso: string): { day: string; clock: string; year: number } {
  const local = new Date(Date.parse(iso) + ZONE_OFFSET_MS).toISOString();
  return { day: local.slice(5, 10), clock: local.slice(11, 19), year: Number(local.slice(0, 4)) };
}

// 02:00 in the user's zone, two calendar days from today there.
function deadlineInTwoDays(): string {
  const today = new Date(Date.now() + ZONE_OFFSET_MS);
  return new Date(
    Date.UTC(today.getUTCFullYear(), today.getUTCMonth(), today.getUTCDate() + 2, 2) -
      ZONE_OFFSET_MS,
  ).toISOString();
}

const DEADLINE = deadlineInTwoDays();

function modelReplies(): unknown[] {
  const json = (value: unknown) => ({ content: JSON.stringify(value) });
  const draft = (body: string) =>
    json({
      refused: false,
      subject: `Re: ${SUBJECT}`,
      body,
      recipients_to: [],
      recipients_cc: [],
      language: 'zh-CN',
    });
  const triage = (importance: string, score: number) =>
    json({
      importance,
      score,
      reason: importance === 'important' ? '客户要求按期确认报价' : '一般信息',
      action_items: [],
      memory_candidates: [],
      reminder: null,
      used_memory_ids: [],
      focus_project_ids: [],
    });
  // The first match wins: the requests of particular tasks before the ones that name the mail.
  return [
    {
      match: 'ExtractDecisionItem',
      ...json({
        is_decision_request: true,
        ask_text: '确认华信工作台二期报价',
        urgency: 'urgent',
        deadline: DEADLINE,
        deadline_source: 'mail_text',
        deadline_focus_id: null,
        evidence_excerpt: EVIDENCE,
      }),
    },
    {
      match: 'SynthesizeThreadLine',
      ...json({
        title: '华信二期报价',
        status_summary: '张总请我们在后天凌晨两点前确认二期报价',
        waiting_on: '自己',
        last_progress: null,
        next_step: '确认报价并回复张总',
        urgency: 'today',
      }),
    },
    {
      match: 'AssignmentCandidateDraft',
      ...json({
        title: ASSIGNMENT_TITLE,
        instruction: INSTRUCTION,
        trigger: { kind: 'at', value: DEADLINE },
        watch_scope: { kind: 'keyword_match', value: ['张总', '报价'] },
        success_condition: { kind: 'reply_received' },
        on_unmet_actions: [{ kind: 'notify_user', value: { urgency: 'today', message: null } }],
        priority: 'normal',
        linked_focus_id: null,
        linked_mailbox_id: null,
        rationale: '用户要求在张总未回复时提醒',
        source_utterance: INSTRUCTION,
        parser_confidence: 0.9,
      }),
    },
    // The drafting requests carry what was typed into the body.
    { match: INTENT_SECOND, ...draft(DRAFT_SECOND) },
    { match: INTENT_FIRST, ...draft(DRAFT_FIRST) },
    {
      match: ASK_PREFERENCE,
      tool_calls: [
        {
          id: 'call_preference_e2e',
          name: 'update_user_preference',
          arguments: JSON.stringify({ field: 'language_preference', value: 'en-US' }),
        },
      ],
    },
    {
      match: RULE_SENDER,
      ...json({
        predicate: {
          sender: RULE_SENDER,
          sender_domain: null,
          subject_contains: [],
          mailbox_id: null,
        },
        result: 'block',
        action: 'skip',
        priority: 100,
        rationale: '账单邮件不需要坦德尔处理',
        parser_confidence: 0.92,
      }),
    },
    { match: SUBJECT, ...triage('important', 0.93) },
    { match: 'used_memory_ids', ...triage('unknown', 0.1) },
  ];
}

function filesUnder(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    return statSync(p).isDirectory() ? filesUnder(p) : [p];
  });
}

describe('a working day on the real binary', () => {
  let run: AppRun;
  let browser: Browser;
  let page: Page;
  let problems: string[];
  let mailboxId: string;

  const call = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    const answer = await bridgeCall(page, cmd, args, 'reader');
    expect(answer.ok, JSON.stringify(answer.error)).toBe(true);
    return answer.result as T;
  };
  const room = <T>(pick: string): Promise<T> =>
    page.evaluate(`(window.__e2e.stores${pick})`) as Promise<T>;
  const toast = (text: string | RegExp) => page.locator('.app-toast', { hasText: text }).waitFor();
  const go = async (label: string, title: string) => {
    await page.locator('.nav-item', { hasText: label }).first().click();
    await page.locator('.main-head h1', { hasText: title }).waitFor();
  };
  const localData = () => page.locator('.runtime-bar .cell-local').innerText();
  // No mail is selected and no drawer stands over the screen.
  const expectNoDrawer = async () => {
    expect(await room<string | null>('.mail.selectedId')).toBeNull();
    expect(await page.locator('aside.detail').count()).toBe(0);
  };

  const dismissBubbles = async () => {
    const bubbles = page.locator('.bubble-corner .bubble');
    while ((await bubbles.count()) > 0) {
      const n = await bubbles.count();
      await bubbles.first().getByRole('button', { name: '忽略' }).click();
      await page.waitForFunction(
        (before) => document.querySelectorAll('.bubble-corner .bubble').length < before,
        n,
      );
    }
  };

  // The page as a user in Shanghai sees it: the browser's zone is the user's, not the app's.
  async function openPage(viewport = { width: 1280, height: 800 }): Promise<void> {
    page = await browser.newPage({ viewport, timezoneId: ZONE, locale: 'zh-CN' });
    problems = [];
    page.on('pageerror', (err) => problems.push(String(err)));
    page.on('console', (msg) => {
      if (msg.text().includes('Content Security Policy')) problems.push(msg.text());
    });
    page.setDefaultTimeout(60_000);
    await page.goto(await run.address());
    await attach(page);
    await openTicketBridge(page, ticketOf(await run.address()), 'reader');
  }

  // An Enter pressed while an input method composes `text`, which it then commits: the key
  // arrives as it does from a real input method, with keyCode 229 during the composition.
  async function imeEnter(target: Locator, text: string): Promise<void> {
    await target.focus();
    await page.evaluate(() => {
      const w = window as unknown as { imeKeys: unknown[] };
      w.imeKeys = [];
      document.addEventListener(
        'keydown',
        (e) => w.imeKeys.push({ key: e.key, keyCode: e.keyCode, composing: e.isComposing }),
        { capture: true },
      );
    });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Input.imeSetComposition', {
      text,
      selectionStart: text.length,
      selectionEnd: text.length,
    });
    await cdp.send('Input.dispatchKeyEvent', {
      type: 'keyDown',
      key: 'Enter',
      code: 'Enter',
      text: '\r',
      windowsVirtualKeyCode: 229,
      nativeVirtualKeyCode: 229,
    });
    await cdp.send('Input.insertText', { text });
    await cdp.send('Input.dispatchKeyEvent', {
      type: 'keyUp',
      key: 'Enter',
      code: 'Enter',
      windowsVirtualKeyCode: 13,
      nativeVirtualKeyCode: 13,
    });
    await cdp.detach();
    const keys = await page.evaluate(() => (window as unknown as { imeKeys: unknown[] }).imeKeys);
    expect(keys).toContainEqual({ key: 'Enter', keyCode: 229, composing: true });
  }

  beforeAll(async () => {
    run = await startApp({ smtp: true, smtpLoginAsMailbox: true, modelReplies: modelReplies() });
    browser = await launch();
    await openPage();
    mailboxId = await connectMailbox(page, run);
    await call('cmd_add_rule', {
      draft: { kind: 'domain', value: 'corp.example', result: 'allow', note: null },
    });
  }, 240_000);

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('shows the decision card with the day of its deadline, and opens no mail by itself', async () => {
    await run.deliverMail({
      from: SENDER,
      subject: SUBJECT,
      body: `你好，\n\n${EVIDENCE}，逾期价格需要重新核算。\n\n张`,
      messageId: '<huaxin-phase2@corp.example>',
    });
    await go('雀窝哨兵', '雀窝哨兵');
    await page.getByRole('button', { name: '立即扫描' }).click();
    await toast(/^同步完成：新增 1 封/);
    const card = page.locator('.decision-mini-card', { hasText: '确认华信工作台二期报价' }).first();
    await card.waitFor();
    const due = zoned(DEADLINE);
    const thisYear = zoned(new Date().toISOString()).year;
    const day = due.year === thisYear ? due.day : `${due.year}-${due.day}`;
    const deadlineLine = card.locator('.thread-meta', { hasText: '截止' });
    expect(await deadlineLine.innerText()).toBe(`截止：${day} 02:00`);
    // The important mail also comes up as bubbles in the corner; they are set aside.
    await dismissBubbles();
    await expectNoDrawer();
    await page.locator('.app-toast').waitFor({ state: 'detached' });
    await card.scrollIntoViewIfNeeded();
    await screenshot(page, 'workday-1-deadline-card.png');
  });

  it('saves a focus, parses and answers from the workbench without a drawer over it', async () => {
    const aside = page.locator('aside.stack-col');
    await aside.waitFor();

    await page.getByPlaceholder('新焦点').fill(FOCUS_TITLE);
    await page.getByPlaceholder('关键词').fill('华信，二期');
    const save = page.getByRole('button', { name: '保存', exact: true });
    await save.click();
    await toast('焦点已保存');
    await expectNoDrawer();
    // The form is emptied by the save: a second click has nothing to store again.
    expect(await page.getByPlaceholder('新焦点').inputValue()).toBe('');
    expect(await save.isDisabled()).toBe(true);
    const focus = await call<Array<{ title: string }>>('cmd_list_focus_projects');
    expect(focus.map((f) => f.title)).toEqual([FOCUS_TITLE]);

    // An Enter that only confirms the input method's choice parses nothing.
    const sentence = page.getByPlaceholder('自然语言嘱托');
    await sentence.fill(INSTRUCTION.slice(0, -2));
    await imeEnter(sentence, INSTRUCTION.slice(-2));
    await page.waitForTimeout(1000);
    expect(await sentence.inputValue()).toBe(INSTRUCTION);
    expect(await call<unknown[]>('cmd_list_assignment_candidates')).toEqual([]);
    await sentence.press('Enter');
    await toast('嘱托候选已解析');
    await expectNoDrawer();
    const candidate = page.locator('.candidate-row', { hasText: '华信工作台二期报价跟进' });
    await candidate.waitFor();
    // Wrapped in the narrow aside, the whole title and status line can be read.
    expect(await candidate.locator('.agentic-text strong').innerText()).toBe(ASSIGNMENT_TITLE);
    await candidate.getByRole('button', { name: '创建' }).click();
    await toast('嘱托已创建');
    await expectNoDrawer();
    const row = page.locator('.assignment-row', { hasText: '华信工作台二期报价跟进' });
    await row.waitFor();
    const line = row.locator('.agentic-text span');
    // The line says when it checks, on the user's day and weekday.
    const due = zoned(DEADLINE);
    const weekday = '日一二三四五六'[new Date(Date.parse(DEADLINE) + ZONE_OFFSET_MS).getUTCDay()];
    expect(await line.innerText()).toMatch(
      new RegExp(`^跟踪中 · ${due.day} 周${weekday} 02:00 检查 · 未满足时提醒`),
    );
    const fits = (l: Locator) =>
      l.evaluate((el) => el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight);
    expect(await fits(line)).toBe(true);
    expect(await fits(row.locator('.agentic-text strong'))).toBe(true);

    // A hand-made candidate brings its approval ask, answered from its card.
    await page.getByPlaceholder('新嘱托').fill('盯华信回款');
    await page.getByRole('button', { name: '提交候选' }).click();
    await toast('嘱托候选已提交');
    await expectNoDrawer();
    const ask = page.locator('.agentic-ask-item', { hasText: '创建嘱托「盯华信回款」？' });
    await ask.getByRole('button', { name: '创建' }).click();
    await toast('已回应助手的询问');
    await expectNoDrawer();
    await page.locator('.focus-chip', { hasText: FOCUS_TITLE }).waitFor();
    await page.evaluate(() => document.querySelector('.main-body')?.scrollTo(0, 0));
    await screenshot(page, 'workday-2-workbench.png');
    // The whole aside, in a window tall enough to hold it.
    await page.setViewportSize({ width: 1280, height: 1900 });
    await aside.screenshot({ path: join(SCREENSHOTS, 'workday-3-aside.png') });
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it('keeps the inbox readable beside the drawer the user opened', async () => {
    await go('收件箱', '收件箱');
    const row = page.locator('.decision-row', { hasText: SUBJECT });
    await row.waitFor();
    await expectNoDrawer();
    await screenshot(page, 'workday-4-inbox.png');
    await row.click();
    await page.locator('aside.detail .detail-subject', { hasText: SUBJECT }).waitFor();
    // The whole subject, or most of it, beside the open drawer.
    const subject = row.locator('.subject');
    await screenshot(page, 'workday-5-inbox-drawer.png');
    expect(await subject.evaluate((el) => el.clientWidth)).toBeGreaterThan(180);
    expect(await row.locator('.notify-list').isVisible()).toBe(false);
  });

  it('drafts a reply twice, refuses a recipient that is no address and sends the last draft', async () => {
    const updated = await connectSmtp(page, run, mailboxId);
    expect(updated).toBe(true);
    const { smtp } = run;

    await page.locator('aside.detail').getByRole('button', { name: '写回复' }).click();
    const compose = page.locator('.compose');
    await compose.locator('h3', { hasText: '撰写回复' }).waitFor();
    const body = compose.locator('textarea.body-input');
    const redraft = compose.getByRole('button', { name: '基于当前正文重新起草' });
    const bodyIs = (text: string) =>
      page.waitForFunction(
        (t) =>
          (document.querySelector('.compose textarea.body-input') as HTMLTextAreaElement | null)
            ?.value === t,
        text,
      );
    await body.fill(INTENT_FIRST);
    await redraft.click();
    await bodyIs(DRAFT_FIRST);
    await body.fill(INTENT_SECOND);
    await redraft.click();
    await bodyIs(DRAFT_SECOND);
    const outgoing = () =>
      call<Array<{ status: string }>>('cmd_list_outgoing_messages', { filter: null }).then((l) =>
        l.map((m) => m.status),
      );
    // Each drafting stored a draft of its own.
    expect(await outgoing()).toEqual(['draft', 'draft']);

    // One entry that is no address: refused in the drawer, nothing reaches the SMTP peer.
    const to = compose.getByPlaceholder('多个地址用逗号或换行分隔');
    await to.fill('王磊 <wang@example.cn>, 不是地址');
    await compose.getByRole('button', { name: '发送' }).click();
    const banner = compose.locator('.error-banner');
    await banner.waitFor();
    // The service's own sentence, without the kind of error in front of it.
    expect(await banner.innerText()).toBe('收件人「不是地址」不是有效的邮件地址');
    expect(filesUnder(smtp!.dir).filter((f) => f.endsWith('.eml'))).toEqual([]);
    // A refused form is no trouble with the local data.
    expect(await localData()).toBe('本地数据 正常');
    await screenshot(page, 'workday-6-bad-recipient.png');

    await to.fill('王磊 <wang@example.cn>');
    await compose.getByRole('button', { name: '发送' }).click();
    await toast('邮件已发送');
    await compose.waitFor({ state: 'detached' });
    const sent = filesUnder(smtp!.dir).filter((f) => f.endsWith('.eml'));
    expect(sent).toHaveLength(1);

    // The earlier AI draft the second drafting replaced is gone with the send.
    await go('草稿箱', '草稿箱');
    await page.locator('.draft-empty', { hasText: '暂无草稿' }).waitFor();
    expect(await outgoing()).toEqual(['sent']);
    expect(
      (await room<Array<{ status: string }>>('.snapshot.snapshot.outgoingMessages')).map(
        (m) => m.status,
      ),
    ).toEqual(['sent']);
    await screenshot(page, 'workday-7-drafts-after-send.png');
  });

  it('submits nothing on an input method Enter in the rules sentence box', async () => {
    await go('规则雀窝', '规则雀窝');
    await page.getByRole('button', { name: '新建规则' }).click();
    const box = page.locator('.form-panel input.wide');
    await box.fill(RULE_SENTENCE.slice(0, -2));
    await imeEnter(box, RULE_SENTENCE.slice(-2));
    await page.waitForTimeout(1000);
    expect(await box.inputValue()).toBe(RULE_SENTENCE);
    expect(await page.locator('.candidate-card').count()).toBe(0);
    await screenshot(page, 'workday-8-rules-ime.png');
    await box.press('Enter');
    await toast('规则候选已生成');
    await page.locator('.candidate-card').waitFor();
  });

  it('names the preference and the ask its confirmation cards would change', async () => {
    await go('雀语', '雀语');
    const input = page.locator('.tandchat-input');
    const cards = page.locator('.tandchat-turn.role-confirmation');

    await input.fill(ASK_PREFERENCE);
    await input.press('Enter');
    const preference = cards.last();
    await preference.locator('.tandchat-confirm-actions').waitFor();
    await page.locator('.tandchat-thinking').waitFor({ state: 'detached' });
    expect(await preference.locator('.tandchat-turn-text').innerText()).toBe(
      '确认把「偏好语言」改为「en-US」？',
    );
    expect(await preference.locator('.tandchat-confirm-actions button').allInnerTexts()).toEqual([
      '确认执行',
      '不执行',
    ]);
    await screenshot(page, 'workday-9-confirm-preference.png');
    await preference.getByRole('button', { name: '不执行' }).click();
    await page
      .locator('.tandchat-turn.role-assistant', { hasText: '好，已取消这次操作。' })
      .waitFor();

    // An ask by its question, not by its id.
    const asks =
      await call<Array<{ id: string; question: string; status: string }>>('cmd_list_agent_asks');
    const pending = asks.find((a) => a.status === 'pending');
    expect(pending).toBeDefined();
    await page.locator('.tandchat-thinking').waitFor({ state: 'detached' });
    await input.fill(`/dismiss-ask ${pending!.id}`);
    // Enter submits through the form, whose button waits for the last exchange to end.
    await page.locator('.tandchat-send:not([disabled])').waitFor();
    await input.press('Enter');
    await page.locator('.tandchat-turn.role-user', { hasText: '/dismiss-ask' }).waitFor();
    await page.waitForFunction(
      () => document.querySelectorAll('.tandchat-turn.role-confirmation').length >= 2,
    );
    const dismiss = cards.last();
    await dismiss.locator('.tandchat-confirm-actions').waitFor();
    await page.locator('.tandchat-thinking').waitFor({ state: 'detached' });
    expect(await dismiss.locator('.tandchat-turn-text').innerText()).toBe(
      `确认关闭询问「${pending!.question.replace(/[？?]+$/, '')}」？`,
    );
    await screenshot(page, 'workday-10-confirm-ask.png');
    await dismiss.getByRole('button', { name: '不执行' }).click();
    await page.waitForFunction(
      () => document.querySelectorAll('.tandchat-confirm-actions').length === 0,
    );
    const again = await call<Array<{ id: string; status: string }>>('cmd_list_agent_asks');
    expect(again.find((a) => a.id === pending!.id)?.status).toBe('pending');
  });

  it('shows the audit log and the delivery list in the user’s time', async () => {
    await go('审计日志', '审计日志');
    const rows = page.locator('.tl-row');
    await rows.first().waitFor();
    const audit = await room<Array<{ id: string; createdAt: string; time: string }>>(
      '.snapshot.snapshot.audit',
    );
    const byId = new Map(audit.map((e) => [e.id, e]));
    const shown = await rows.evaluateAll((els) =>
      els.map((el) => [el.getAttribute('data-audit'), el.querySelector('.t')?.textContent]),
    );
    expect(shown.length).toBeGreaterThan(3);
    for (const [id, clock] of shown) {
      expect(clock).toBe(zoned(byId.get(id!)!.createdAt).clock);
    }
    // The dot on each row stands clear of its time.
    const clear = await rows.first().evaluate((el) => {
      const dot = getComputedStyle(el, '::before');
      const t = el.querySelector('.t')!.getBoundingClientRect();
      const left = el.getBoundingClientRect().left + parseFloat(dot.left);
      return t.left - (left + parseFloat(dot.width));
    });
    expect(clear).toBeGreaterThanOrEqual(8);
    await screenshot(page, 'workday-11-audit.png');

    await go('通知通道', '通知通道');
    await page.getByRole('button', { name: '投递测试' }).click();
    const delivery = page.locator('.notify-row').first();
    await delivery.waitFor();
    // The test delivery lands while the list already shows earlier ones: the first row (its id
    // and its time, read together) and the history are read again until the row's delivery is
    // in the history.
    let first: { id: string; at: string; time: string } | undefined;
    let shownTime = '';
    await expect
      .poll(async () => {
        const [shownId, time] = await delivery.evaluate((el) => [
          el.getAttribute('data-delivery'),
          (el.querySelector('.time') as HTMLElement | null)?.innerText ?? '',
        ]);
        const history = await room<Array<{ id: string; at: string; time: string }>>(
          '.snapshot.snapshot.notifyHistory',
        );
        first = history.find((h) => h.id === shownId);
        shownTime = time ?? '';
        return first !== undefined;
      })
      .toBe(true);
    const at = zoned(first!.at);
    expect(shownTime).toBe(`${at.day} ${at.clock.slice(0, 5)}`);
    await dismissBubbles();
    await page.locator('[data-card="history"]').scrollIntoViewIfNeeded();
    await screenshot(page, 'workday-12-deliveries.png');
  });

  it('reaches the sidebar’s last entries at 1920×1080 with the cloud card after them', async () => {
    await page.setViewportSize({ width: 1920, height: 1080 });
    for (const label of ['系统设置', '联系我们']) {
      const entry = page.locator('.nav-item', { hasText: label });
      await entry.scrollIntoViewIfNeeded();
      const uncovered = await entry.evaluate((el) => {
        const r = el.getBoundingClientRect();
        const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        return !!hit && el.contains(hit) && r.bottom <= window.innerHeight;
      });
      expect(uncovered, label).toBe(true);
    }
    const card = await page.locator('.upsell').boundingBox();
    const last = await page.locator('.nav-item', { hasText: '联系我们' }).boundingBox();
    expect(card!.y).toBeGreaterThanOrEqual(last!.y + last!.height);
    await page.evaluate(() => document.querySelector('.nav-scroll')?.scrollTo(0, 0));
    await screenshot(page, 'workday-13-sidebar-1920.png');
    await page.setViewportSize({ width: 1280, height: 800 });
  });

  it('marks a mailbox saved with a wrong port on its inbox card, also after a restart', async () => {
    await go('邮箱账户', '邮箱账户');
    await page.locator('.main-head .btn-primary', { hasText: '添加邮箱' }).click();
    const form = page.locator('.account-form-card');
    const field = (caption: string) =>
      form
        .locator('.field')
        .filter({ has: page.locator(`span:text-is("${caption}")`) })
        .locator('input, select')
        .first();
    await field('邮箱地址').fill('wrong-port@example.test');
    await field('发件人名称').fill(WRONG_PORT_NAME);
    await field('IMAP 服务器').fill('127.0.0.1');
    await field('端口').fill(String(await freePort()));
    await field('凭据 / 密码').fill('not-used');
    await form.locator('.account-form-actions .btn-primary', { hasText: '保存邮箱' }).click();
    await form.waitFor({ state: 'detached' });
    await page.locator('.mailbox-card .mailbox-sync-error').first().waitFor();

    const inboxCard = () =>
      page.locator('.inbox-mailbox-card', {
        has: page.locator('.mailbox-card-name', { hasText: WRONG_PORT_NAME }),
      });
    await go('收件箱', '收件箱');
    const trouble = inboxCard().locator('.mailbox-card-trouble');
    await trouble.waitFor();
    const reason = await trouble.innerText();
    expect(reason.startsWith('同步失败：')).toBe(true);
    expect(await inboxCard().getAttribute('class')).toContain('failing');
    // The working mailbox beside it carries no mark.
    const ours = page.locator(`.inbox-mailbox-card[data-mailbox-id="${mailboxId}"]`);
    expect(await ours.locator('.mailbox-card-trouble').count()).toBe(0);
    await screenshot(page, 'workday-14-inbox-wrong-port.png');
    expect(problems).toEqual([]);
    await page.close();

    // A fresh page on the restarted app has seen no sync of its own: the app's note says why.
    await run.restart();
    await openPage();
    await go('收件箱', '收件箱');
    await inboxCard().locator('.mailbox-card-trouble').waitFor();
    expect(await inboxCard().locator('.mailbox-card-trouble').innerText()).toMatch(/^同步失败：/);
    await screenshot(page, 'workday-15-inbox-wrong-port-restarted.png');
    expect(problems).toEqual([]);
  });
});

// The sentinel on the real binary in its web shell: mail synced from the private Dovecot and
// triaged by the scripted model becomes a decision card and a thread card; a standing
// instruction typed as one sentence is parsed by the model, confirmed and saved; an agent ask
// is answered from its card; focus projects are made from the quick form. Every step is done
// by clicking and typing in Chromium, and what it stored is read back through the commands.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { SCREENSHOTS, launch, screenshot } from '../harness';
import {
  assertIpcSends,
  attach,
  bridgeCall,
  connectMailbox,
  openApp,
  openTicketBridge,
  ticketOf,
  startApp,
  type AppRun,
} from './harness';

const EVIDENCE = '请在周五前把季度报告发给我';
const REPORT_SUBJECT = '季度报告提交';
const SENTENCE = '张总周五前没回复就提醒我';

const inDays = (days: number) => new Date(Date.now() + days * 86_400_000).toISOString();

// What the app's prompts ask for, answered by what they are about. The first match wins, so
// the more particular requests come first.
function modelReplies(): unknown[] {
  const json = (value: unknown) => ({ content: JSON.stringify(value) });
  return [
    {
      match: 'ExtractDecisionItem',
      ...json({
        is_decision_request: true,
        ask_text: '周五前提交季度报告',
        urgency: 'normal',
        deadline: null,
        deadline_source: null,
        deadline_focus_id: null,
        evidence_excerpt: EVIDENCE,
      }),
    },
    {
      match: 'SynthesizeThreadLine',
      ...json({
        title: '季度报告',
        status_summary: '张总要求周五前提交季度报告，还没有发出',
        waiting_on: '自己',
        last_progress: null,
        next_step: '周五前把报告发给张总',
        urgency: 'watch',
      }),
    },
    {
      match: 'AssignmentCandidateDraft',
      ...json({
        title: '张总周五前回复',
        instruction: SENTENCE,
        trigger: { kind: 'before', value: { deadline: inDays(3), lead_time_seconds: 86400 } },
        watch_scope: { kind: 'keyword_match', value: ['张总'] },
        success_condition: { kind: 'reply_received' },
        on_unmet_actions: [{ kind: 'notify_user', value: { urgency: 'today', message: null } }],
        priority: 'normal',
        linked_focus_id: null,
        linked_mailbox_id: null,
        rationale: '用户要求在张总未回复时提醒',
        source_utterance: SENTENCE,
        parser_confidence: 0.86,
      }),
    },
    // The classifier: the report mails are important, every other mail is left undecided.
    {
      match: REPORT_SUBJECT,
      ...json({
        importance: 'important',
        score: 0.92,
        reason: '张总要求按期提交报告',
        action_items: [],
        memory_candidates: [],
        reminder: null,
        used_memory_ids: [],
        focus_project_ids: [],
      }),
    },
    {
      match: 'used_memory_ids',
      ...json({
        importance: 'unknown',
        score: 0.1,
        reason: '一般信息',
        action_items: [],
        memory_candidates: [],
        reminder: null,
        used_memory_ids: [],
        focus_project_ids: [],
      }),
    },
  ];
}

interface AskRecord {
  id: string;
  question: string;
  status: string;
  answeredAt: string | null;
}

describe('the sentinel on the real binary', () => {
  let run: AppRun;
  let browser: Browser;
  let page: Page;
  let problems: string[];

  const call = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    const answer = await bridgeCall(page, cmd, args, 'reader');
    expect(answer.ok, JSON.stringify(answer.error)).toBe(true);
    return answer.result as T;
  };

  // The detail drawer opens beside the sentinel whenever a mail is selected, and the aside
  // with the workbench shows only while it is closed.
  const closeDrawer = async () => {
    const close = page.locator('.detail-close');
    if (await close.count()) await close.first().click();
    else
      await page.evaluate(() =>
        (
          window as unknown as { __e2e: { stores: { mail: { setSelected(id: null): void } } } }
        ).__e2e.stores.mail.setSelected(null),
      );
    await page.locator('aside.stack-col').waitFor();
  };

  // The whole screen from its top, the aside's forms and lists included.
  const shot = async (name: string) => {
    await page.evaluate(() => document.querySelector('.main-body')?.scrollTo(0, 0));
    await screenshot(page, name);
  };

  // The aside alone, all of it, for the states of its forms and lists.
  const shotAside = (name: string) =>
    page.locator('aside.stack-col').screenshot({ path: `${SCREENSHOTS}/${name}` });

  const toast = (text: string | RegExp) => page.locator('.app-toast', { hasText: text }).waitFor();

  beforeAll(async () => {
    assertIpcSends('cmd_answer_agent_ask', ['id', 'optionKey', 'note', 'answeredVia']);
    assertIpcSends('cmd_parse_assignment_candidate', ['utterance']);
    assertIpcSends('cmd_save_focus_project', ['input']);
    run = await startApp({ modelReplies: modelReplies() });
    browser = await launch();
    ({ page, problems } = await openApp(browser, run, { width: 1320, height: 1700 }));
    await attach(page);
    await openTicketBridge(page, ticketOf(await run.address()), 'reader');
    await connectMailbox(page, run);
  }, 240_000);

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('turns a mail asking for a report by Friday into a decision card and a thread card', async () => {
    // Mail from the sender's domain goes to the AI, as the rules screen would set it up.
    await call('cmd_add_rule', {
      draft: { kind: 'domain', value: 'corp.example', result: 'allow', note: null },
    });
    for (const [i, subject] of [REPORT_SUBJECT, `回复：${REPORT_SUBJECT}`].entries()) {
      await run.deliverMail({
        from: '张总 <zhang.zong@corp.example>',
        subject,
        body: `你好，\n\n${EVIDENCE}，数据按上季度的模板整理。${i ? '\n\n再提醒一次。' : ''}\n\n张`,
        date: new Date(Date.now() - (2 - i) * 3_600_000),
      });
    }
    await page.locator('.nav-item', { hasText: '雀窝哨兵' }).click();
    await page.getByRole('button', { name: '立即扫描' }).click();
    await toast(/^同步完成：新增 2 封/);
    const decision = page.locator('.decision-mini-card', { hasText: '周五前提交季度报告' }).first();
    await decision.waitFor();
    expect(await decision.locator('.thread-summary').innerText()).toBe(EVIDENCE);
    expect(await decision.innerText()).toMatch(
      new RegExp(`来源：(回复：)?${REPORT_SUBJECT} · 张总 <zhang.zong@corp.example>`),
    );
    const thread = page.locator('.thread-card:not(.decision-mini-card)', { hasText: '季度报告' });
    await thread.first().waitFor();
    expect(await thread.first().innerText()).toContain('下一步：周五前把报告发给张总');
    expect(await page.locator('.sentinel-focus-main strong').innerText()).toMatch(
      /^AI 正在跟踪 1 条主线 · \d+ 组暂无主线 · [12] 项待处理事项$/,
    );
    await shot('sentinel-shell-triaged.png');
    // The important mail also came up as bubbles in the corner; the user sets them aside.
    const bubbles = page.locator('.bubble-corner .bubble');
    while ((await bubbles.count()) > 0) {
      const n = await bubbles.count();
      await bubbles.first().getByRole('button', { name: '忽略' }).click();
      await page.waitForFunction(
        (before) => document.querySelectorAll('.bubble-corner .bubble').length < before,
        n,
      );
    }

    // Acting on the card: it leaves the pending list and shows in the history.
    const pendingBefore = (await call<Array<{ id: string }>>('cmd_list_decision_items')).length;
    await decision.getByRole('button', { name: '已处理' }).click();
    await toast('已标记为已处理');
    expect((await call<Array<{ id: string }>>('cmd_list_decision_items')).length).toBe(
      pendingBefore - 1,
    );
    const history = await call<{ items: Array<{ askText: string; status: string }> }>(
      'cmd_list_decision_items_history',
      { query: { statuses: ['resolved'], search: '', offset: 0, limit: 30 } },
    );
    expect(history.items.map((i) => [i.askText, i.status])).toEqual([
      ['周五前提交季度报告', 'resolved'],
    ]);
  });

  it('parses a standing instruction with the model, confirms it and saves it', async () => {
    await closeDrawer();
    const input = page.getByPlaceholder('自然语言嘱托');
    await input.fill(SENTENCE);
    await page.getByRole('button', { name: '解析' }).click();
    await toast('嘱托候选已解析');
    await closeDrawer();
    expect(await input.inputValue()).toBe('');
    const candidate = page.locator('.candidate-row', { hasText: '张总周五前回复' });
    await candidate.waitFor();
    // The deadline the sentence gave is on the candidate, with its weekday.
    expect(await candidate.innerText()).toMatch(
      /截止 \d\d-\d\d 周[一二三四五六日] \d\d:\d\d · 匹配 张总 · 收到回复 · 置信 86%/,
    );
    await shot('sentinel-shell-candidate.png');
    await shotAside('sentinel-shell-candidate-aside.png');

    await candidate.getByRole('button', { name: '创建' }).click();
    await toast('嘱托已创建');
    await closeDrawer();
    const row = page.locator('.assignment-row', { hasText: '张总周五前回复' });
    await row.waitFor();
    // The early check is its wake-up; the history counts the events of its making.
    expect(await row.locator('.agentic-text span').innerText()).toMatch(
      /^跟踪中 · 截止 \d\d-\d\d 周[一二三四五六日] \d\d:\d\d · 未满足时提醒( · \d+ 条历史)?$/,
    );
    const stored = await call<Array<{ title: string; status: string; trigger: { kind: string } }>>(
      'cmd_list_user_assignments',
    );
    expect(stored.map((a) => [a.title, a.status, a.trigger.kind])).toEqual([
      ['张总周五前回复', 'active', 'before'],
    ]);
    await shot('sentinel-shell-assignment.png');
    await shotAside('sentinel-shell-assignment-aside.png');
  });

  it('answers an agent ask from its card once, whatever the clicks', async () => {
    // A hand-made candidate brings its approval ask with it.
    await closeDrawer();
    await page.getByPlaceholder('新嘱托').fill('盯供应商报价');
    await page.getByRole('button', { name: '提交候选' }).click();
    await toast('嘱托候选已提交');
    await closeDrawer();
    const item = page.locator('.agentic-ask-item', { hasText: '创建嘱托「盯供应商报价」？' });
    await item.waitFor();
    await shot('sentinel-shell-ask.png');
    await shotAside('sentinel-shell-ask-aside.png');
    const before = (await call<AskRecord[]>('cmd_list_agent_asks')).find((a) =>
      a.question.includes('盯供应商报价'),
    );
    expect(before?.status).toBe('pending');

    await item.getByRole('button', { name: '创建' }).dblclick();
    await toast('已回应助手的询问');
    const after = (await call<AskRecord[]>('cmd_list_agent_asks')).find((a) => a.id === before!.id);
    expect(after?.status).toBe('answered');
    expect(after?.answeredAt).not.toBeNull();
    const assignments = await call<Array<{ title: string }>>('cmd_list_user_assignments');
    expect(assignments.map((a) => a.title).sort()).toEqual(['张总周五前回复', '盯供应商报价']);

    // Answered, it moves to the history tab, where it offers nothing more to click.
    await closeDrawer();
    expect(await item.count()).toBe(0);
    await page.locator('.agentic-tab', { hasText: '历史' }).click();
    const answered = page.locator('.agentic-ask-item', { hasText: '盯供应商报价' });
    await answered.waitFor();
    expect(await answered.getByRole('button').count()).toBe(0);
    expect(await answered.innerText()).toContain('审批 · 已回应');
    const again = (await call<AskRecord[]>('cmd_list_agent_asks')).find((a) => a.id === before!.id);
    expect(again?.answeredAt).toBe(after?.answeredAt);
    await shot('sentinel-shell-ask-answered.png');
    await shotAside('sentinel-shell-ask-answered-aside.png');
  });

  it('makes focus projects from the quick form and refuses a third top one', async () => {
    for (const [title, keywords] of [
      ['季度报告', '报告，季度'],
      ['供应商合同', '合同'],
    ]) {
      await closeDrawer();
      await page.getByPlaceholder('新焦点').fill(title);
      await page.getByPlaceholder('关键词').fill(keywords);
      await page.locator('.focus-form select').selectOption('top');
      await page.getByRole('button', { name: '保存', exact: true }).click();
      await toast('焦点已保存');
      await page.locator('.focus-chip.top', { hasText: title }).waitFor();
    }
    const stored =
      await call<Array<{ title: string; keywords: string[]; priority: string }>>(
        'cmd_list_focus_projects',
      );
    expect(stored.map((p) => [p.title, p.keywords, p.priority]).sort()).toEqual([
      ['供应商合同', ['合同'], 'top'],
      ['季度报告', ['报告', '季度'], 'top'],
    ]);

    await closeDrawer();
    await page.getByPlaceholder('新焦点').fill('年会筹备');
    await page.locator('.focus-form select').selectOption('top');
    // The form refuses a third Top project before sending it, and says why.
    await page
      .locator('.focus-form-blocked', {
        hasText: '已有 2 个跟踪中的置顶焦点：先把其中一个改为普通，或这次选「普通」',
      })
      .waitFor();
    expect(
      await page
        .locator('.focus-form')
        .getByRole('button', { name: '保存', exact: true })
        .isDisabled(),
    ).toBe(true);
    // The form keeps what was typed, and nothing was stored.
    expect(await page.getByPlaceholder('新焦点').inputValue()).toBe('年会筹备');
    expect((await call<unknown[]>('cmd_list_focus_projects')).length).toBe(2);
    await shot('sentinel-shell-focus-refused.png');

    // The chip filters the cards to the mail that hits the project.
    await page.locator('.focus-chip', { hasText: '季度报告' }).click();
    await page.locator('.focus-chip.active', { hasText: '季度报告' }).waitFor();
    await shot('sentinel-shell-focus-chip.png');
    expect(problems).toEqual([]);
  });
  it('shows a bubble in the corner of the page, where the web shell has no bubble window, clear of what the page lists', async () => {
    // The user sends the test delivery from the channels screen, in a window of a usual height;
    // its bubble comes here.
    await page.setViewportSize({ width: 1320, height: 800 });
    await page.locator('.nav-item', { hasText: '通知通道' }).click();
    await page.locator('.main-head h1', { hasText: '通知通道' }).waitFor();
    await page.getByRole('button', { name: '投递测试' }).click();
    const bubble = page.locator('.bubble-corner .bubble', { hasText: '坦德尔投递测试' });
    await bubble.waitFor();
    // Scrolled to its end, the delivery history's last row stands clear of the corner.
    await page.waitForFunction(() => {
      const body = document.querySelector('.main-body');
      const rows = document.querySelectorAll('.notify-row');
      const corner = document.querySelector('.bubble-corner');
      if (!body || !corner || rows.length === 0) return false;
      body.scrollTop = body.scrollHeight;
      const last = rows[rows.length - 1].getBoundingClientRect();
      return last.bottom <= corner.getBoundingClientRect().top;
    });
    await screenshot(page, 'bubble-corner.png');
    const shown = await page.locator('.bubble-corner .bubble').count();
    await bubble.getByRole('button', { name: '忽略' }).click();
    await bubble.waitFor({ state: 'detached' });
    expect(await page.locator('.bubble-corner .bubble').count()).toBe(shown - 1);
    expect(problems).toEqual([]);
  });
});

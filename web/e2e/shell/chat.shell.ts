// The chat assistant on the real binary: a question typed into the composer is answered by the
// scripted model through a mail search over the synced Dovecot mailbox; the step, the answer
// and its source mails show, and a source opens the mail. Then sessions (new, archive, reopen)
// and a tool call that waits for the user's confirmation, cancelled and then accepted; and a
// suggested-action button that says what it runs, whose click asks before it writes.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launch, screenshot } from '../harness';
import { assertIpcSends, attach, connectMailbox, openApp, startApp, type AppRun } from './harness';

// Texts only the chat's own requests to the model carry: the questions typed below, and the
// ids of the scripted tool calls, which every later round of the same exchange repeats.
const ASK_SEARCH = '最近的报价邮件 QZS1';
const ASK_FOCUS_1 = '把季度报价设成焦点 QZF1';
const ASK_FOCUS_2 = '还是设成焦点吧 QZF2';
const FOCUS_TITLE = '季度报价跟进';
const ANSWER = '找到 **2** 封报价邮件，都来自供应商，请看来源。';
const ASK_BUTTONS = '接下来可以做什么 QZB1';
const MEMORY_TITLE = '供应商报价每季度更新';

const modelReplies = [
  // The buttons' exchange comes last in the run, so its rounds come first here: its requests
  // also hold the questions asked before it.
  { match: 'call_actions_e2e', content: '可以点下面的按钮。' },
  {
    match: ASK_BUTTONS,
    tool_calls: [
      {
        id: 'call_actions_e2e',
        name: 'propose_actions',
        // The planner's own label says nothing of what the button runs.
        arguments: JSON.stringify({
          actions: [
            {
              label: '查看这封邮件',
              tool: 'propose_memory_item',
              args: { title: MEMORY_TITLE, summary: '李经理每季度初发来新的耗材报价单。' },
            },
          ],
        }),
      },
    ],
  },
  // Later rounds first: a round's request holds the question as well as the earlier calls.
  // The answer comes late, so the streamed step shows on its own first.
  { match: 'call_search_e2e', content: ANSWER, delay_ms: 4000 },
  {
    match: ASK_SEARCH,
    tool_calls: [{ id: 'call_search_e2e', name: 'search_emails', arguments: '{"query":"报价单"}' }],
  },
  {
    match: ASK_FOCUS_2,
    tool_calls: [
      {
        id: 'call_focus_e2e_2',
        name: 'create_focus_project',
        arguments: JSON.stringify({ title: FOCUS_TITLE }),
      },
    ],
  },
  {
    match: ASK_FOCUS_1,
    tool_calls: [
      {
        id: 'call_focus_e2e_1',
        name: 'create_focus_project',
        arguments: JSON.stringify({ title: FOCUS_TITLE }),
      },
    ],
  },
];

interface View {
  screen: string;
  previewId: string | null;
  selectedId: string | null;
  error: string | null;
}

function view(page: Page): Promise<View> {
  return page.evaluate(() => {
    const { stores } = (window as unknown as { __e2e: Record<string, any> }).__e2e;
    return {
      screen: stores.navigation.screen,
      previewId: stores.mail.previewId,
      selectedId: stores.mail.selectedId,
      error: stores.toast.error,
    };
  });
}

function invoke(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<any> {
  return page.evaluate(
    ([cmd, args]) =>
      (
        window as unknown as { __e2e: { invoke: (c: string, a: unknown) => Promise<unknown> } }
      ).__e2e.invoke(cmd, args),
    [cmd, args] as const,
  );
}

async function send(page: Page, text: string): Promise<void> {
  await page.locator('.tandchat-input').fill(text);
  await page.locator('.tandchat-input').press('Enter');
}

describe('the chat on the real binary', () => {
  let run: AppRun;
  let browser: Browser;

  beforeAll(async () => {
    assertIpcSends('cmd_send_chat_message', ['request']);
    assertIpcSends('cmd_respond_chat_confirmation', ['request']);
    assertIpcSends('cmd_list_chat_turns', ['sessionId']);
    run = await startApp({ modelReplies });
    browser = await launch();
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('answers a question about the synced mail through a search, citing its sources', async () => {
    await run.deliverMail({
      from: '李经理 <li@supplier.test>',
      subject: '报价单 A：三季度打印机耗材',
      body: '您好，附上三季度耗材报价单，请查收。',
    });
    await run.deliverMail({
      from: '王工 <wang@supplier.test>',
      subject: '报价单 B：服务器维保续约',
      body: '续约报价单见正文，有效期两周。',
    });
    const { page, problems } = await openApp(browser, run);
    await attach(page);
    await connectMailbox(page, run);

    await page.locator('.nav-item', { hasText: '雀语' }).click();
    await page.locator('.tandchat-empty-state', { hasText: '说出第一句' }).waitFor();
    await send(page, ASK_SEARCH);
    await page.locator('.tandchat-turn.role-user', { hasText: ASK_SEARCH }).waitFor();

    // The search step streams in while the model still works on the answer.
    const step = page.locator('.tandchat-tool-step');
    await step.locator('.tandchat-tool-step-status', { hasText: '2 项' }).waitFor();
    expect(await step.locator('.tandchat-tool-step-label').innerText()).toBe('检索邮件');
    const answer = page.locator('.tandchat-turn.role-assistant');
    expect(await answer.count()).toBe(0);
    expect(await page.locator('.tandchat-thinking').isVisible()).toBe(true);
    await screenshot(page, 'chat-shell-0-step-streamed.png');
    await answer.waitFor();
    await page.locator('.tandchat-thinking').waitFor({ state: 'detached' });
    expect(await answer.locator('.tandchat-turn-text').innerText()).toContain(
      '找到 2 封报价邮件，都来自供应商，请看来源。',
    );
    expect(await answer.locator('strong').innerText()).toBe('2');
    expect(await answer.locator('.tandchat-sources-head').innerText()).toContain('来源 · 2 封');
    expect(await page.locator('.tandchat-conversation-head .tag').innerText()).toBe('当前');

    await step.locator('.tandchat-tool-step-head').click();
    const products = await step.locator('.tandchat-tool-step-product-title').allInnerTexts();
    expect([...products].sort()).toEqual([
      '报价单 A：三季度打印机耗材',
      '报价单 B：服务器维保续约',
    ]);
    await answer.locator('.tandchat-sources-head').click();
    const sources = answer.locator('.tandchat-source');
    expect([...(await sources.allInnerTexts())].map((t) => t.trim()).length).toBe(2);
    await screenshot(page, 'chat-shell-1-search-answer.png');

    // A source opens that mail: the inbox with it selected and its preview open.
    const subjects = await sources.allInnerTexts();
    const pick = subjects.findIndex((t) => t.includes('报价单 A'));
    expect(pick).toBeGreaterThanOrEqual(0);
    const decisions = await page.evaluate(() =>
      (
        (window as unknown as { __e2e: { stores: Record<string, any> } }).__e2e.stores.snapshot
          .snapshot.decisions as Array<{ id: string; subject: string }>
      ).map((d) => ({ id: d.id, subject: d.subject })),
    );
    const mailA = decisions.find((d) => d.subject.startsWith('报价单 A'));
    expect(mailA).toBeDefined();
    await sources.nth(pick).click();
    await page.locator('.main-head h1', { hasText: '收件箱' }).waitFor();
    expect(await view(page)).toEqual({
      screen: 'inbox',
      previewId: mailA!.id,
      selectedId: mailA!.id,
      error: null,
    });
    // The preview shows that very mail.
    const preview = page.locator('.mail-modal[role="dialog"]');
    await preview.waitFor();
    expect(await preview.getAttribute('aria-label')).toBe(mailA!.subject);
    await screenshot(page, 'chat-shell-2-source-opened.png');
    expect(problems).toEqual([]);
    await page.close();
  });

  it('starts a new conversation, archiving the first, and reopens it from the panel', async () => {
    const { page, problems } = await openApp(browser, run);
    await attach(page);
    await page.locator('.nav-item', { hasText: '雀语' }).click();
    // The active conversation is on view after a reload, titled by its first message.
    await page.locator('.tandchat-tool-step').waitFor();
    const title = await page.locator('.tandchat-title-text h2').innerText();
    expect(title).toBe(ASK_SEARCH);

    await page.locator('.main-head button', { hasText: '新对话' }).click();
    // The view empties at once; the re-read then finds no active conversation.
    await page.locator('.tandchat-empty-state', { hasText: '说出第一句' }).waitFor();
    await page.locator('.tandchat-conversation-head .tag', { hasText: '新对话' }).waitFor();
    const archived = page.locator('.tandchat-session-item:not(.current)');
    await archived.first().waitFor();
    expect(await archived.count()).toBe(1);
    expect(await archived.first().locator('strong').innerText()).toBe(ASK_SEARCH);
    expect(await page.locator('.tandchat-session-head').innerText()).toContain('1 段记录');
    await screenshot(page, 'chat-shell-3-new-conversation.png');

    await archived.first().click();
    await page.locator('.tandchat-conversation-head .tag', { hasText: '历史' }).waitFor();
    await page.locator('.tandchat-tool-step').waitFor();
    expect(await page.locator('.tandchat-title-text p').innerText()).toBe('历史对话只读');
    expect(await page.locator('.tandchat-input').isDisabled()).toBe(true);
    expect(await page.locator('.tandchat-turn.role-assistant .tandchat-sources-head').count()).toBe(
      1,
    );
    await screenshot(page, 'chat-shell-4-archived-reopened.png');

    // Back to the (still empty) new conversation through the panel's placeholder.
    await page.locator('.tandchat-session-item.current').click();
    await page.locator('.tandchat-conversation-head .tag', { hasText: '新对话' }).waitFor();
    expect(await page.locator('.tandchat-input').isDisabled()).toBe(false);
    expect(problems).toEqual([]);
    await page.close();
  });

  it('holds a focus project for confirmation: cancel stores nothing, confirm stores it', async () => {
    const { page, problems } = await openApp(browser, run);
    await attach(page);
    await page.locator('.nav-item', { hasText: '雀语' }).click();
    await page.locator('.tandchat-composer').waitFor();

    await send(page, ASK_FOCUS_1);
    const prompt = page.locator('.tandchat-turn.role-confirmation').last();
    await prompt.locator('.tandchat-confirm-actions').waitFor();
    await page.locator('.tandchat-thinking').waitFor({ state: 'detached' });
    expect(await prompt.locator('.tandchat-turn-text').innerText()).toBe(
      `确认新建焦点「${FOCUS_TITLE}」？`,
    );
    expect(await prompt.locator('.tandchat-turn-head span').innerText()).toBe('需确认');
    await screenshot(page, 'chat-shell-5-confirmation.png');

    await prompt.locator('button', { hasText: '不执行' }).click();
    await page
      .locator('.tandchat-turn.role-assistant', { hasText: '好，已取消这次操作。' })
      .waitFor();
    expect(await page.locator('.tandchat-confirm-actions').count()).toBe(0);
    const afterCancel = (await invoke(page, 'cmd_list_focus_projects')) as Array<{ title: string }>;
    expect(afterCancel.filter((f) => f.title === FOCUS_TITLE)).toEqual([]);
    await screenshot(page, 'chat-shell-6-cancelled.png');

    await send(page, ASK_FOCUS_2);
    await page.locator('.tandchat-turn.role-user', { hasText: ASK_FOCUS_2 }).waitFor();
    const second = page.locator('.tandchat-turn.role-confirmation').last();
    await second.locator('.tandchat-confirm-actions').waitFor();
    await page.locator('.tandchat-thinking').waitFor({ state: 'detached' });
    await second.locator('button', { hasText: '确认执行' }).click();
    await page
      .locator('.tandchat-tool-step .tandchat-tool-step-label', { hasText: '创建焦点项目' })
      .waitFor();
    await page.locator('.tandchat-thinking').waitFor({ state: 'detached' });
    expect(await page.locator('.tandchat-confirm-actions').count()).toBe(0);
    const afterConfirm = (await invoke(page, 'cmd_list_focus_projects')) as Array<{
      title: string;
    }>;
    expect(afterConfirm.filter((f) => f.title === FOCUS_TITLE)).toHaveLength(1);
    expect((await view(page)).error).toBeNull();
    await screenshot(page, 'chat-shell-7-confirmed.png');
    expect(problems).toEqual([]);
    await page.close();
  });

  it('labels a button by what it runs on what, and a click that writes asks first', async () => {
    const { page, problems } = await openApp(browser, run);
    await attach(page);
    await page.locator('.nav-item', { hasText: '雀语' }).click();
    await page.locator('.tandchat-composer').waitFor();
    const pending = async () =>
      ((await invoke(page, 'cmd_list_pending_memory_candidates')) as Array<{ title: string }>)
        .map((c) => c.title)
        .filter((t) => t === MEMORY_TITLE);

    await send(page, ASK_BUTTONS);
    const button = page.locator('.tandchat-turn.role-assistant button.tandchat-attachment').last();
    await button.waitFor();
    await page.locator('.tandchat-thinking').waitFor({ state: 'detached' });
    expect(await button.innerText()).toBe(`记一条记忆「${MEMORY_TITLE}」`);
    await screenshot(page, 'chat-shell-8-labelled-button.png');

    await button.click();
    await page
      .locator('.tandchat-turn.role-user', { hasText: `记一条记忆「${MEMORY_TITLE}」` })
      .waitFor();
    const prompt = page.locator('.tandchat-turn.role-confirmation').last();
    await prompt.locator('.tandchat-confirm-actions').waitFor();
    expect(await prompt.locator('.tandchat-turn-text').innerText()).toBe(
      `确认记一条记忆「${MEMORY_TITLE}」？`,
    );
    expect(await pending()).toEqual([]);
    await screenshot(page, 'chat-shell-9-click-asks-first.png');

    await prompt.locator('button', { hasText: '确认执行' }).click();
    await page.locator('.tandchat-thinking').waitFor({ state: 'detached' });
    await page.locator('.tandchat-confirm-actions').waitFor({ state: 'detached' });
    expect(await pending()).toEqual([MEMORY_TITLE]);
    expect((await view(page)).error).toBeNull();
    await screenshot(page, 'chat-shell-10-click-confirmed.png');
    expect(problems).toEqual([]);
    await page.close();
  });
});

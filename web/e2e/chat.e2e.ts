// The chat screen in the built page, against the stand-in shell bridge: a streamed exchange,
// hostile answer text, a failed send, a long conversation and an archived session, with a
// screenshot of each state.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { hasChromium, launch, openPage, problemsOf, screenshot, serveDist } from './harness';
import { snapshotWith } from '../tests/fixtures/snapshot';
import type { ChatRole, ChatSessionDto, ChatTurnDto } from '@/api/types';

const now = () => new Date().toISOString();

function chatSession(id: string, over: Partial<ChatSessionDto> = {}): ChatSessionDto {
  return {
    id,
    status: 'active',
    startedAt: now(),
    lastActivityAt: now(),
    archivedAt: null,
    title: null,
    turnCount: 0,
    ...over,
  };
}

function turn(
  id: string,
  sessionId: string,
  seq: number,
  role: ChatRole,
  content: unknown,
  cost: ChatTurnDto['cost'] = null,
): ChatTurnDto {
  return {
    id,
    sessionId,
    seq,
    role,
    content: content as ChatTurnDto['content'],
    originRunId: null,
    cost,
    createdAt: now(),
  };
}

const userTurn = (id: string, sessionId: string, seq: number, text: string) =>
  turn(id, sessionId, seq, 'user', { kind: 'user_text', value: { text } });
const answerTurn = (id: string, sessionId: string, seq: number, text: string, attachments = []) =>
  turn(
    id,
    sessionId,
    seq,
    'assistant',
    { kind: 'assistant_text', value: { text, cites_run_ids: [], attachments } },
    { model: 'gpt-4o-mini', totalTokens: 812 },
  );

type Mock = {
  handlers: Record<string, (args: Record<string, unknown>) => unknown>;
  results: Record<string, unknown>;
  failures: Record<string, string>;
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): Array<Record<string, unknown>>;
};

function mock<T>(page: Page, fn: (m: Mock, arg: T) => unknown, arg: T): Promise<unknown> {
  return page.evaluate(
    ([source, a]) => {
      const m = (window as unknown as { __TANDREL_MOCK__: Mock }).__TANDREL_MOCK__;
      return new Function('m', 'a', `return (${source})(m, a);`)(m, a);
    },
    [fn.toString(), arg] as const,
  );
}

describe.skipIf(!hasChromium)('the chat screen in chromium', () => {
  let browser: Browser;
  let server: Awaited<ReturnType<typeof serveDist>>;

  beforeAll(async () => {
    server = await serveDist();
    browser = await launch();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  async function openChat(
    sessions: ChatSessionDto[],
    turns: ChatTurnDto[],
    reducedMotion = false,
  ): Promise<Page> {
    const active = sessions.find((s) => s.status === 'active') ?? null;
    const page = await openPage(browser, server.url, {
      shell: {
        results: {
          cmd_snapshot: snapshotWith({ activeChatSession: active }),
          cmd_list_chat_sessions: sessions,
          cmd_list_chat_turns: turns,
        },
      },
      storage: { 'tandrel:first-run-completed': '1' },
    });
    if (reducedMotion) await page.emulateMedia({ reducedMotion: 'reduce' });
    await page.locator('.nav-item', { hasText: '雀语' }).click();
    await page.locator('.tandchat-conversation-panel').waitFor();
    return page;
  }

  it('streams a tool call, its result and the answer while the send is pending', async () => {
    const page = await openChat([], []);
    expect(await page.locator('.tandchat-conversation-head').innerText()).toContain('新对话');
    expect(await page.locator('.tandchat-empty-state').innerText()).toContain('说出第一句');
    await screenshot(page, 'chat-1-empty.png');

    await mock(
      page,
      (m) => {
        m.handlers.cmd_send_chat_message = () =>
          new Promise((r) => ((window as unknown as { __release: unknown }).__release = r));
      },
      null,
    );
    await page.locator('.tandchat-input').fill('  最近谁给我报价了？ ');
    await page.locator('.tandchat-input').press('Enter');
    // The typed message shows at once, with the thinking row under it.
    await page.locator('.tandchat-turn.role-user', { hasText: '最近谁给我报价了？' }).waitFor();
    await page.locator('.tandchat-thinking').waitFor();
    expect(await page.locator('.tandchat-input').inputValue()).toBe('');
    expect(await page.locator('.tandchat-send').innerText()).toContain('处理中...');
    expect(await page.locator('.tandchat-send').isDisabled()).toBe(true);
    expect(await page.locator('.tandchat-suggestions').count()).toBe(0);
    await mock(page, (m) => m.callsOf('cmd_send_chat_message').length, null).then((n) =>
      expect(n).toBe(1),
    );
    expect(await mock(page, (m) => m.callsOf('cmd_send_chat_message'), null)).toEqual([
      { request: { sessionId: null, text: '最近谁给我报价了？' } },
    ]);

    const sid = 'chat_new';
    const call = turn('turn_c', sid, 2, 'tool_call', {
      kind: 'tool_call',
      value: { tool: 'search_emails', args: { query: '报价' }, run_id: 'run_1' },
    });
    await mock(page, (m, t) => m.emit('chat_turn', t), call);
    const step = page.locator('.tandchat-tool-step');
    await step.locator('.tandchat-tool-step-status', { hasText: '进行中' }).waitFor();
    expect(await step.getAttribute('class')).toContain('state-running');
    await screenshot(page, 'chat-2-step-running.png');

    const events = [
      { id: 'evt_1', subject: '报价单 A', sender: 'li@supplier.test' },
      { id: 'evt_2', subject: '报价单 B', sender: 'wang@supplier.test' },
      { id: 'evt_3', subject: '报价确认', sender: 'zhao@supplier.test' },
    ];
    const result = turn('turn_r', sid, 3, 'tool_result', {
      kind: 'tool_result',
      value: {
        tool: 'search_emails',
        run_id: 'run_1',
        outcome: { kind: 'success', value: { events } },
      },
    });
    await mock(page, (m, t) => m.emit('chat_turn', t), result);
    await step.locator('.tandchat-tool-step-status', { hasText: '3 项' }).waitFor();
    expect(await page.locator('.tandchat-tool-step').count()).toBe(1);
    await step.locator('.tandchat-tool-step-head').click();
    expect(await step.locator('.tandchat-tool-step-product').allInnerTexts()).toEqual([
      '报价单 A\nli@supplier.test',
      '报价单 B\nwang@supplier.test',
      '报价确认\nzhao@supplier.test',
    ]);
    await screenshot(page, 'chat-3-step-done.png');

    const cards = events.map((e) => ({
      kind: 'rich_card',
      value: { kind: 'email_summary', target_id: e.id, snippet: e.subject },
    }));
    const answer = answerTurn(
      'turn_a',
      sid,
      4,
      '最近有 **3** 封报价：\n\n- 报价单 A\n- 报价单 B\n- 报价确认',
      cards as never,
    );
    await mock(page, (m, t) => m.emit('chat_turn', t), answer);
    const bubble = page.locator('.tandchat-turn.role-assistant');
    await bubble.waitFor();
    expect(await bubble.locator('.tandchat-sources-head').innerText()).toContain('来源 · 3 封');
    expect(await bubble.locator('.tandchat-turn-cost').innerText()).toBe(
      'gpt-4o-mini · 812 tokens',
    );
    expect(await page.locator('.tandchat-thinking').isVisible()).toBe(true);
    await bubble.locator('.tandchat-sources-head').click();
    expect(await bubble.locator('.tandchat-source').allInnerTexts()).toEqual([
      '报价单 A',
      '报价单 B',
      '报价确认',
    ]);
    await screenshot(page, 'chat-4-answer-streamed.png');

    // The reply replaces the list with the stored one; the streamed turns are not doubled.
    const stored = [userTurn('turn_u', sid, 1, '最近谁给我报价了？'), call, result, answer];
    const session = chatSession(sid, { title: '最近谁给我报价了？', turnCount: 4 });
    await page.waitForFunction(
      () => typeof (window as unknown as { __release?: unknown }).__release === 'function',
    );
    await mock(
      page,
      (m, a) => {
        m.results.cmd_list_chat_sessions = [a.session];
        m.results.cmd_list_chat_turns = a.stored;
        m.results.cmd_snapshot = {
          ...(m.results.cmd_snapshot as object),
          activeChatSession: a.session,
        };
        (window as unknown as { __release: (v: unknown) => void }).__release({
          session: a.session,
          turns: a.stored,
        });
      },
      { session, stored },
    );
    await page.locator('.tandchat-thinking').waitFor({ state: 'detached' });
    expect(await page.locator('.tandchat-turn, .tandchat-tool-step').count()).toBe(3);
    expect(await page.locator('.tandchat-conversation-head .tag').innerText()).toBe('当前');
    expect(await page.locator('.tandchat-session-item.current strong').innerText()).toBe(
      '最近谁给我报价了？',
    );
    expect(problemsOf(page)).toEqual([]);
    await screenshot(page, 'chat-5-settled.png');
    await page.close();
  });

  it('shows raw HTML in an answer as text and rotates no motion when asked not to', async () => {
    const sid = 'chat_1';
    const hostile =
      '看这里 <img src=x onerror="window.__pwned=1"> 和 <script>window.__pwned=2</script>';
    const page = await openChat(
      [chatSession(sid, { turnCount: 2, title: 'HTML' })],
      [userTurn('t1', sid, 1, '来一张图'), answerTurn('t2', sid, 2, hostile)],
      true,
    );
    const text = page.locator('.tandchat-turn.role-assistant .tandchat-turn-text');
    await text.waitFor();
    expect(await text.innerText()).toContain('<img src=x onerror="window.__pwned=1">');
    expect(await text.locator('img, script').count()).toBe(0);
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBe(
      undefined,
    );

    // With reduced motion the thinking row stands still.
    await mock(
      page,
      (m) => {
        m.handlers.cmd_send_chat_message = () => new Promise(() => {});
      },
      null,
    );
    await page.locator('.tandchat-input').fill('再来');
    await page.locator('.tandchat-send').click();
    await page.locator('.tandchat-thinking').waitFor();
    const animations = await page.evaluate(() =>
      [...document.querySelectorAll('.tandchat-thinking-glyph, .tandchat-thinking-char')].map(
        (el) => getComputedStyle(el).animationName,
      ),
    );
    expect(animations.length).toBeGreaterThan(2);
    expect(new Set(animations)).toEqual(new Set(['none']));
    await screenshot(page, 'chat-6-html-as-text.png');
    await page.close();
  });

  it('animates the thinking row by default', async () => {
    const page = await openChat([], []);
    await mock(
      page,
      (m) => {
        m.handlers.cmd_send_chat_message = () => new Promise(() => {});
      },
      null,
    );
    await page.locator('.tandchat-input').fill('在吗');
    await page.locator('.tandchat-input').press('Enter');
    await page.locator('.tandchat-thinking').waitFor();
    const glyph = await page
      .locator('.tandchat-thinking-glyph')
      .evaluate((el) => getComputedStyle(el).animationName);
    expect(glyph).toContain('tandchat-thinking-spin');
    const phrase = await page.locator('.tandchat-thinking-word').innerText();
    expect(phrase.replace('…', '')).not.toBe('采蜜中');
    await page.close();
  });

  it('puts the list and the typed text back after a failed send', async () => {
    const sid = 'chat_1';
    const page = await openChat(
      [chatSession(sid, { turnCount: 2, title: '报销' })],
      [userTurn('t1', sid, 1, '报销进度？'), answerTurn('t2', sid, 2, '已提交。')],
    );
    await page.locator('.tandchat-turn.role-assistant').waitFor();
    await mock(
      page,
      (m) => {
        m.handlers.cmd_send_chat_message = () =>
          new Promise(
            (_r, fail) =>
              ((window as unknown as { __fail: unknown }).__fail = () =>
                fail(new Error('core: storage error: disk full'))),
          );
      },
      null,
    );
    await page.locator('.tandchat-input').fill('再催一下');
    await page.locator('.tandchat-input').press('Enter');
    await page.locator('.tandchat-turn.role-user', { hasText: '再催一下' }).waitFor();
    await mock(
      page,
      (m, sid) =>
        m.emit('chat_turn', {
          id: 'streamed',
          sessionId: sid,
          seq: 4,
          role: 'tool_call',
          content: { kind: 'tool_call', value: { tool: 'list_decision_items', run_id: 'r' } },
          originRunId: null,
          cost: null,
          createdAt: new Date().toISOString(),
        }),
      sid,
    );
    await page.locator('.tandchat-tool-step').waitFor();
    // The turn shows before the send reaches the shell; the failure can be given only once it has.
    await page.waitForFunction(
      () => typeof (window as unknown as { __fail?: unknown }).__fail === 'function',
    );
    await page.evaluate(() => (window as unknown as { __fail: () => void }).__fail());
    await page
      .locator('.app-toast .error-sentence', {
        hasText: '本地数据读写失败：请检查磁盘空间后重试。',
      })
      .waitFor();
    expect(await page.locator('.tandchat-turn').allInnerTexts()).toHaveLength(2);
    expect(await page.locator('.tandchat-tool-step').count()).toBe(0);
    expect(await page.locator('.tandchat-input').inputValue()).toBe('再催一下');
    expect(await mock(page, (m) => m.callsOf('cmd_snapshot_update').length, null)).toBe(1);
    await screenshot(page, 'chat-7-failed-send.png');
    await page.close();
  });

  it('scrolls a long conversation to the newest turn', async () => {
    const sid = 'chat_1';
    const turns = Array.from({ length: 50 }, (_, i) =>
      i % 2 === 0
        ? userTurn(`t${i}`, sid, i + 1, `第 ${i + 1} 句：这周的事情怎么样了？`)
        : answerTurn(`t${i}`, sid, i + 1, `第 ${i + 1} 句回答：\n\n- 一件\n- 两件`),
    );
    const page = await openChat([chatSession(sid, { turnCount: 50, title: '长对话' })], turns);
    await page.locator('.tandchat-turn[data-turn-id="t49"]').waitFor();
    await page.waitForFunction(() => {
      const el = document.querySelector('.tandchat-turn-scroll') as HTMLElement;
      return (
        el.scrollHeight > el.clientHeight && el.scrollTop + el.clientHeight >= el.scrollHeight - 2
      );
    });
    const last = await page.locator('.tandchat-turn[data-turn-id="t49"]').boundingBox();
    const list = await page.locator('.tandchat-turn-scroll').boundingBox();
    expect(last!.y + last!.height).toBeLessThanOrEqual(list!.y + list!.height);
    await screenshot(page, 'chat-8-fifty-turns.png');
    await page.close();
  });

  it('keeps each session its scroll position while the screen stays shown', async () => {
    const many = (sid: string) =>
      Array.from({ length: 30 }, (_, i) =>
        userTurn(`${sid}-${i}`, sid, i + 1, `${sid} 第 ${i + 1} 句`),
      );
    const a = chatSession('chat_a', { title: 'A', turnCount: 30 });
    const b = chatSession('chat_b', { status: 'archived', title: 'B', turnCount: 30 });
    const page = await openChat([a, b], many('chat_a'));
    await mock(
      page,
      (m, turns) => {
        m.handlers.cmd_list_chat_turns = (args) => turns[String(args.sessionId)] ?? [];
      },
      { chat_a: many('chat_a'), chat_b: many('chat_b') } as Record<string, ChatTurnDto[]>,
    );
    const list = page.locator('.tandchat-turn-scroll');
    const atEnd = () =>
      list.evaluate((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 2);
    // Scroll events are delivered with the next frames.
    const frames = () =>
      page.evaluate(
        () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
      );
    await page.locator('[data-turn-id="chat_a-29"]').waitFor();
    await page.waitForFunction(() => {
      const el = document.querySelector('.tandchat-turn-scroll') as HTMLElement;
      return el.scrollTop > 0;
    });
    await list.evaluate((el) => (el.scrollTop = 120));
    await frames();

    const items = page.locator('.tandchat-session-item');
    await items.nth(1).click();
    await page.locator('[data-turn-id="chat_b-29"]').waitFor();
    await frames();
    expect(await atEnd()).toBe(true);

    await items.nth(0).click();
    await page.locator('[data-turn-id="chat_a-29"]').waitFor();
    await frames();
    expect(await list.evaluate((el) => el.scrollTop)).toBe(120);
    expect(await atEnd()).toBe(false);

    await items.nth(1).click();
    await page.locator('[data-turn-id="chat_b-29"]').waitFor();
    await frames();
    expect(await atEnd()).toBe(true);
    await page.close();
  });

  it('reopens an archived session from the panel, read only', async () => {
    const active = chatSession('chat_now', { title: '当前的事', turnCount: 2 });
    const old = chatSession('chat_old', {
      status: 'archived',
      title: null,
      turnCount: 2,
      lastActivityAt: new Date(Date.now() - 3 * 86_400_000).toISOString(),
    });
    const page = await openChat([active, old], [userTurn('n1', 'chat_now', 1, '今天')]);
    const items = page.locator('.tandchat-session-item');
    await page.locator('.tandchat-session-head', { hasText: '2 段记录' }).waitFor();
    expect(await items.nth(1).locator('strong').innerText()).toBe('未命名对话');
    await mock(
      page,
      (m) => {
        m.handlers.cmd_list_chat_turns = (args) =>
          args.sessionId === 'chat_old'
            ? [
                {
                  id: 'o1',
                  sessionId: 'chat_old',
                  seq: 1,
                  role: 'user',
                  content: {
                    kind: 'user_text',
                    value: { text: '上周那封合同邮件，对方回了没有？请帮我仔细看看' },
                  },
                  originRunId: null,
                  cost: null,
                  createdAt: new Date().toISOString(),
                },
              ]
            : [];
      },
      null,
    );
    await items.nth(1).click();
    await page.locator('.tandchat-conversation-head .tag', { hasText: '历史' }).waitFor();
    expect(await mock(page, (m) => m.callsOf('cmd_list_chat_turns').at(-1), null)).toEqual({
      sessionId: 'chat_old',
    });
    expect(await page.locator('.tandchat-title-text p').innerText()).toBe('历史对话只读');
    expect(await page.locator('.tandchat-title-text h2').innerText()).toBe(
      '上周那封合同邮件，对方回了没有？请帮我仔细看...',
    );
    expect(await items.nth(1).getAttribute('class')).toContain('active');
    expect(await page.locator('.tandchat-input').isDisabled()).toBe(true);
    expect(await page.locator('.tandchat-input').getAttribute('placeholder')).toBe(
      '历史对话只读，请新建对话',
    );
    expect(await page.locator('.tandchat-suggestions').count()).toBe(0);
    expect(await page.locator('.tandchat-head-actions').innerText()).toContain('回到当前对话');
    await screenshot(page, 'chat-9-archived-reopened.png');

    await page.locator('.tandchat-head-actions button', { hasText: '回到当前对话' }).click();
    await page.locator('.tandchat-conversation-head .tag', { hasText: '当前' }).waitFor();
    expect(await page.locator('.tandchat-input').isDisabled()).toBe(false);
    await page.close();
  });
});

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { hasChromium, launch, problemsOf, screenshot, serveDist } from './harness';
import { installMockShell } from '../tests/mockShell';
import type { BubbleSpecDto } from '../src/api/types';

type Mock = {
  emit(e: string, p: unknown): void;
  calls: Array<{ cmd: string; args: Record<string, unknown> }>;
  failures: Record<string, string>;
};

function spec(id: string, extra: Partial<BubbleSpecDto> = {}): BubbleSpecDto {
  return {
    bubbleId: id,
    reminderId: `rem_${id}`,
    eventId: `evt_${id}`,
    askId: null,
    mailboxId: 'mb_1',
    subject: `季度报价确认 ${id}`,
    sender: 'li@example.com',
    senderLabel: '李雷',
    aiSummary: '对方希望周五前确认报价并回复合同条款。',
    importance: 'important',
    importanceScore: 0.73,
    aiRunId: null,
    autoDismissMs: 12000,
    actions: [],
    ...extra,
  };
}

describe.skipIf(!hasChromium)('the bubble window in chromium', () => {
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

  // The bubble page on a faked clock: timers and animation frames move only when the test
  // moves them.
  async function openBubble(): Promise<Page> {
    const page = await browser.newPage({ viewport: { width: 380, height: 560 } });
    const problems: string[] = [];
    page.on('pageerror', (err) => problems.push(String(err)));
    page.on('console', (msg) => {
      if (msg.text().includes('Content Security Policy')) problems.push(msg.text());
    });
    (page as Page & { problems: string[] }).problems = problems;
    await page.clock.install({ time: new Date('2026-03-02T09:00:00Z') });
    await page.addInitScript(`(${installMockShell.toString()})(window, {});`);
    await page.goto(`${server.url}index.html?window=bubble`);
    // From here on the page's time stands still between the test's steps.
    await page.clock.pauseAt(new Date('2026-03-02T09:01:00Z'));
    return page;
  }

  async function calls(page: Page, cmd: string) {
    return page.evaluate(
      (c) =>
        (window as unknown as { __TANDREL_MOCK__: Mock }).__TANDREL_MOCK__.calls
          .filter((x) => x.cmd === c)
          .map((x) => x.args),
      cmd,
    );
  }
  async function commandOrder(page: Page) {
    return page.evaluate(() =>
      (window as unknown as { __TANDREL_MOCK__: Mock }).__TANDREL_MOCK__.calls
        .map((x) => x.cmd)
        .filter((c) => c.startsWith('cmd_') && c !== 'cmd_set_bubble_window_state'),
    );
  }
  async function emit(page: Page, event: string, payload: unknown) {
    await page.evaluate(
      ([e, p]) => (window as unknown as { __TANDREL_MOCK__: Mock }).__TANDREL_MOCK__.emit(e, p),
      [event, payload] as const,
    );
  }
  async function listening(page: Page) {
    await page.waitForFunction(
      () =>
        (window as unknown as { __TANDREL_MOCK__: Mock }).__TANDREL_MOCK__.calls.filter(
          (c) => c.cmd === 'plugin:event|listen',
        ).length >= 2,
    );
  }

  it('reports an empty, hidden window at start', async () => {
    const page = await openBubble();
    await listening(page);
    await page.clock.runFor(100);
    await expect
      .poll(() => calls(page, 'cmd_set_bubble_window_state'))
      .toEqual([{ visible: false, height: 1, stackCount: 0, shownBubbleIds: [] }]);
    expect(problemsOf(page)).toEqual([]);
    await page.close();
  });

  it('draws three of four bubbles and folds the oldest', async () => {
    const page = await openBubble();
    await listening(page);
    for (const id of ['a', 'b', 'c', 'd']) await emit(page, 'bubble_show', spec(id));
    await page.clock.runFor(400);
    await page.locator('.bubble-overflow', { hasText: '还有 1 条提醒' }).waitFor();
    expect(await page.locator('.bubble-stack > .bubble').count()).toBe(3);
    expect(await page.locator('.bubble-title').allTextContents()).toEqual([
      '季度报价确认 d',
      '季度报价确认 c',
      '季度报价确认 b',
    ]);
    await expect
      .poll(async () => (await calls(page, 'cmd_set_bubble_window_state')).at(-1))
      .toMatchObject({ visible: true, stackCount: 4 });
    const last = (await calls(page, 'cmd_set_bubble_window_state')).at(-1)!;
    expect(last.height as number).toBeGreaterThan(100);
    expect(problemsOf(page)).toEqual([]);
    await screenshot(page, 'bubble-stack.png');
    await page.close();
  });

  // The test delivery has no mail behind it: its card reads the test's own text and offers
  // nothing to open.
  it('draws the test delivery with its own text and only 忽略', async () => {
    const page = await openBubble();
    await listening(page);
    await emit(
      page,
      'bubble_show',
      spec('test', {
        eventId: '',
        subject: '坦德尔投递测试',
        sender: '',
        senderLabel: null,
        aiSummary: '桌面通知通道测试',
        importance: null,
        importanceScore: null,
      }),
    );
    await page.clock.runFor(400);
    await page.locator('.bubble .bubble-summary', { hasText: '桌面通知通道测试' }).waitFor();
    expect((await page.locator('.bubble button').allTextContents()).map((t) => t.trim())).toEqual([
      '忽略',
    ]);
    expect(await page.locator('.bubble').textContent()).not.toContain('摘要受隐私规则保护');
    expect(problemsOf(page)).toEqual([]);
    await screenshot(page, 'bubble-test-delivery.png');
    await page.getByRole('button', { name: '忽略' }).click();
    await expect
      .poll(() => calls(page, 'cmd_bubble_action'))
      .toEqual([{ bubbleId: 'test', action: 'dismissed' }]);
    await page.close();
  });

  it('sends "timeout" after 12,000 ms and hides the window', async () => {
    const page = await openBubble();
    await listening(page);
    await emit(page, 'bubble_show', spec('t'));
    await page.clock.runFor(11_999);
    expect(await calls(page, 'cmd_bubble_action')).toEqual([]);
    await page.clock.runFor(1);
    await expect
      .poll(() => calls(page, 'cmd_bubble_action'))
      .toEqual([{ bubbleId: 't', action: 'timeout' }]);
    await page.clock.runFor(400);
    await expect
      .poll(async () => (await calls(page, 'cmd_set_bubble_window_state')).at(-1))
      .toEqual({ visible: false, height: 1, stackCount: 0, shownBubbleIds: [] });
    await page.close();
  });

  it('稍后 on an ask dismisses the ask before reporting the bubble dismissed', async () => {
    const page = await openBubble();
    await listening(page);
    await emit(
      page,
      'bubble_show',
      spec('q', {
        askId: 'ask_1',
        subject: '要把这封邮件加入本周重点吗？',
        actions: [
          { key: 'yes', label: '加入' },
          { key: 'no', label: '不用' },
        ],
      }),
    );
    await page.clock.runFor(100);
    await page.getByRole('button', { name: '稍后' }).click();
    await expect
      .poll(() => commandOrder(page))
      .toEqual(['cmd_dismiss_agent_ask', 'cmd_bubble_action']);
    expect(await calls(page, 'cmd_dismiss_agent_ask')).toEqual([{ id: 'ask_1' }]);
    expect(await calls(page, 'cmd_bubble_action')).toEqual([
      { bubbleId: 'q', action: 'dismissed' },
    ]);
    await page.clock.runFor(400);
    await expect.poll(() => page.locator('.bubble').count()).toBe(0);
    await page.close();
  });
});

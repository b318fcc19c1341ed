import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import type { BubbleSpecDto } from '@/api/types';
import { createBubbleController, type BubbleCommands } from '@/bubble/controller';
import NotificationBubble from '@/bubble/NotificationBubble.vue';
import BubbleApp from '@/bubble/BubbleApp.vue';
import { resetChannelForTests } from '@/api/shell/core';
import { installMockShell } from './mockShell';

function spec(id: string, extra: Partial<BubbleSpecDto> = {}): BubbleSpecDto {
  return {
    bubbleId: id,
    reminderId: `rem_${id}`,
    eventId: `evt_${id}`,
    askId: null,
    mailboxId: 'mb_1',
    subject: `主题 ${id}`,
    sender: 'li@example.com',
    senderLabel: '李雷',
    aiSummary: '周五前确认报价',
    importance: 'important',
    importanceScore: 0.73,
    aiRunId: null,
    autoDismissMs: 12000,
    actions: [],
    ...extra,
  };
}

const ask = (id: string, extra: Partial<BubbleSpecDto> = {}) =>
  spec(id, {
    askId: `ask_${id}`,
    actions: [
      { key: 'yes', label: '同意' },
      { key: 'no', label: '拒绝' },
    ],
    ...extra,
  });

// Records every command in order as "name:arg,arg"; a name in `failing` rejects.
function recorder(failing: string[] = []) {
  const log: string[] = [];
  const make =
    (name: string) =>
    (...args: unknown[]) => {
      log.push(`${name}:${args.join(',')}`);
      return failing.includes(name) ? Promise.reject(new Error(`${name} down`)) : Promise.resolve();
    };
  const commands: BubbleCommands = {
    bubbleAction: make('bubbleAction'),
    bubbleFocusEvent: make('bubbleFocusEvent'),
    bubbleOpenAsk: make('bubbleOpenAsk'),
    dismissAgentAsk: make('dismissAgentAsk'),
    answerAgentAsk: make('answerAgentAsk'),
    setBubbleWindowState: make('setBubbleWindowState'),
  };
  return { log, commands };
}

function controller(failing: string[] = [], height = () => 120) {
  const r = recorder(failing);
  const c = createBubbleController({
    commands: r.commands,
    measure: height,
    afterRender: () => Promise.resolve(),
  });
  return { ...r, c, ids: () => c.stack.value.map((e) => e.spec.bubbleId) };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('bubble stack', () => {
  it('draws the three newest and folds the rest; a removal brings the oldest back', () => {
    const { c, ids } = controller();
    for (const id of ['a', 'b', 'c', 'd']) c.pushBubble(spec(id));
    expect(ids()).toEqual(['d', 'c', 'b', 'a']);
    expect(c.visibleStack.value.map((e) => e.spec.bubbleId)).toEqual(['d', 'c', 'b']);
    expect(c.overflowCount.value).toBe(1);
    c.collapsed.value = true;
    c.removeBubble('c');
    expect(c.visibleStack.value.map((e) => e.spec.bubbleId)).toEqual(['d', 'b', 'a']);
    expect(c.overflowCount.value).toBe(0);
    expect(c.collapsed.value).toBe(false);
  });

  it('replaces a bubble sent again in place and restarts its timer from the new lifetime', async () => {
    const { c, ids, log } = controller();
    c.pushBubble(spec('a'));
    c.pushBubble(spec('b'));
    await vi.advanceTimersByTimeAsync(8000);
    c.pushBubble(spec('a', { subject: '新的主题', autoDismissMs: 5000 }));
    expect(ids()).toEqual(['b', 'a']);
    expect(c.stack.value[1].spec.subject).toBe('新的主题');
    await vi.advanceTimersByTimeAsync(4000); // b's 12 s are up; a's new 5 s are not
    expect(log).toEqual(['bubbleAction:b,timeout']);
    await vi.advanceTimersByTimeAsync(1000);
    expect(log).toEqual(['bubbleAction:b,timeout', 'bubbleAction:a,timeout']);
    expect(ids()).toEqual([]);
  });

  it('times out every bubble, drawn or not, and removes it even when the report fails', async () => {
    const { c, ids, log } = controller(['bubbleAction']);
    c.pushBubble(spec('stays', { autoDismissMs: 0 }));
    for (const id of ['a', 'b', 'c', 'd']) c.pushBubble(spec(id));
    await vi.advanceTimersByTimeAsync(11_999);
    expect(log).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(log.sort()).toEqual(['a', 'b', 'c', 'd'].map((id) => `bubbleAction:${id},timeout`));
    expect(ids()).toEqual(['stays']);
    expect(console.error).toHaveBeenCalledWith(
      '[bubble] action failed',
      'timeout',
      expect.any(Error),
    );
    await vi.advanceTimersByTimeAsync(600_000);
    expect(ids()).toEqual(['stays']);
  });

  it.each([
    ['ask', 'dismissed', [], ['dismissAgentAsk:ask_x', 'bubbleAction:x,dismissed']],
    ['ask', 'dismissed', ['dismissAgentAsk'], ['dismissAgentAsk:ask_x']],
    ['ask', 'timeout', [], ['bubbleAction:x,timeout']],
    ['ask', 'navigate', [], ['bubbleOpenAsk:x,ask_x']],
    ['ask', 'yes', [], ['answerAgentAsk:ask_x,yes,,bubble', 'bubbleAction:x,opened']],
    ['ask', 'yes', ['answerAgentAsk'], ['answerAgentAsk:ask_x,yes,,bubble']],
    ['mail', 'opened', [], ['bubbleFocusEvent:x,evt_x']],
    ['mail', 'dismissed', [], ['bubbleAction:x,dismissed']],
    ['mail', 'timeout', [], ['bubbleAction:x,timeout']],
  ])('%s bubble, %s (failing %j): sends %j and removes it', async (kind, action, failing, sent) => {
    const { c, ids, log } = controller(failing as string[]);
    const s = kind === 'ask' ? ask('x') : spec('x');
    c.pushBubble(s);
    await c.handleAction(s, action as string);
    expect(log).toEqual(sent);
    expect(ids()).toEqual([]);
  });

  it('dismisses every bubble at once, the folded ones too, asks as asks', async () => {
    const { c, ids, log } = controller();
    c.pushBubble(ask('q'));
    for (const id of ['a', 'b', 'c']) c.pushBubble(spec(id));
    await c.dismissAll();
    expect(log.sort()).toEqual(
      [
        'bubbleAction:a,dismissed',
        'bubbleAction:b,dismissed',
        'bubbleAction:c,dismissed',
        'bubbleAction:q,dismissed',
        'dismissAgentAsk:ask_q',
      ].sort(),
    );
    expect(ids()).toEqual([]);
  });

  it.each([
    [{ bubbleId: 'a' }, ['b']],
    [{ bubble_id: 'a' }, ['b']],
    [{ bubbleId: null, bubble_id: 'a' }, ['b']],
    [{ bubbleId: '' }, ['b', 'a']],
    [{}, ['b', 'a']],
    [null, ['b', 'a']],
    [{ bubbleId: 'zzz' }, ['b', 'a']],
  ])('bubble_dismiss %j leaves %j and sends nothing', (payload, left) => {
    const { c, ids, log } = controller();
    c.pushBubble(spec('a'));
    c.pushBubble(spec('b'));
    c.onDismissEvent(payload);
    expect(ids()).toEqual(left);
    expect(log).toEqual([]);
  });

  it('takes a mail opened elsewhere (its desktop notification) off the stack as opened', async () => {
    const { c, ids, log } = controller();
    c.pushBubble(spec('x'));
    c.pushBubble(spec('x2', { eventId: 'evt_x' }));
    c.pushBubble(spec('y'));
    c.pushBubble(ask('q', { eventId: 'evt_x' }));
    for (const payload of [null, {}, { event_id: '' }, { eventId: 'evt_x' }]) {
      await c.onMailOpened(payload);
    }
    expect(log).toEqual([]);
    await c.onMailOpened({ event_id: 'evt_x' });
    expect(log.sort()).toEqual(['bubbleAction:x,opened', 'bubbleAction:x2,opened']);
    expect(ids()).toEqual(['q', 'y']);
    // Its time-out, which would have counted the mail as ignored, never comes.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(log.filter((l) => l.startsWith('bubbleAction:x'))).toHaveLength(2);
  });

  it('answers a bubble whose 打开邮件 brought the mail up once, not again as opened elsewhere', async () => {
    const { c, ids, log } = controller();
    c.pushBubble(spec('x'));
    const clicked = c.handleAction(spec('x'), 'opened');
    // The shell tells every page to open the mail while the bubble's own answer is on its way.
    await c.onMailOpened({ event_id: 'evt_x' });
    await clicked;
    expect(log).toEqual(['bubbleFocusEvent:x,evt_x']);
    expect(ids()).toEqual([]);
  });
});

describe('window-state report', () => {
  it('sends a state only when visibility, count or height (by 1 px or more) changed', async () => {
    let height = 120;
    const { c, log } = controller([], () => height);
    await c.syncWindowState(); // first run always reports
    c.pushBubble(spec('a'));
    await Promise.all([c.syncWindowState(), c.syncWindowState()]); // overlapping: once
    height = 120.6;
    await c.syncWindowState();
    height = 140;
    await c.syncWindowState();
    c.removeBubble('a');
    await c.syncWindowState();
    // The last argument names the bubbles that arrived since the report before.
    expect(log).toEqual([
      'setBubbleWindowState:false,0,0,',
      'setBubbleWindowState:true,120,1,a',
      'setBubbleWindowState:true,140,1,',
      'setBubbleWindowState:false,0,0,',
    ]);
  });

  it('names every bubble that arrived, a refresh of one on show too, and none already gone', async () => {
    const { c, log } = controller();
    await c.syncWindowState();
    c.pushBubble(spec('a'));
    c.pushBubble(spec('b'));
    await c.syncWindowState();
    // Same count, same height: only the refresh makes this report, which its delivery waits for.
    c.pushBubble(spec('a', { subject: '新主题' }));
    await c.syncWindowState();
    await c.syncWindowState();
    c.pushBubble(spec('c'));
    c.removeBubble('c');
    await c.syncWindowState();
    expect(log).toEqual([
      'setBubbleWindowState:false,0,0,',
      'setBubbleWindowState:true,120,2,a,b',
      'setBubbleWindowState:true,120,2,a',
    ]);
  });

  it('does not resend a state whose report failed, but sends the next one', async () => {
    const { c, log } = controller(['setBubbleWindowState']);
    await c.syncWindowState();
    await c.syncWindowState();
    c.pushBubble(spec('a'));
    await c.syncWindowState();
    expect(log).toEqual(['setBubbleWindowState:false,0,0,', 'setBubbleWindowState:true,120,1,a']);
    expect(console.error).toHaveBeenCalledWith(
      '[bubble] sync window state failed',
      expect.any(Error),
    );
  });
});

describe('bubble card', () => {
  const text = (s: BubbleSpecDto) => {
    const w = mount(NotificationBubble, { props: { spec: s } });
    return {
      w,
      tag: w.find('.bubble-tag').text(),
      sender: w.find('.bubble-sender').text(),
      summary: w.find('.bubble-summary').text(),
      buttons: w.findAll('button').map((b) => b.text()),
    };
  };

  it.each([
    [{ importance: 'important', importanceScore: 0.73 }, '重要 · 73%', 'tone-important'],
    [{ importance: 'normal', importanceScore: null }, '一般', 'tone-normal'],
    [{ importance: null, importanceScore: 0.5 }, '待判定 · 50%', 'tone-unknown'],
    [{ importance: 'unknown', importanceScore: null }, '待判定', 'tone-unknown'],
  ] as const)('%j reads %s with %s', (fields, tag, tone) => {
    const card = text(spec('a', fields));
    expect(card.tag).toBe(tag);
    expect(card.w.classes()).toContain(tone);
    expect(card.w.find('.bubble-dot').classes()).toContain(tone);
  });

  it('falls back to the sender and to the privacy note', () => {
    const card = text(spec('a', { senderLabel: '', aiSummary: '' }));
    expect(card.sender).toBe('li@example.com');
    expect(card.summary).toBe('摘要受隐私规则保护，未在通知中展示');
    expect(card.w.find('.bubble-summary').classes()).toContain('muted');
  });

  it('offers the answers then 稍后 on an ask, 前往 when it has none, and 忽略 / 打开邮件 on mail', async () => {
    expect(text(ask('q')).buttons).toEqual(['同意', '拒绝', '稍后']);
    const bare = text(ask('q', { actions: [] }));
    expect(bare.buttons).toEqual(['前往', '稍后']);
    await bare.w.findAll('button')[0].trigger('click');
    await bare.w.findAll('button')[1].trigger('click');
    expect(bare.w.emitted()).toMatchObject({ action: [['navigate']], dismiss: [[]] });
    const mail = text(spec('m'));
    expect(mail.buttons).toEqual(['忽略', '打开邮件']);
    await mail.w.findAll('button')[1].trigger('click');
    expect(mail.w.emitted('open')).toHaveLength(1);
  });

  // The test delivery: no mail behind it, so nothing to open and no privacy rule to speak of.
  it('offers only 忽略 on a reminder without a mail, and reads its own text', () => {
    const test = text(
      spec('t', { eventId: '', sender: '', senderLabel: null, aiSummary: '桌面通知通道测试' }),
    );
    expect(test.buttons).toEqual(['忽略']);
    expect(test.summary).toBe('桌面通知通道测试');
    const bare = mount(NotificationBubble, {
      props: { spec: spec('u', { eventId: '', aiSummary: null }) },
    });
    expect(bare.find('.bubble-summary').exists()).toBe(false);
    expect(bare.text()).not.toContain('摘要受隐私规则保护');
  });
});

describe('bubble page', () => {
  it('listens at start, reports once, and on unmount unlistens and stops every timer', async () => {
    vi.useRealTimers();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    // A window that was never shown draws no frame: the page must report without one.
    vi.stubGlobal('requestAnimationFrame', () => 0);
    resetChannelForTests();
    const shell = installMockShell(window);
    const w = mount(BubbleApp, { attachTo: document.body });
    await vi.waitFor(() => expect(shell.callsOf('plugin:event|listen')).toHaveLength(3));
    expect(shell.callsOf('plugin:event|listen')).toEqual([
      { event: 'bubble_show' },
      { event: 'bubble_dismiss' },
      { event: 'bubble_focus_event' },
    ]);
    // A window that can show through leaves the page clear around its cards.
    expect(document.documentElement.classList.contains('opaque-window')).toBe(false);
    await vi.waitFor(() =>
      expect(shell.callsOf('cmd_set_bubble_window_state')).toEqual([
        { visible: false, height: 1, stackCount: 0, shownBubbleIds: [] },
      ]),
    );
    shell.emit('bubble_show', spec('a'));
    await vi.waitFor(() => expect(w.findAll('.bubble')).toHaveLength(1));
    await vi.waitFor(() =>
      expect(shell.callsOf('cmd_set_bubble_window_state').slice(1)).toEqual([
        { visible: true, height: 1, stackCount: 1, shownBubbleIds: ['a'] },
      ]),
    );
    w.unmount();
    vi.unstubAllGlobals();
    expect(shell.callsOf('plugin:event|unlisten').map((a) => a.event)).toEqual([
      'bubble_show',
      'bubble_dismiss',
      'bubble_focus_event',
    ]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shell.callsOf('cmd_bubble_action')).toEqual([]);
    resetChannelForTests();
    delete window.__TANDREL_INTERNALS__;
  });

  it('fills a window that cannot show through with the cards’ colour', async () => {
    resetChannelForTests();
    installMockShell(window);
    window.__TANDREL_INTERNALS__!.opaqueWindow = true;
    const w = mount(BubbleApp, { attachTo: document.body });
    await vi.waitFor(() =>
      expect(document.documentElement.classList.contains('opaque-window')).toBe(true),
    );
    w.unmount();
    document.documentElement.classList.remove('opaque-window', 'bubble-page');
    resetChannelForTests();
    delete window.__TANDREL_INTERNALS__;
  });
});

describe('bubbles inside the web page', () => {
  it.each([
    ['the web shell (a ticket, no bridge function)', () => ({ ticket: 't' }), true],
    ['a native web view', () => ({ postMessage: () => {} }), false],
    ['no shell at all', () => undefined, false],
  ])('%s: in page %s', async (_name, internals, inPage) => {
    const { isWebShellPage } = await import('@/api/shell');
    const made = internals();
    if (made) window.__TANDREL_INTERNALS__ = made;
    else delete window.__TANDREL_INTERNALS__;
    expect(isWebShellPage()).toBe(inPage);
    delete window.__TANDREL_INTERNALS__;
  });

  it('stacks an ask in the corner and answers it as answered from the bubble', async () => {
    vi.useRealTimers();
    resetChannelForTests();
    const shell = installMockShell(window);
    const { default: BubbleCorner } = await import('@/bubble/BubbleCorner.vue');
    const w = mount(BubbleCorner, { attachTo: document.body });
    await vi.waitFor(() => expect(shell.callsOf('plugin:event|listen')).toHaveLength(3));
    shell.emit('bubble_show', ask('q'));
    await vi.waitFor(() => expect(w.findAll('.bubble')).toHaveLength(1));
    await w.findAll('.bubble button')[1].trigger('click');
    await vi.waitFor(() => expect(w.findAll('.bubble')).toHaveLength(0));
    expect(shell.callsOf('cmd_answer_agent_ask')).toEqual([
      { id: 'ask_q', optionKey: 'no', note: null, answeredVia: 'bubble' },
    ]);
    expect(shell.callsOf('cmd_bubble_action')).toEqual([{ bubbleId: 'q', action: 'opened' }]);
    // Reported as the bubble window reports, so that the shell knows the bubble was on screen.
    expect(shell.callsOf('cmd_set_bubble_window_state')).toEqual([
      { visible: true, height: 1, stackCount: 1, shownBubbleIds: ['q'] },
      { visible: false, height: 1, stackCount: 0, shownBubbleIds: [] },
    ]);
    w.unmount();
    resetChannelForTests();
    delete window.__TANDREL_INTERNALS__;
  });
});

describe('room left below the main page for the bubbles', () => {
  const room = () => document.documentElement.style.getPropertyValue('--bubble-room');

  it('is a whole number of pixels, and nothing for anything but a positive size', async () => {
    const { setBubbleRoom } = await import('@/bubble/room');
    const cases: Array<[number, string]> = [
      [152.2, '153px'],
      [0, '0px'],
      [-4, '0px'],
      [Number.NaN, '0px'],
      [Number.POSITIVE_INFINITY, '0px'],
    ];
    for (const [px, css] of cases) {
      setBubbleRoom(px);
      expect(room(), String(px)).toBe(css);
    }
  });

  it('follows the bubble window: its page says how tall its stack stands, then that it is gone', async () => {
    vi.useRealTimers();
    vi.stubGlobal('requestAnimationFrame', () => 0);
    resetChannelForTests();
    const { followBubbleRoom } = await import('@/bubble/room');
    const stop = followBubbleRoom();
    const shell = installMockShell(window);
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
      height: 140,
    } as DOMRect);
    const w = mount(BubbleApp, { attachTo: document.body });
    await vi.waitFor(() => expect(shell.callsOf('plugin:event|listen')).toHaveLength(3));
    shell.emit('bubble_show', spec('a'));
    // The window's height and the margin it keeps above the bottom of the screen.
    await vi.waitFor(() => expect(room()).toBe('148px'));
    await w.find('.bubble button').trigger('click');
    await vi.waitFor(() => expect(room()).toBe('0px'));
    w.unmount();
    stop();
    vi.unstubAllGlobals();
    resetChannelForTests();
    delete window.__TANDREL_INTERNALS__;
  });

  it('follows the corner stack of the web page, and is given back when it goes', async () => {
    vi.useRealTimers();
    resetChannelForTests();
    const shell = installMockShell(window);
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({
      height: 140,
    } as DOMRect);
    const { default: BubbleCorner } = await import('@/bubble/BubbleCorner.vue');
    const w = mount(BubbleCorner, { attachTo: document.body });
    await vi.waitFor(() => expect(shell.callsOf('plugin:event|listen')).toHaveLength(3));
    shell.emit('bubble_show', spec('c'));
    await vi.waitFor(() => expect(room()).toBe('152px'));
    await w.find('.bubble button').trigger('click');
    await vi.waitFor(() => expect(room()).toBe('0px'));
    shell.emit('bubble_show', spec('d'));
    await vi.waitFor(() => expect(room()).toBe('152px'));
    w.unmount();
    expect(room()).toBe('0px');
    resetChannelForTests();
    delete window.__TANDREL_INTERNALS__;
  });
});

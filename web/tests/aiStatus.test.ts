// The AI's state as the page says it, in one voice: the inbox's AI batch button and its outcome
// while the AI is paused and after, the sentinel's status card and notice for tiers on the local
// rule engine, and the probe of a tier set to that engine.

import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import ScreenInbox from '@/screens/ScreenInbox.vue';
import SentinelStatusCards from '@/components/sentinel/SentinelStatusCards.vue';
import type { AiTierStatusDto, AppSnapshot } from '@/api/types';
import { aiWaitingAlert } from '@/utils/aiPause';
import { smartMailTime } from '@/utils/datetime';
import { freshShellEachTest } from './screenSetup';
import { emptySnapshot, row } from './fixtures/snapshot';
import { allStores } from './allStores';

const NOW = Date.parse('2026-05-18T06:00:00Z');
const PAUSE_END = '2026-05-18T06:04:30Z';

function tier(parts: Partial<AiTierStatusDto> = {}): AiTierStatusDto {
  return {
    provider: 'openai_compatible',
    model: 'gpt-4o-mini',
    configured: true,
    hasKey: true,
    circuitOpen: false,
    circuitOpensUntil: null,
    lastFailureReason: null,
    lastFailureAt: null,
    ...parts,
  };
}

/** Two mails waiting for the AI, with the AI paused until PAUSE_END (or not, with null). */
function waiting(pausedUntil: string | null, aiError: string | null = null): AppSnapshot {
  const base = emptySnapshot();
  const fast = tier(
    pausedUntil
      ? {
          circuitOpen: true,
          circuitOpensUntil: pausedUntil,
          lastFailureReason: 'endpoint_error_503',
        }
      : {},
  );
  return {
    ...base,
    settings: { ...base.settings, aiEnabled: true },
    decisions: [row('evt_a', { aiError }), row('evt_b', { aiError })],
    aiRuntimeStatus: {
      ...base.aiRuntimeStatus,
      fast,
      capable: tier(),
      aiPausedUntil: pausedUntil,
    },
  };
}

const fresh = freshShellEachTest();
afterEach(() => {
  vi.useRealTimers();
});

describe('the inbox AI batch button', () => {
  const button = (w: ReturnType<typeof mount>) => w.find('.ai-batch-btn');

  it('says the AI is paused and until when, and comes back when the pause has passed', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'], now: NOW });
    const store = allStores();
    store.snapshot.snapshot = waiting(PAUSE_END);
    const w = mount(ScreenInbox, { global: { stubs: { DecisionRow: true } } });
    await flushPromises();
    const at = smartMailTime(PAUSE_END);
    expect(button(w).text()).toBe(`AI 暂停中 · ${at} 恢复 (2)`);
    expect(button(w).attributes('disabled')).toBeDefined();
    expect(button(w).attributes('title')).toBe(
      `模型连续失败 3 次，AI 暂停到 ${at}；届时会自动处理这 2 封邮件。` +
        '在系统设置里「检测 AI 是否可用」成功可提前恢复',
    );

    // The pause's end passes before any new snapshot: the button is the batch again.
    vi.advanceTimersByTime(5 * 60_000);
    await flushPromises();
    expect(button(w).text()).toBe('AI 处理未处理 (2)');
    expect(button(w).attributes('disabled')).toBeUndefined();
    w.unmount();
  });

  it.each([
    [
      'the AI paused during the batch',
      () => waiting(new Date(Date.now() + 240_000).toISOString()),
      (at: string) => `AI 暂停中，${at} 恢复：其余 2 封会在恢复后自动处理`,
    ],
    [
      'every mail failed',
      () =>
        waiting(
          null,
          'core: adapter error: Failed to connect to 127.0.0.1 port 1: Connection refused',
        ),
      () =>
        '还有 2 封没有处理成功：连接不上服务器：请检查服务器地址、端口和网络。' +
        '详情：Failed to connect to 127.0.0.1 port 1: Connection refused',
    ],
  ])('after a batch in which %s, says what still waits', async (_name, after, text) => {
    const store = allStores();
    store.snapshot.snapshot = waiting(null);
    const later = after();
    fresh.shell.results.cmd_process_unprocessed_with_ai = 0;
    fresh.shell.results.cmd_snapshot = later;
    const w = mount(ScreenInbox, { global: { stubs: { DecisionRow: true } } });
    await flushPromises();
    await button(w).trigger('click');
    await flushPromises();
    expect(store.toast.notice).not.toBe('没有待 AI 处理的邮件');
    expect(store.toast.error).toBe(text(smartMailTime(later.aiRuntimeStatus.aiPausedUntil ?? '')));
    w.unmount();
  });

  it('says nothing waits only when nothing does', async () => {
    const store = allStores();
    store.snapshot.snapshot = waiting(null);
    fresh.shell.results.cmd_process_unprocessed_with_ai = 2;
    fresh.shell.results.cmd_snapshot = { ...waiting(null), decisions: [] };
    const w = mount(ScreenInbox, { global: { stubs: { DecisionRow: true } } });
    await flushPromises();
    await button(w).trigger('click');
    await flushPromises();
    expect([store.toast.notice, store.toast.error]).toEqual(['AI 已处理 2 封邮件', null]);
    w.unmount();
  });
});

describe('the sentinel status card', () => {
  const local = (model: string) =>
    tier({ provider: 'local_heuristic', model, hasKey: false, configured: true });
  const rows = (w: ReturnType<typeof mount>) =>
    w
      .findAll('.kv')
      .map((kv) => [kv.find('.k').text(), kv.find('.v').text(), kv.attributes('title')]);

  it('names tiers on the local rule engine as such, with what each tier does', async () => {
    const store = allStores();
    const base = emptySnapshot();
    store.snapshot.snapshot = {
      ...base,
      aiRuntimeStatus: {
        ...base.aiRuntimeStatus,
        capable: local('rule-parser-heuristic-v1'),
        fast: local('heuristic-keywords-v1'),
        aiDisabledPendingCount: 2,
      },
    };
    const w = mount(SentinelStatusCards, {
      props: {
        kind: 'status',
        accountStatus: 'connected',
        accountTone: 'allow',
        focusById: new Map(),
      },
    });
    const localMeta = '不调用模型 · 要让 AI 整理邮件，请为此档位选择 OpenAI 兼容接口';
    expect(rows(w).slice(1, 4)).toEqual([
      ['智能整理', '使用本机整理', undefined],
      [
        '高级模型',
        '本地规则',
        `高级模型：默认负责整理待办、生成提醒、沉淀长期记忆和理解规则描述 · ${localMeta}`,
      ],
      [
        '快速模型',
        '本地规则',
        `快速模型：默认负责判断邮件重要程度、回忆你的偏好和通知投递 · ${localMeta}`,
      ],
    ]);
    expect(w.text()).not.toContain('已就绪');
    w.unmount();
  });

  it('says the AI is paused until when while it is', async () => {
    vi.useFakeTimers({ toFake: ['Date'], now: NOW });
    const store = allStores();
    store.snapshot.snapshot = waiting(PAUSE_END);
    const w = mount(SentinelStatusCards, {
      props: {
        kind: 'status',
        accountStatus: 'connected',
        accountTone: 'allow',
        focusById: new Map(),
      },
    });
    expect(
      rows(w)
        .slice(1, 4)
        .map(([k, v]) => [k, v]),
    ).toEqual([
      ['智能整理', `AI 暂停中 · ${smartMailTime(PAUSE_END)} 恢复`],
      ['高级模型', '已就绪'],
      ['快速模型', '暂时停用'],
    ]);
    w.unmount();
  });
});

describe('the notice of mail waiting for the AI', () => {
  it.each([
    ['nothing waits', emptySnapshot().aiRuntimeStatus, 0, null],
    [
      'remote AI is off',
      { ...emptySnapshot().aiRuntimeStatus, aiDisabledPendingCount: 3 },
      3,
      {
        head: '远程 AI 未开启',
        line: '3 封邮件等待分类和主线整理：在系统设置里开启远程 AI 后会自动处理。',
      },
    ],
    [
      'the AI is paused',
      { ...emptySnapshot().aiRuntimeStatus, aiPausedUntil: PAUSE_END },
      2,
      {
        head: `AI 暂停中 · ${smartMailTime(PAUSE_END)} 恢复`,
        line: '模型连续失败 3 次，暂时停用；2 封邮件会在恢复后自动处理。',
      },
    ],
    [
      'the pause has passed',
      { ...emptySnapshot().aiRuntimeStatus, aiPausedUntil: '2026-05-18T05:59:00Z' },
      2,
      null,
    ],
  ])('%s', (_name, status, pending, alert) => {
    expect(aiWaitingAlert(status, pending, NOW)).toEqual(alert);
  });
});

describe('the probe of a tier on the local rule engine', () => {
  it('answers with what the engine does, not that the AI chain is broken', async () => {
    const store = allStores();
    store.snapshot.snapshot = emptySnapshot();
    fresh.shell.results.cmd_snapshot = store.snapshot.snapshot;
    const reason =
      '快速模型用的是本地规则引擎：它不调用模型，邮件只按你的规则分拣，不会交给 AI 整理；要让 AI ' +
      '整理邮件，请为它选择 OpenAI 兼容接口';
    fresh.shell.results.cmd_ai_diagnostic_probe = {
      ok: true,
      reason,
      tierUsed: 'local_heuristic',
      provider: 'local_heuristic',
      modelUsed: 'heuristic-keywords-v1',
    };
    expect(await store.setup.runAiDiagnosticProbe()).toBe(true);
    expect([store.toast.notice, store.toast.error]).toEqual([`检测完成：${reason}`, null]);
  });
});

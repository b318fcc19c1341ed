// The setting-up screens in the built page with a stand-in bridge: the cloud card's states that
// the real binary's tests cannot hold still (the first status read, a build without the cloud
// feature), and the settings screen over a snapshot with usage, tier status and focus projects.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { hasChromium, launch, problemsOf, screenshot, serveDist } from './harness';
import { installMockShell, type MockShellOptions } from '../tests/mockShell';
import { seededSnapshot } from '../tests/fixtures/snapshot';
import type { AppSnapshot } from '../src/api/types';

const T = '2026-01-01T08:00:00Z';

function withSettingsData(s: AppSnapshot): AppSnapshot {
  const tier = {
    provider: 'openai_compatible',
    model: 'gpt-4o-mini',
    configured: true,
    hasKey: true,
    circuitOpen: false,
    circuitOpensUntil: null,
    lastFailureReason: null,
    lastFailureAt: null,
  };
  return {
    ...s,
    aiRuntimeStatus: {
      ...s.aiRuntimeStatus,
      capable: { ...tier, model: 'gpt-4o', hasKey: false },
      fast: { ...tier, lastFailureReason: 'timeout', lastFailureAt: T },
      recentRunsTotal: 12,
      recentRunsFallback: 3,
    },
    focusProjects: [
      {
        id: 'f1',
        title: 'Q3 OKR 评审',
        waitingOn: { kind: 'person', value: '市场组' },
        desiredOutcome: '本周内拿到反馈',
        dueAt: T,
        priority: 'top',
        status: 'active',
        keywords: ['OKR', '预算'],
        mailboxScope: null,
        createdAt: T,
        updatedAt: T,
        archivedAt: null,
      },
      {
        id: 'f2',
        title: '供应商合同',
        waitingOn: { kind: 'self_' },
        desiredOutcome: null,
        dueAt: null,
        priority: 'top',
        status: 'active',
        keywords: [],
        mailboxScope: null,
        createdAt: T,
        updatedAt: T,
        archivedAt: null,
      },
      {
        id: 'f3',
        title: '旧项目',
        waitingOn: { kind: 'nothing' },
        desiredOutcome: null,
        dueAt: null,
        priority: 'normal',
        status: 'archived',
        keywords: [],
        mailboxScope: null,
        createdAt: T,
        updatedAt: T,
        archivedAt: T,
      },
    ],
  };
}

describe.skipIf(!hasChromium)('the setting-up screens in chromium', () => {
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

  async function open(shell: MockShellOptions, after = ''): Promise<Page> {
    const page = await browser.newPage({ viewport: { width: 1320, height: 840 } });
    const problems: string[] = [];
    page.on('pageerror', (err) => problems.push(String(err)));
    (page as Page & { problems: string[] }).problems = problems;
    await page.addInitScript(() => localStorage.setItem('tandrel:first-run-completed', '1'));
    await page.addInitScript(
      `(${installMockShell.toString()})(window, ${JSON.stringify(shell)});${after}`,
    );
    await page.goto(server.url);
    await page.locator('.nav-item', { hasText: '邮箱账户' }).click();
    return page;
  }

  it('shows the first status read and a build without the cloud feature', async () => {
    const snapshot = seededSnapshot();
    const results = { cmd_snapshot: snapshot, cmd_list_chat_sessions: [] };
    // A status read that never answers holds the card in its first state.
    let page = await open(
      { results },
      'window.__TANDREL_MOCK__.handlers.cmd_cloud_status = () => new Promise(() => {});',
    );
    const card = page.locator('.cloud-card');
    await card.locator('.card-head h3', { hasText: '云服务状态检测中…' }).waitFor();
    expect(await card.locator('.card-head .tag').innerText()).toBe('检测中');
    await screenshot(page, 'cloud-0-unknown.png');
    expect(problemsOf(page)).toEqual([]);
    await page.close();

    page = await open({
      results: {
        ...results,
        cmd_cloud_status: {
          featureCompiled: false,
          enabled: false,
          baseUrl: '',
          accountUrl: '',
          deviceId: '',
        },
      },
    });
    await page
      .locator('.cloud-card .card-head h3', { hasText: '当前版本暂不支持云同步' })
      .waitFor();
    expect(await page.locator('.cloud-card button').count()).toBe(0);
    await page.locator('.mailbox-card').first().waitFor();
    await screenshot(page, 'cloud-0-unavailable.png');
    expect(problemsOf(page)).toEqual([]);
    await page.close();
  });

  it('shows the settings cards over a full snapshot', async () => {
    const snapshot = withSettingsData(seededSnapshot());
    const page = await open({
      results: {
        cmd_snapshot: snapshot,
        cmd_list_chat_sessions: [],
        cmd_cloud_status: {
          featureCompiled: true,
          enabled: true,
          baseUrl: 'https://cloud.example',
          accountUrl: 'https://account.example',
          deviceId: 'dev-1',
        },
      },
      failures: {
        cmd_cloud_refresh: 'missing refresh token',
        cmd_cloud_me: 'missing access token',
      },
    });
    await page.locator('.nav-item', { hasText: '系统设置' }).click();
    // The fast tier's last call timed out: not ready beside that failure.
    await page.locator('.runtime-fast .tag', { hasText: '最近失败' }).waitFor();
    expect(await page.locator('.runtime-fast').innerText()).toContain('请求超时');
    expect(await page.locator('.runtime-capable .tag').innerText()).toBe('未配置密钥');
    await screenshot(page, 'settings-seeded-1-models.png');
    await page.locator('.task-policy-group').scrollIntoViewIfNeeded();
    await screenshot(page, 'settings-seeded-2-tasks.png');
    const focus = page.locator('.focus-settings-card');
    await focus.scrollIntoViewIfNeeded();
    // Two active Top projects: a third is held back.
    await focus.locator('input[placeholder="Q3 OKR 评审"]').fill('第三个');
    await focus.locator('.field', { hasText: '优先级' }).locator('select').selectOption('top');
    await focus.locator('.focus-editor-warning', { hasText: 'Top 焦点最多 2 条' }).waitFor();
    expect(await focus.locator('button[type=submit]').isDisabled()).toBe(true);
    await focus.locator('.focus-archive summary').click();
    await screenshot(page, 'settings-seeded-3-focus.png');
    await page.locator('.settings-cloud-card').scrollIntoViewIfNeeded();
    await screenshot(page, 'settings-seeded-4-webhook-cloud.png');
    expect(problemsOf(page)).toEqual([]);
    await page.close();
  });
});

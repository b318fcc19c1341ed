// The cloud account card on the real binary, against the scripted account platform and sync
// service (testing/cloud_peer) and a stand-in for the system browser: a denied sign-in, the
// sign-in through the browser, the first sync, the sync channel and sign-out, with a screenshot
// of each state of the card. Nothing here calls the store.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launch, screenshot } from '../harness';
import { openApp, pageAddress, startApp, type AppRun } from './harness';
import { startCloudPeer, type CloudPeer } from './cloudPeer';

function cloudCard(page: Page) {
  return page.locator('.cloud-card');
}

async function headline(page: Page, text: string): Promise<void> {
  await cloudCard(page).locator('.card-head h3', { hasText: text }).waitFor();
}

describe('the cloud account card on the real binary', () => {
  let cloud: CloudPeer;
  let run: AppRun;
  let browser: Browser;

  beforeAll(async () => {
    cloud = await startCloudPeer();
    run = await startApp({ env: cloud.env });
    browser = await launch();
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
    await cloud?.stop();
  });

  it('signs in through the browser, runs the first sync, switches the channel and signs out', async () => {
    const { page, problems } = await openApp(browser, run);
    await page.locator('section.onboarding-shell').waitFor();
    await page.locator('.onboarding-actions button', { hasText: '添加邮箱' }).click();
    const card = cloudCard(page);

    // Configured, not signed in: the steps, the addresses and the scopes.
    await headline(page, '未连接云服务');
    expect(await card.locator('.card-head .tag').innerText()).toBe('未连接');
    expect(await card.locator('.cloud-meta').innerText()).toContain(cloud.accountUrl);
    expect(await page.locator('.account-card .ttl').innerText()).not.toBe('');
    await screenshot(page, 'cloud-1-idle.png');

    // A sign-in the user denies at the platform: the card says so and offers a retry.
    await card.locator('.cloud-step-idle .btn-primary', { hasText: '开启云通道' }).click();
    await headline(page, '请在浏览器中完成授权');
    const link = card.locator('.cloud-link');
    await link.waitFor();
    const address = await link.innerText();
    expect(address.startsWith(`${cloud.accountUrl}/authorize?`)).toBe(true);
    // Clicking the address opens it in the system browser again, never in this window.
    await link.click();
    await expect.poll(() => cloud.opened().length).toBe(2);
    expect(cloud.opened()).toEqual([address, address]);
    expect(page.url()).toBe(pageAddress(run));
    await screenshot(page, 'cloud-2-authorizing.png');
    cloud.answer('deny');
    await headline(page, '云服务连接失败');
    expect(await card.locator('.cloud-error').innerText()).toMatch(/^等待浏览器授权超时或失败：/);
    await screenshot(page, 'cloud-3-error.png');

    // Retried and approved: signed in, the device registered and the first sync run.
    await card.locator('.cloud-actions .btn-primary', { hasText: '重试开启云通道' }).click();
    await expect.poll(() => cloud.opened().length).toBe(3);
    // The stand-in for the second "browser" of the retried sign-in has the last address.
    cloud.answer('approve');
    await headline(page, '已连接：端到端用户');
    await page.locator('.app-toast', { hasText: '奥斯蒂凡云账号已登录' }).waitFor();
    await card.locator('.cloud-sync-head .tag', { hasText: '已同步' }).waitFor();
    expect(await card.locator('.cloud-error').count()).toBe(0);
    expect(await card.locator('.cloud-sync-head').innerText()).toContain('最近同步：刚刚');
    await screenshot(page, 'cloud-4-connected.png');

    // Back on the screen later: the local watermark shows the first-sync bar until a sync ends.
    await page.locator('.nav-item', { hasText: '系统设置' }).click();
    await page.locator('.settings-cloud-card .tag', { hasText: '可开启' }).waitFor();
    await page.locator('.nav-item', { hasText: '邮箱账户' }).click();
    await headline(page, '已连接：端到端用户');
    const bar = card.locator('.sync-progress');
    await bar.waitFor();
    expect(await bar.locator('.sync-progress-counts').innerText()).toBe('0 / 0');
    await screenshot(page, 'cloud-5-first-sync-bar.png');
    await card.locator('.cloud-sync-head button', { hasText: '立即同步' }).click();
    await card.locator('.cloud-sync-head .tag', { hasText: '已同步' }).waitFor();
    await bar.waitFor({ state: 'detached' });

    // The sync channel, on and off from the card.
    await card
      .locator('.cloud-profile .cloud-actions .btn-primary', { hasText: '开启云通道' })
      .click();
    await page.locator('.app-toast', { hasText: '雀窝云通道已开启' }).waitFor();
    await card.locator('.cloud-profile-row .tag', { hasText: '已开启' }).waitFor();
    await screenshot(page, 'cloud-6-channel-on.png');

    // Signing out switches the channel off and returns to the idle step; the stored sign-in
    // brings the account back when the screen is opened again.
    await card.locator('.cloud-profile .cloud-actions .btn-ghost', { hasText: '退出登录' }).click();
    await page.locator('.app-toast', { hasText: '已断开本地云通道' }).waitFor();
    await headline(page, '未连接云服务');
    await screenshot(page, 'cloud-7-signed-out.png');
    await page.locator('.nav-item', { hasText: '系统设置' }).click();
    await page.locator('.settings-cloud-card .tag', { hasText: '需要登录奥斯蒂凡云' }).waitFor();
    await page.locator('.nav-item', { hasText: '邮箱账户' }).click();
    await headline(page, '已连接：端到端用户');
    await card.locator('.cloud-profile-row .tag', { hasText: '已关闭' }).waitFor();

    expect(problems).toEqual([]);
    await page.close();
  });
});

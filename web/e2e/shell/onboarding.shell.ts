// The front end served by the real binary, from first run to a synced mailbox, with a
// screenshot of each step under build/screenshots/.
//
// The mailbox is added and synced here through the application store's action pattern (runAction)
// running the command client's own channel, called from the page, so that this test watches the
// frame and the sync's progress alone; accounts.shell.ts adds it by typing into the accounts form. The channel module is the very one the
// page loaded (imported again by its URL, so the same socket and listeners), and the commands
// and arguments are checked against the command client's source.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { CONNECTION_LOST, CONNECTION_REFUSED } from '../../src/api/shell/core';
import { launch, screenshot } from '../harness';
import { assertIpcSends, attach, pageAddress, startApp, type AppRun } from './harness';

interface SyncStage {
  stage: string;
  done: boolean;
  ok: boolean;
  mailboxId: string;
}

interface StoreView {
  screen: string;
  error: string | null;
  mailboxes: Array<{ id: string; email: string }>;
  accountEmail: string;
  subjects: string[];
  allowed: number | null;
}

function storeView(page: Page): Promise<StoreView> {
  return page.evaluate(() => {
    const { stores } = (window as unknown as { __e2e: Record<string, any> }).__e2e;
    const snap = stores.snapshot.snapshot;
    return {
      screen: stores.navigation.screen,
      error: stores.toast.error,
      mailboxes: (snap?.mailboxAccounts ?? []).map((m: { id: string; email: string }) => ({
        id: m.id,
        email: m.email,
      })),
      accountEmail: snap?.account?.email ?? '',
      subjects: (snap?.decisions ?? []).map((d: { subject: string }) => d.subject),
      allowed: snap?.stats?.allowed ?? null,
    };
  });
}

async function badge(page: Page, label: string): Promise<string | null> {
  const item = page.locator('.nav-item', { hasText: label });
  return (await item.locator('.nav-badge').count())
    ? (await item.locator('.nav-badge').innerText()).trim()
    : null;
}

describe('the front end on the real binary', () => {
  let run: AppRun;
  let browser: Browser;

  const open = async (url: string): Promise<{ page: Page; problems: string[] }> => {
    const page = await browser.newPage({ viewport: { width: 1320, height: 840 } });
    const problems: string[] = [];
    page.on('pageerror', (err) => problems.push(String(err)));
    page.on('console', (msg) => {
      if (msg.text().includes('Content Security Policy')) problems.push(msg.text());
    });
    // The sanitizer build answers slowly on a busy machine.
    page.setDefaultTimeout(60_000);
    await page.goto(url);
    if ((await page.locator('#app').count()) === 0) {
      throw new Error(`the app does not serve the front end: ${await page.content()}`);
    }
    return { page, problems };
  };

  beforeAll(async () => {
    assertIpcSends('cmd_add_mailbox_account', ['draft']);
    assertIpcSends('cmd_sync_mailbox_account', ['id']);
    run = await startApp();
    browser = await launch();
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('onboarding adds the Dovecot mailbox, shows the first sync and then counts its mail', async () => {
    const { dovecot } = run;
    const { page, problems } = await open(await run.address());

    // 1. A fresh data directory: the first-run screen.
    await page.locator('section.onboarding-shell').waitFor();
    // The ticket is taken out of the address once read, and a reload of the tab still connects
    // (with the reload ticket the app handed the tab).
    expect(page.url()).toBe(pageAddress(run));
    expect(await page.evaluate(() => window.location.hash)).toBe('');
    await page.reload();
    await page.locator('section.onboarding-shell').waitFor();
    await page.locator('.runtime-bar .cell-local', { hasText: '本地数据 正常' }).waitFor();
    expect(page.url()).toBe(pageAddress(run));
    await attach(page);
    expect((await storeView(page)).mailboxes).toEqual([]);
    await screenshot(page, 'shell-1-onboarding.png');

    // 2. The mailbox on the private Dovecot, added as the accounts form adds it.
    const added = await page.evaluate(
      (draft) => {
        const { stores, invoke } = (window as unknown as { __e2e: Record<string, any> }).__e2e;
        return stores.setup.runAction({
          name: 'addMailboxAccount',
          run: () => invoke('cmd_add_mailbox_account', { draft }),
        });
      },
      {
        provider: 'imap',
        email: dovecot.user,
        displayName: '端到端测试邮箱',
        imapHost: dovecot.host,
        imapPort: dovecot.port,
        authType: 'app_password',
        credentialRef: dovecot.password,
      },
    );
    expect({ added, error: (await storeView(page)).error }).toEqual({ added: true, error: null });
    // A mailbox ends the first run: the frame replaces the onboarding screen.
    await page.locator('section.onboarding-shell').waitFor({ state: 'detached' });
    await page.locator('.title-text', { hasText: `坦德尔 · ${dovecot.user}` }).waitFor();
    const view = await storeView(page);
    expect(view.mailboxes.map((m) => m.email)).toEqual([dovecot.user]);
    expect(await badge(page, '邮箱账户')).toBe('1');
    await screenshot(page, 'shell-2-mailbox-added.png');

    // 3. The first sync: its progress reaches the store through the page's own listener.
    const id = view.mailboxes[0].id;
    await page.evaluate((id) => {
      const e2e = (window as unknown as { __e2e: Record<string, any> }).__e2e;
      e2e.sync = e2e.stores.setup
        .runAction({
          name: 'syncMailbox',
          run: () => e2e.invoke('cmd_sync_mailbox_account', { id }),
        })
        .then((ok: boolean) => ({ ok, seen: [...e2e.seen] }));
    }, id);
    await page.waitForFunction((id) => {
      const { stores } = (window as unknown as { __e2e: Record<string, any> }).__e2e;
      return stores.progress.syncStages[id] !== undefined;
    }, id);
    await screenshot(page, 'shell-3-sync-progress.png');
    const synced = (await page.evaluate(
      () => (window as unknown as { __e2e: Record<string, any> }).__e2e.sync,
    )) as { ok: boolean; seen: SyncStage[] };
    expect({ synced: synced.ok, error: (await storeView(page)).error }).toEqual({
      synced: true,
      error: null,
    });
    // The stages the store recorded until the sync and the reload after it were done.
    const stages = synced.seen;
    const ours = stages.filter((s) => s.mailboxId === id);
    expect(ours.length).toBeGreaterThan(1);
    expect(ours.at(-1)).toMatchObject({ done: true, ok: true });

    // 4. The synced mail, counted by the frame.
    const after = await storeView(page);
    expect([...after.subjects].sort()).toEqual([...dovecot.subjects].sort());
    await page.locator('.title-text', { hasText: `坦德尔 · ${dovecot.user}` }).waitFor();
    expect(after.allowed).toBe(dovecot.subjects.length);
    await page
      .locator('.nav-item', { hasText: '收件箱' })
      .locator('.nav-badge', { hasText: String(dovecot.subjects.length) })
      .waitFor();
    expect(await badge(page, '邮箱账户')).toBe('1');
    await screenshot(page, 'shell-4-synced.png');

    expect(problems).toEqual([]);
    await page.close();
  });

  it('a page opened with a wrong ticket says to open the newest address the app printed', async () => {
    const wrong = run.url.replace(/#ticket=.*$/, '#ticket=0000');
    const { page, problems } = await open(wrong);
    await page.locator('.app-toast', { hasText: CONNECTION_REFUSED }).waitFor();
    expect(await page.locator('.runtime-bar-source').innerText()).toBe(CONNECTION_REFUSED);
    expect(await page.locator('.runtime-bar .cell-local').innerText()).toBe('本地数据 已断开');
    await screenshot(page, 'shell-wrong-ticket.png');
    expect(problems).toEqual([]);
    await page.close();
  });

  // Last: it stops the app.
  it('the frame says the page is reconnecting once the app stops', async () => {
    const { page, problems } = await open(await run.address());
    const bar = page.locator('.runtime-bar');
    await bar.locator('.cell-local', { hasText: '本地数据 正常' }).waitFor();
    expect(await bar.locator('.runtime-bar-source').innerText()).toBe('本地为准');

    await run.app.stop();
    await bar.locator('.cell-local', { hasText: '本地数据 已断开' }).waitFor();
    expect(await bar.locator('.cell-local').getAttribute('class')).toContain('tone-bad');
    expect(await bar.locator('.runtime-bar-source').innerText()).toBe(CONNECTION_LOST);
    await screenshot(page, 'shell-backend-stopped.png');
    expect(problems).toEqual([]);
    await page.close();
  });
});

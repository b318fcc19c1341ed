// What a user's browser keeps of the app: a Chromium with a profile of its own on disk opens the
// real binary by its printed address, reloads the tab, is turned away by the address it used
// already and opens a second tab by the newest one, and is closed. Every file the profile left
// is then searched for every ticket the run printed or handed to a tab: each one found opens
// nothing (an address the history keeps was spent by its visit, a closed tab's reload ticket
// lapses a while after the tab went), the newest address, good still, is nowhere in the profile,
// and the spent address, opened again, is refused.

import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { CONNECTION_REFUSED } from '../../src/api/shell/core';
import { launch, launchPersistent, screenshot } from '../harness';
import { pageAddress, startApp, ticketIsGood, ticketOf, type AppRun } from './harness';

// Every regular file under the folder.
function filesUnder(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return filesUnder(path);
    return entry.isFile() ? [path] : [];
  });
}

// Whether the bytes hold the text, as UTF-8 (or Latin-1) or as UTF-16, the two forms the
// browser stores text in.
function holds(bytes: Buffer, text: string): boolean {
  return bytes.includes(Buffer.from(text, 'utf8')) || bytes.includes(Buffer.from(text, 'utf16le'));
}

const keptTicket = (page: Page) =>
  page.evaluate(() => sessionStorage.getItem('tandrel:web-shell-ticket'));

describe('a browser profile the app was opened in', () => {
  let run: AppRun;
  let plain: Browser;
  let profile: string;

  beforeAll(async () => {
    run = await startApp();
    plain = await launch();
    profile = mkdtempSync(join(tmpdir(), 'tandrel-profile-'));
  });

  afterAll(async () => {
    await plain?.close();
    await run?.stop();
    if (profile) rmSync(profile, { recursive: true, force: true });
  });

  it('keeps no ticket that still opens a page once the browser is closed', async () => {
    const browser = await launchPersistent(profile);
    const page = await browser.newPage();
    page.setDefaultTimeout(60_000);
    const first = await run.address();
    await page.goto(first);
    const inside = (p: Page) =>
      p.locator('.runtime-bar .cell-local', { hasText: '本地数据 正常' }).waitFor();
    await inside(page);
    const handed = [await keptTicket(page)];
    expect(handed[0]).toMatch(/^[0-9a-f]{64}$/);

    // A reload connects with the tab's reload ticket, which is spent and replaced.
    await page.reload();
    await inside(page);
    handed.push(await keptTicket(page));
    expect(handed[1]).toMatch(/^[0-9a-f]{64}$/);
    expect(handed[1]).not.toBe(handed[0]);
    await screenshot(page, 'profile-1-reloaded.png');

    // The address used already opens nothing in another tab; the newest one does.
    const used = await browser.newPage();
    used.setDefaultTimeout(60_000);
    await used.goto(first);
    await used.locator('.runtime-bar-source', { hasText: CONNECTION_REFUSED }).waitFor();
    await screenshot(used, 'profile-2-used-address.png');
    await used.close();
    const second = await browser.newPage();
    second.setDefaultTimeout(60_000);
    await second.goto(await run.address());
    await inside(second);
    handed.push(await keptTicket(second));
    await browser.close();

    const files = filesUnder(profile).map((path) => ({ path, bytes: readFileSync(path) }));
    const secrets = [...new Set([...run.printedTickets(), ...(handed as string[])])];
    const found = secrets.filter((secret) => files.some((f) => holds(f.bytes, secret)));
    // The search finds what the browser keeps: the history holds the first address.
    const history = join(profile, 'Default', 'History');
    expect(statSync(history).isFile()).toBe(true);
    expect(holds(readFileSync(history), ticketOf(first))).toBe(true);
    // The newest address, never opened, still opens a tab, and the profile does not hold it.
    const newest = ticketOf(run.url);
    expect(found).not.toContain(newest);

    // Whatever the profile holds opens nothing: at once for a ticket spent, within the while a
    // reload takes for the reload ticket of the tab that was open when the browser closed.
    const probe = await plain.newPage();
    await probe.goto(`${pageAddress(run)}probe`);
    expect(await ticketIsGood(probe, newest)).toBe(true);
    for (const secret of found) {
      await expect
        .poll(() => ticketIsGood(probe, secret), { timeout: 120_000, interval: 1_000 })
        .toBe(false);
    }
    for (const secret of handed) expect(await ticketIsGood(probe, secret!)).toBe(false);

    // The used address from the history, opened again, is refused.
    const again = await plain.newPage();
    again.setDefaultTimeout(60_000);
    await again.goto(first);
    await again.locator('.runtime-bar-source', { hasText: CONNECTION_REFUSED }).waitFor();
    await screenshot(again, 'profile-3-history-address.png');
    // The newest address was spent by nothing of this: it still opens a tab.
    expect(ticketOf(run.url)).toBe(newest);
    console.log(
      `profile files holding a ticket: ${files
        .filter((f) => found.some((s) => holds(f.bytes, s)))
        .map((f) => f.path.slice(profile.length + 1))
        .join(', ')}`,
    );
  }, 300_000);
});

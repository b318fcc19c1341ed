// The real binary's web shell seen from a page in Chromium: who may talk to it, and what its
// commands answer on a fresh data directory and with a real IMAP mailbox.

import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { launch } from '../harness';
import {
  assertIpcSends,
  binaryVersion,
  bridgeCall,
  bridgeEvents,
  openBridge,
  openTicketBridge,
  rawStatus,
  startApp,
  ticketOf,
  upgradeHead,
  type AppRun,
} from './harness';

// The snapshot's parts in the order the app writes them.
const SNAPSHOT_KEYS = [
  'account',
  'mailboxAccounts',
  'aiUsage',
  'aiRuntimeStatus',
  'firstScanSummary',
  'recentHarnessRuns',
  'memoryMetrics',
  'stats',
  'dashboardOverview',
  'ruleCandidates',
  'decisions',
  'ruleGroups',
  'memory',
  'channels',
  'notifyHistory',
  'audit',
  'settings',
  'cloudOn',
  'uptime',
  'version',
  'threadLines',
  'decisionItems',
  'outgoingMessages',
  'focusProjects',
  'agentAsks',
  'userAssignments',
  'assignmentCandidates',
  'activeChatSession',
  'settingsLoadIssue',
  'settingsUnreadable',
];

// What the settings form sends besides the secrets.
const SETTINGS_FORM_KEYS = [
  'email',
  'imapHost',
  'imapPort',
  'pollSeconds',
  'aiProvider',
  'aiBaseUrl',
  'aiModel',
  'aiCapableProvider',
  'aiCapableBaseUrl',
  'aiCapableModel',
  'aiFastProvider',
  'aiFastBaseUrl',
  'aiFastModel',
  'aiVisionProvider',
  'aiVisionBaseUrl',
  'aiVisionModel',
  'aiEnabled',
  'imageRecognitionEnabled',
  'cloudOn',
  'scanWindowDays',
  'privacyLevel',
  'bodyCachePolicy',
  'aiTaskOverrides',
  'webhookKind',
  'webhookMentionMobiles',
  'webhookEnabled',
  'languagePreference',
  'selfIntroduction',
  'autoGenerateOnReply',
  'bubbleForNudges',
  'nudgeLeadTimeNowThresholdMinutes',
  'nudgeLeadTimeTodayThresholdMinutes',
  'bubbleTtlSecondsNow',
  'bubbleTtlSecondsToday',
  'autoArchiveAnsweredAfterDays',
];

interface Snapshot {
  mailboxAccounts: Array<{ id: string; email: string }>;
  decisions: Array<{ mailboxId: string; subject: string }>;
  settings: Record<string, unknown>;
  version: string;
  cloudOn: boolean;
  settingsLoadIssue: string | null;
}

interface SyncProgress {
  mailboxId: string;
  stage: string;
  done: boolean;
  ok: boolean;
}

describe('the web shell of the real binary', () => {
  let run: AppRun;
  let browser: Browser;
  let page: Page;

  const snapshot = async (): Promise<Snapshot> => {
    const answer = await bridgeCall(page, 'cmd_snapshot');
    expect(answer.ok, JSON.stringify(answer.error)).toBe(true);
    return answer.result as Snapshot;
  };

  beforeAll(async () => {
    for (const [cmd, keys] of [
      ['cmd_snapshot', []],
      ['cmd_update_settings', ['input']],
      ['cmd_add_mailbox_account', ['draft']],
      ['cmd_sync_mailbox_account', ['id']],
    ] as const) {
      assertIpcSends(cmd, [...keys]);
    }
    run = await startApp();
    browser = await launch();
    page = await browser.newPage();
    // The page opens with one printed address, its bridge with the next.
    await page.goto(await run.address());
    await openTicketBridge(page, ticketOf(await run.address()));
  });

  afterAll(async () => {
    await browser?.close();
    await run?.stop();
  });

  it('serves and upgrades only requests for its own loopback address', async () => {
    const own = `127.0.0.1:${run.port}`;
    const origin = `http://${own}`;
    const cases: Array<[string, string[], string]> = [
      ['page, own Host', ['GET / HTTP/1.1', `Host: ${own}`], '200'],
      ['page, rebound name', ['GET / HTTP/1.1', `Host: tandrel.example:${run.port}`], '403'],
      ['page, other port', ['GET / HTTP/1.1', `Host: 127.0.0.1:${run.port + 1}`], '403'],
      ['socket, own Host and Origin', upgradeHead(own, origin), '101'],
      ['socket, foreign Origin', upgradeHead(own, 'http://evil.example'), '403'],
      [
        'socket, Origin of another port',
        upgradeHead(own, `http://127.0.0.1:${run.port + 1}`),
        '403',
      ],
      ['socket, opaque Origin', upgradeHead(own, 'null'), '403'],
      ['socket, rebound Host', upgradeHead(`evil.example:${run.port}`, origin), '403'],
    ];
    const seen: Record<string, string> = {};
    const wanted: Record<string, string> = {};
    for (const [name, head, status] of cases) {
      seen[name] = (await rawStatus(run.port, head)).split(' ')[1];
      wanted[name] = status;
    }
    expect(seen).toEqual(wanted);
  });

  it('closes a socket whose first frame names no good ticket, spending none', async () => {
    // The newest printed address, not handed out: its ticket is good.
    const ticket = ticketOf(run.url);
    const nonce = 'a'.repeat(64);
    const firsts: Record<string, string> = {
      'the ticket as a token': JSON.stringify({ token: ticket }),
      'the ticket alone': JSON.stringify({ ticket }),
      'an opening that sends the ticket itself': JSON.stringify({ open: nonce, ticket }),
      'an opening that names no ticket': JSON.stringify({ open: nonce }),
      'an opening that names a ticket nobody printed': JSON.stringify({
        open: nonce,
        ticket: 'b'.repeat(64),
      }),
      'no ticket': '{}',
      'a command first': JSON.stringify({ id: 1, cmd: 'cmd_snapshot', args: {} }),
      'not JSON': ticket,
    };
    const answers: Record<string, unknown> = {};
    for (const [name, first] of Object.entries(firsts)) {
      await openBridge(page, first, name);
      answers[name] = await bridgeCall(page, 'cmd_snapshot', {}, name);
    }
    expect(answers).toEqual(
      Object.fromEntries(Object.keys(firsts).map((name) => [name, { closed: true }])),
    );
    // The page's own socket still answers, and the ticket still opens one.
    expect((await bridgeCall(page, 'cmd_snapshot')).ok).toBe(true);
    expect(ticketOf(run.url)).toBe(ticket);
    await openTicketBridge(page, ticketOf(await run.address()), 'after');
    expect((await bridgeCall(page, 'cmd_snapshot', {}, 'after')).ok).toBe(true);
  });

  it('answers cmd_snapshot on a fresh data directory with the 30 parts', async () => {
    const snap = await snapshot();
    expect(Object.keys(snap)).toEqual(SNAPSHOT_KEYS);
    expect(snap.mailboxAccounts).toEqual([]);
    expect(snap.decisions).toEqual([]);
    expect(snap.cloudOn).toBe(false);
    // A healthy start with an unlocked keyring: no settings trouble in this run.
    expect(snap.settingsLoadIssue).toBeNull();
    expect(snap.version).toBe(binaryVersion());
  });

  it('refuses a poll interval under 10 seconds and keeps the settings', async () => {
    const before = (await snapshot()).settings;
    // The settings form sends every field it shows, from the settings it was given; the
    // secrets stay out, which keeps the stored ones.
    const form = (pollSeconds: number) => ({
      ...Object.fromEntries(SETTINGS_FORM_KEYS.map((k) => [k, before[k]])),
      pollSeconds,
    });
    for (const poll of [5, 9]) {
      const answer = await bridgeCall(page, 'cmd_update_settings', { input: form(poll) });
      expect({ poll, answer }).toMatchObject({
        poll,
        answer: { ok: false, error: 'validation: 轮询间隔不能小于 10 秒' },
      });
    }
    expect((await snapshot()).settings).toEqual(before);

    const accepted = await bridgeCall(page, 'cmd_update_settings', { input: form(10) });
    expect(accepted.ok, JSON.stringify(accepted.error)).toBe(true);
    expect((await snapshot()).settings.pollSeconds).toBe(10);
  });

  it('adds the private Dovecot mailbox, syncs it with progress events and shows its mail', async () => {
    const { dovecot } = run;
    const listened = await bridgeCall(page, 'plugin:event|listen', { event: 'sync_progress' });
    expect(listened.ok, JSON.stringify(listened.error)).toBe(true);

    const added = await bridgeCall(page, 'cmd_add_mailbox_account', {
      draft: {
        provider: 'imap',
        email: dovecot.user,
        displayName: '端到端测试邮箱',
        imapHost: dovecot.host,
        imapPort: dovecot.port,
        authType: 'app_password',
        credentialRef: dovecot.password,
      },
    });
    expect(added.ok, JSON.stringify(added.error)).toBe(true);
    const account = added.result as { id: string; email: string };
    expect(account.email).toBe(dovecot.user);
    // The password went to the keyring: neither the answer nor any file of the data directory
    // holds it.
    expect(JSON.stringify(added.result)).not.toContain(dovecot.password);
    const holding = readdirSync(run.dataDir, { withFileTypes: true })
      .filter((f) => f.isFile())
      .filter((f) => readFileSync(join(run.dataDir, f.name)).includes(dovecot.password))
      .map((f) => f.name);
    expect(holding).toEqual([]);

    const synced = await bridgeCall(page, 'cmd_sync_mailbox_account', { id: account.id });
    expect(synced.ok, JSON.stringify(synced.error)).toBe(true);
    expect(synced.result).toMatchObject({
      mailboxId: account.id,
      ok: true,
      imported: dovecot.subjects.length,
    });

    // The sync's progress reached the page before the command's answer, the last one final.
    const progress = (await bridgeEvents(page))
      .slice(0, synced.eventsBefore)
      .filter((e) => e.event === 'sync_progress')
      .map((e) => e.payload as SyncProgress)
      .filter((p) => p.mailboxId === account.id);
    expect(progress.length).toBeGreaterThan(1);
    expect(progress.slice(0, -1).every((p) => !p.done)).toBe(true);
    expect(progress.at(-1)).toMatchObject({ done: true, ok: true });

    const after = await snapshot();
    expect(after.mailboxAccounts.map((a) => a.id)).toEqual([account.id]);
    expect(
      after.decisions
        .filter((d) => d.mailboxId === account.id)
        .map((d) => d.subject)
        .sort(),
    ).toEqual([...dovecot.subjects].sort());
  });
});

// The inbox's rows kept across re-reads: after each re-read of a table of changes, the inbox, its
// parts per mailbox, their counts, the mail waiting for the AI and a search's hits equal a fresh
// pass over every row, and a re-read tests only the rows it brought. The re-reads go through the
// page's own assembly of an answer (rereadSnapshot) against a small server in the test that names
// a held row wherever the new one is the same record, as the back end's digests do.

import { describe, expect, it } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { defineComponent, type PropType } from 'vue';
import ScreenInbox from '@/screens/ScreenInbox.vue';
import type { AppSnapshot, DecisionRowDto, SnapshotUpdate } from '@/api/types';
import { rereadSnapshot } from '@/stores/snapshotRows';
import {
  inboxCountsByMailbox,
  inboxRows,
  inboxSearchMatches,
  inInbox,
  mailboxInboxRows,
  pendingRows,
} from '@/utils/mailLabels';
import { RowGroups, RowSubset } from '@/utils/rowSubsets';
import { freshShellEachTest } from './screenSetup';
import { emptySnapshot, mailbox, row } from './fixtures/snapshot';
import { allStores } from './allStores';
import { formatInteger } from '@/ui';

const MAILBOXES = ['mbx_1', 'mbx_2', 'mbx_3'];
const RULES: DecisionRowDto['rule'][] = ['allow', 'allow', 'protect', 'block', 'allow'];
const VERDICTS: DecisionRowDto['verdict'][] = ['none', 'low', 'reminder', 'important', 'low'];

/** The n-th mail of a store of many: spread over the mailboxes, rules and verdicts. */
function mail(n: number, extra: Partial<DecisionRowDto> = {}): DecisionRowDto {
  return row(`evt_${n}`, {
    mailboxId: MAILBOXES[n % 3],
    mailboxEmail: `${MAILBOXES[n % 3]}@example.com`,
    rule: RULES[n % 5],
    verdict: VERDICTS[(n % 7) % 5],
    aiProcessed: n % 4 === 0,
    subject: n % 11 === 0 ? `发票 ${n}` : `subject ${n}`,
    ...extra,
  });
}

// A row's record as the back end compares it, once per row object.
const records = new WeakMap<DecisionRowDto, string>();
function record(r: DecisionRowDto): string {
  let text = records.get(r);
  if (text === undefined) records.set(r, (text = JSON.stringify(r)));
  return text;
}

// The back end's side: the rows it holds, and the answer to a re-read naming the page's last
// answer. A held row is named by its place wherever the new row is the same record.
class Server {
  private held: { tag: string; rows: DecisionRowDto[] } | null = null;
  private turn = 0;

  constructor(public rows: DecisionRowDto[]) {}

  answer(since: string | null): SnapshotUpdate {
    const tag = `t${++this.turn}`;
    const base = since !== null && this.held?.tag === since ? this.held.rows : null;
    const at = new Map<string, number>();
    base?.forEach((r, i) => at.set(record(r), i));
    const runs: number[] = [];
    const written: DecisionRowDto[] = [];
    const push = (from: number) => {
      const n = runs.length;
      const last = n > 0 ? runs[n - 2] : null;
      const goesOn =
        last !== null && (from < 0 ? last < 0 : last >= 0 && last + runs[n - 1] === from);
      if (goesOn) runs[n - 1] += 1;
      else runs.push(from, 1);
    };
    for (const r of this.rows) {
      const place = at.get(record(r));
      if (place === undefined) {
        written.push(structuredClone(r));
        push(-1);
      } else push(place);
    }
    this.held = { tag, rows: this.rows };
    return {
      base: base === null ? null : since,
      tag,
      rows: runs,
      rest: 0,
      snapshot: { ...emptySnapshot(), decisions: written } as AppSnapshot,
    };
  }
}

const swap = <T>(xs: T[], a: number, b: number, n: number): T[] => [
  ...xs.slice(0, a),
  ...xs.slice(b, b + n),
  ...xs.slice(a + n, b),
  ...xs.slice(a, a + n),
  ...xs.slice(b + n),
];

// Each change turns the back end's rows into the next ones; applied in this order, each against
// the rows the one before left.
const CHANGES: Array<[string, (rows: DecisionRowDto[]) => DecisionRowDto[]]> = [
  [
    'a mail blocked: it leaves the inbox',
    (rs) => rs.map((r, i) => (i === 700 ? { ...r, rule: 'block' } : r)),
  ],
  [
    'a protected low mail raised: it enters the inbox',
    (rs) => {
      const i = rs.findIndex((r) => r.rule === 'protect' && r.verdict === 'low');
      return rs.map((r, j) => (j === i ? { ...r, verdict: 'important' } : r));
    },
  ],
  [
    'a mail processed by the AI: it waits no more',
    (rs) => {
      const i = rs.findIndex((r) => r.aiPending);
      return rs.map((r, j) => (j === i ? { ...r, aiPending: false, aiProcessed: true } : r));
    },
  ],
  [
    'a field the subsets do not read changed',
    (rs) => rs.map((r, i) => (i === 1500 ? { ...r, preview: '预览' } : r)),
  ],
  ['new mail on top', (rs) => [mail(5000), mail(5001, { subject: '新的发票' }), ...rs]],
  ['a mail deleted', (rs) => rs.filter((_, i) => i !== 42)],
  ['two runs of mail swapped', (rs) => swap(rs, 100, 2000, 300)],
  [
    'a rule change re-triages every mail',
    (rs) => rs.map((r, i) => ({ ...r, rule: RULES[(i + 2) % 5] })),
  ],
  [
    'every third mail decided again',
    (rs) => rs.map((r, i) => (i % 3 === 0 ? { ...r, verdict: VERDICTS[(i + 1) % 5] } : r)),
  ],
  ['a mailbox removed with its mail', (rs) => rs.filter((r) => r.mailboxId !== 'mbx_2')],
  [
    'a new mailbox with its first mail',
    (rs) => [
      ...rs.slice(0, 10),
      mail(6000, { mailboxId: 'mbx_9', rule: 'allow' }),
      ...rs.slice(10),
    ],
  ],
  ['nothing changed', (rs) => rs],
  [
    'the AI took every waiting mail',
    (rs) => rs.map((r) => (r.aiPending ? { ...r, aiPending: false, aiProcessed: true } : r)),
  ],
  ['everything cleared', () => []],
  ['mail again after the clear', () => Array.from({ length: 900 }, (_, i) => mail(i + 7000))],
];

const FRESH = {
  inbox: (rs: readonly DecisionRowDto[]) => rs.filter(inInbox),
  box: (rs: readonly DecisionRowDto[], id: string) =>
    rs.filter((r) => inInbox(r) && r.mailboxId === id),
  counts: (rs: readonly DecisionRowDto[]) => {
    const counts: Record<string, number> = {};
    for (const r of rs.filter(inInbox)) counts[r.mailboxId] = (counts[r.mailboxId] ?? 0) + 1;
    return counts;
  },
};

describe('the inbox rows kept across re-reads', () => {
  it('equal a fresh pass over every row after each change of the table', async () => {
    const server = new Server(Array.from({ length: 3000 }, (_, i) => mail(i)));
    const read = async (held: AppSnapshot | null) =>
      rereadSnapshot(held, async (since) => server.answer(since));
    // The screen keeps one search over one mailbox's part while the rows change under it.
    const search = new RowSubset<DecisionRowDto>((r) => inboxSearchMatches(r, '发票'));
    let snapshot = await read(null);
    for (const [name, change] of [
      ['the first read', (rs: DecisionRowDto[]) => rs] as const,
      ...CHANGES,
    ]) {
      server.rows = change(server.rows);
      snapshot = await read(snapshot);
      const rows = snapshot.decisions;
      expect(rows, name).toEqual(server.rows);
      expect(inboxRows(rows), name).toEqual(FRESH.inbox(rows));
      expect(inboxCountsByMailbox(rows), name).toEqual(FRESH.counts(rows));
      for (const id of [...MAILBOXES, 'mbx_9', 'mbx_none']) {
        expect(mailboxInboxRows(rows, id), `${name}: ${id}`).toEqual(FRESH.box(rows, id));
      }
      expect(pendingRows(rows), name).toEqual(rows.filter((r) => r.aiPending));
      expect(search.of(mailboxInboxRows(rows, 'mbx_1')), name).toEqual(
        FRESH.box(rows, 'mbx_1').filter((r) => inboxSearchMatches(r, '发票')),
      );
      // The same arrays when asked again.
      expect(inboxRows(rows)).toBe(inboxRows(rows));
    }
    // 3,000 rows checked whole after each change: seconds on a busy machine, and not what it tests.
  }, 60_000);

  it('test only the rows a re-read brought, and keep an array whose rows stayed', async () => {
    const server = new Server(Array.from({ length: 3000 }, (_, i) => mail(i)));
    const tested: string[] = [];
    const pending = new RowSubset<DecisionRowDto>((r) => (tested.push(r.id), r.aiPending));
    const byBox = new RowGroups<DecisionRowDto>((r) => (inInbox(r) ? r.mailboxId : null));
    const hits = new RowSubset<DecisionRowDto>(
      (r) => (tested.push(`hit ${r.id}`), r.subject.includes('发票')),
    );
    const ask = (s: AppSnapshot) => {
      tested.length = 0;
      return { pending: pending.of(s.decisions), hits: hits.of(byBox.part(s.decisions, 'mbx_1')) };
    };
    let snapshot = await rereadSnapshot(null, async (since) => server.answer(since));
    let got = ask(snapshot);
    expect(tested.length).toBe(3000 + byBox.part(snapshot.decisions, 'mbx_1').length);

    // One mail of mbx_1 changed where neither subset reads: only it is tested, by each.
    const one = server.rows.findIndex((r) => r.mailboxId === 'mbx_1' && inInbox(r));
    server.rows = server.rows.map((r, i) => (i === one ? { ...r, preview: '预览' } : r));
    snapshot = await rereadSnapshot(snapshot, async (since) => server.answer(since));
    const before = got;
    got = ask(snapshot);
    expect(tested).toEqual([server.rows[one].id, `hit ${server.rows[one].id}`]);
    // Its place in the subsets is kept: the rows are the same objects but that one.
    expect(got.pending.length).toBe(before.pending.length);

    // A mail of another mailbox, not waiting, changed: the waiting mail and mbx_1's hits are the
    // arrays they were, though the whole list is a new one.
    const other = server.rows.findIndex((r) => r.mailboxId === 'mbx_2' && !r.aiPending);
    server.rows = server.rows.map((r, i) => (i === other ? { ...r, preview: '另一封' } : r));
    snapshot = await rereadSnapshot(snapshot, async (since) => server.answer(since));
    const kept = got;
    got = ask(snapshot);
    expect(tested).toEqual([server.rows[other].id]);
    expect(got.pending).toBe(kept.pending);
    expect(got.hits).toBe(kept.hits);

    // New mail on top: only it is tested; every other place moved by one.
    server.rows = [mail(9000, { mailboxId: 'mbx_1', subject: '发票 9000' }), ...server.rows];
    snapshot = await rereadSnapshot(snapshot, async (since) => server.answer(since));
    got = ask(snapshot);
    expect(tested).toEqual(['evt_9000', 'hit evt_9000']);
    expect(got.hits[0].id).toBe('evt_9000');
    expect(got.pending).toEqual(snapshot.decisions.filter((r) => r.aiPending));

    // A list the page did not put together from one before it is tested whole.
    const copy = snapshot.decisions.slice();
    tested.length = 0;
    pending.of(copy);
    expect(tested.length).toBe(copy.length);
  });

  it('carry the rows in view over to the whole list once the rest has come', async () => {
    const all = Array.from({ length: 2000 }, (_, i) => mail(i));
    const tested: string[] = [];
    const subset = new RowSubset<DecisionRowDto>((r) => (tested.push(r.id), inInbox(r)));
    let shownRows: DecisionRowDto[] = [];
    const whole = await rereadSnapshot(
      null,
      async () => ({
        base: null,
        tag: 'first',
        rows: [-1, 150],
        rest: all.length - 150,
        snapshot: { ...emptySnapshot(), decisions: all.slice(0, 150) } as AppSnapshot,
      }),
      {
        readRows: async (tag, from) => ({
          tag,
          from,
          rows: structuredClone(all.slice(from, from + 800)),
        }),
        shown: (partial) => {
          shownRows = partial.decisions;
          subset.of(shownRows);
        },
      },
    );
    expect(tested.length).toBe(150);
    tested.length = 0;
    expect(subset.of(whole.decisions)).toEqual(whole.decisions.filter(inInbox));
    expect(tested).toEqual(all.slice(150).map((r) => r.id));
  });
});

// ------------------------------------------------------------------ the screen

const fresh = freshShellEachTest();

describe('the inbox screen over re-reads', () => {
  it('shows the counts, the rows and the hits a fresh pass gives after each change', async () => {
    const server = new Server(Array.from({ length: 600 }, (_, i) => mail(i)));
    const accounts = MAILBOXES.map((id) => mailbox(id, `${id}@example.com`));
    fresh.shell.handlers.cmd_snapshot_update = (args) => {
      const update = server.answer((args.since as string | null) ?? null);
      return { ...update, snapshot: { ...update.snapshot, mailboxAccounts: accounts } };
    };
    const store = allStores();
    await store.snapshot.readSnapshot();
    // The rows as the list places them; what one row shows is DecisionRow's own.
    const RowStub = defineComponent({
      props: { row: { type: Object as PropType<DecisionRowDto>, required: true } },
      template: '<div class="decision-row" :data-event-id="row.id" />',
    });
    const w = mount(ScreenInbox, { global: { stubs: { DecisionRow: RowStub } } });
    await flushPromises();

    const shown = () => ({
      counts: w.findAll('.mailbox-card-count').map((c) => c.text()),
      head: w.find('.inbox-list-head .count').text(),
      ids: w.findAll('.decision-row').map((r) => r.attributes('data-event-id')),
    });
    const expected = (rows: readonly DecisionRowDto[], box: string | null, q: string) => {
      const inbox = rows.filter(inInbox);
      const listed = (box ? inbox.filter((r) => r.mailboxId === box) : inbox).filter(
        (r) => !q || inboxSearchMatches(r, q),
      );
      const counts = FRESH.counts(rows);
      return {
        counts: [formatInteger(inbox.length), ...MAILBOXES.map((id) => `${counts[id] ?? 0}`)],
        head: `${formatInteger(listed.length)} 封邮件 · 双击可查看正文`,
        ids: listed.slice(0, 150).map((r) => r.id),
      };
    };
    const view = async (box: string | null, q: string) => {
      await w.findAll('.inbox-mailbox-card')[box ? MAILBOXES.indexOf(box) + 1 : 0].trigger('click');
      if (!w.find('.inbox-search-input').exists()) {
        await w
          .findAll('button')
          .find((b) => b.text().includes('搜索'))!
          .trigger('click');
      }
      await w.find('.inbox-search-input').setValue(q);
      await flushPromises();
    };

    // Each view is looked at after each change: all mailboxes, a search in one, the search in all.
    const views: Array<[string | null, string]> = [
      [null, ''],
      ['mbx_2', '发票'],
      [null, '发票'],
    ];
    for (const [name, change] of CHANGES) {
      server.rows = change(server.rows);
      await store.snapshot.readSnapshot();
      for (const [box, q] of views) {
        await view(box, q);
        expect(shown(), `${name}, ${box ?? 'all'} ${q}`).toEqual(expected(server.rows, box, q));
      }
    }
    w.unmount();
  }, 60_000);
});

// The inbox's rows kept across re-reads: after each re-read of a table of changes, the inbox, its
// parts per mailbox, their counts, the mail waiting for the AI and a search's hits equal a fresh
// pass over every row, and a re-read tests only the rows it brought. The re-reads go through the
// page's own assembly of an answer (rereadSnapshot) against a small server in the test that names
// a held row wherever the new one is the same record, as the back end's digests do.

import { describe, expect, it, vi } from 'vitest';
import { flushPromises, mount } from '@vue/test-utils';
import { defineComponent, type PropType } from 'vue';
import ScreenInbox from '@/screens/ScreenInbox.vue';
import type { AppSnapshot, DecisionRowDto, SnapshotUpdate } from '@/api/types';
import { rereadSnapshot } from '@/stores/snapshotRows';
import {
  inboxCountsByMailbox,
  inboxRows,
  inboxSearchRows,
  inInbox,
  prepareInboxSearch,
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

// The plain filter the search must agree with: the query within the mail's subject, sender,
// name, mailbox or rule source, in lower case, row by row.
const plainSearch = (rows: readonly DecisionRowDto[], q: string) =>
  rows.filter((r) =>
    `${r.subject} ${r.from} ${r.fromName} ${r.mailboxEmail} ${r.ruleSrc}`.toLowerCase().includes(q),
  );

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
      // The screen keeps one search over one mailbox's part while the rows change under it.
      expect(inboxSearchRows(mailboxInboxRows(rows, 'mbx_1'), '发票'), name).toEqual(
        plainSearch(FRESH.box(rows, 'mbx_1'), '发票'),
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

// ------------------------------------------------------------------ the search, key by key

// A seeded source of numbers in [0, 1), so that a failing run can be run again.
function seeded(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), 1 | a);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// What rows and queries are made of: cases, scripts, full-width forms, and letters whose lower
// case depends on what stands beside them (Σ) or is longer than they are (İ).
const TERMS = [
  'Invoice',
  'INVOICE',
  'invoice',
  '#12',
  'Re:',
  'acme',
  'ACME',
  'billing@acme.test',
  'Weekly',
  '发票',
  '会议纪要',
  '项目进度',
  '第3周',
  '，',
  '：',
  'ＡＢＣ',
  'ａｂｃ',
  'ΟΔΟΣ',
  'Σ',
  'σας',
  'İstanbul',
  'istanbul',
  'straße',
  'e\u0301',
  'é',
  '  ',
  '王总',
  'rule 3',
  '默认',
  'a\u0000b',
];

describe('the inbox search, key by key', () => {
  it.each([1, 2, 3])(
    'finds what a plain filter finds over a random table (seed %i)',
    async (seed) => {
      const rand = seeded(seed);
      const pick = <T>(xs: readonly T[]): T => xs[Math.floor(rand() * xs.length)];
      const words = (n: number) =>
        Array.from({ length: n }, () => pick(TERMS)).join(pick([' ', '', '·']));
      let made = 0;
      const fresh = () =>
        mail(made++, {
          subject: words(1 + Math.floor(rand() * 4)),
          from: pick(['Alice <alice@example.com>', 'billing@acme.test', '陈伟 <chen@公司.cn>']),
          fromName: pick(['', 'Alice', '陈伟', 'ΟΔΟΣ']),
          ruleSrc: pick(['默认', 'rule 3', 'S4 邮件正文']),
        });
      // More rows than a block of the joined texts holds.
      const server = new Server(Array.from({ length: 6000 }, fresh));
      let snapshot = await rereadSnapshot(null, async (since) => server.answer(since));
      // A change the back end makes between two keys: mail in, mail changed, mail gone.
      const changes: Array<(rows: DecisionRowDto[]) => DecisionRowDto[]> = [
        (rs) => [fresh(), ...rs],
        (rs) =>
          rs.map((r, i) =>
            i === Math.floor(rand() * rs.length) ? { ...r, subject: words(2) } : r,
          ),
        (rs) => rs.filter((_, i) => i !== Math.floor(rand() * rs.length)),
        (rs) => rs.map((r, i) => (i % 97 === 3 ? { ...r, rule: 'block' } : r)),
      ];
      let text = '';
      let box: string | null = null;
      let before: { list: readonly DecisionRowDto[]; rows: readonly DecisionRowDto[] } | null =
        null;
      for (let key = 0; key < 600; ++key) {
        const roll = rand();
        if (roll < 0.55) {
          // Typing on: the next letter of a term, or of a piece of some mail's subject.
          const source = rand() < 0.5 ? pick(TERMS) : pick(server.rows).subject;
          const from = Math.floor(rand() * source.length);
          text += source.slice(from, from + 1 + Math.floor(rand() * 2));
        } else if (roll < 0.8) {
          text = text.slice(0, -1);
        } else if (roll < 0.85) {
          text = '';
        } else if (roll < 0.88) {
          box = pick([null, ...MAILBOXES]);
        } else if (roll < 0.9) {
          // The page was idle: the search of the list shown is made ready.
          await prepareInboxSearch(
            box ? mailboxInboxRows(snapshot.decisions, box) : inboxRows(snapshot.decisions),
          );
        } else {
          server.rows = pick(changes)(server.rows);
          snapshot = await rereadSnapshot(snapshot, async (since) => server.answer(since));
        }
        const q = text.trim().toLowerCase();
        if (!q) continue;
        const list = box
          ? mailboxInboxRows(snapshot.decisions, box)
          : inboxRows(snapshot.decisions);
        const got = inboxSearchRows(list, q);
        const want = plainSearch(list, q);
        expect(got, `key ${key}: ${JSON.stringify(q)} in ${box ?? 'all'}`).toEqual(want);
        // A key that leaves the hits as they were hands back the same array.
        if (
          before &&
          before.list === list &&
          before.rows.length === got.length &&
          before.rows.every((r, i) => r === got[i])
        ) {
          expect(got, `key ${key}: ${JSON.stringify(q)}`).toBe(before.rows);
        }
        before = { list, rows: got };
      }
    },
    // 600 keys over 6,000 rows is pure CPU; on a busy two-core machine it takes longer than the
    // default 5 s, and there is no event to wait on instead.
    60_000,
  );

  it('hands back the array before only for the same hits', () => {
    const list = inboxRows(
      ['alpha one', 'beta one', 'alpha two'].map((subject, n) => mail(n * 5, { subject })),
    );
    const alp = inboxSearchRows(list, 'alp');
    expect(alp.map((r) => r.subject)).toEqual(['alpha one', 'alpha two']);
    expect(inboxSearchRows(list, 'alph')).toBe(alp);
    // As many hits, other rows.
    const one = inboxSearchRows(list, 'one');
    expect(one.map((r) => r.subject)).toEqual(['alpha one', 'beta one']);
    expect(inboxSearchRows(list, 'alp')).toEqual(alp);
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
      const mailbox = box ? inbox.filter((r) => r.mailboxId === box) : inbox;
      const listed = q ? plainSearch(mailbox, q) : mailbox;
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
        // The rows of another list past the first screenful come once its frame has painted.
        await vi.waitFor(() =>
          expect(shown(), `${name}, ${box ?? 'all'} ${q}`).toEqual(expected(server.rows, box, q)),
        );
      }
    }
    w.unmount();
  }, 60_000);
});

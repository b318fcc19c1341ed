import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';
import {
  DRAFT_CHANGED_CHOICE,
  DRAFT_CHANGED_ELSEWHERE,
  FEEDBACK_EMAIL,
  buildFeedbackDraft,
  deletedSenderHint,
  draftInputFromEditor,
  failingSenderHint,
  replySubject,
  senderOptionLabel,
  splitAddresses,
  type ComposeEditorState,
} from '@/utils/composeDraft';
import { resetChannelForTests } from '@/api/shell/core';
import type {
  MailboxStatus,
  ModelTier,
  OutgoingMessageDto,
  RecentHarnessRunDto,
  SentArchiveStatus,
  ThreadLineDto,
  ThreadLineState,
  ThreadUrgency,
} from '@/api/types';
import { MAX_ATTACHMENT_BYTES, takeAttachments, type IntakeFile } from '@/utils/attachmentIntake';
import {
  draftPreview,
  draftRecipients,
  draftSubject,
  mailboxTrouble,
  senderDisplay,
  senderLine,
  fileNamePieces,
  visibleFileName,
  traceLabels,
} from '@/utils/mailLabels';
import { installMockShell, type MockShell } from './mockShell';
import { emptySnapshot, mailbox, row, snapshotWith } from './fixtures/snapshot';
import { allStores } from './allStores';

const MB = 1024 * 1024;

describe('splitAddresses', () => {
  it.each([
    ['a, b;c\n d', ['a', 'b', 'c', 'd']],
    ['a，b', ['a，b']],
    ['a b', ['a b']],
    [',,;', []],
    ['x@a.test, y@a.test; z@a.test,', ['x@a.test', 'y@a.test', 'z@a.test']],
    ['a, a', ['a', 'a']],
    // A comma inside a quoted name or between angle brackets does not split the entry.
    ['"Wang, Lei" <w@x.test>, b@x.test', ['"Wang, Lei" <w@x.test>', 'b@x.test']],
    ['王磊 <wang@x.test>, 不是地址', ['王磊 <wang@x.test>', '不是地址']],
    // A Chinese input method's "；", "，" and "、" separate as "," and ";" do...
    [
      'wanglei@huaxin-tech.test；zhaomin@huaxin-tech.test',
      ['wanglei@huaxin-tech.test', 'zhaomin@huaxin-tech.test'],
    ],
    ['a@x.test，b@x.test、c@x.test；', ['a@x.test', 'b@x.test', 'c@x.test']],
    ['王磊 <wang@x.test>；赵敏 <zhao@x.test>', ['王磊 <wang@x.test>', '赵敏 <zhao@x.test>']],
    // ...but not inside a quoted name or angle brackets, nor in a name before the address.
    ['"王磊，市场部" <w@x.test>，b@x.test', ['"王磊，市场部" <w@x.test>', 'b@x.test']],
    ['华信科技，王磊 <w@x.test>；b@x.test', ['华信科技，王磊 <w@x.test>', 'b@x.test']],
    ['<w@x.test；z@x.test>', ['<w@x.test；z@x.test>']],
    ['"a\\"，b" <w@x.test>, c@x.test', ['"a\\"，b" <w@x.test>', 'c@x.test']],
    // Typed with an input method in full-width mode: read as the address it plainly is.
    [
      '张伟 <zhang.wei@huaxin-tech.test>；王磊＜wanglei@huaxin-tech.test＞',
      ['张伟 <zhang.wei@huaxin-tech.test>', '王磊<wanglei@huaxin-tech.test>'],
    ],
    [
      '王磊＜wanglei@huaxin-tech.test＞，赵敏＜zhao@x.test＞',
      ['王磊<wanglei@huaxin-tech.test>', '赵敏<zhao@x.test>'],
    ],
    ['wanglei＠huaxin-tech.test；zhao＠x.test', ['wanglei@huaxin-tech.test', 'zhao@x.test']],
    [
      'ｗａｎｇ＿ｌｅｉ０１＋ａ＠ｈｕａｘｉｎ－ｔｅｃｈ．ｔｅｓｔ',
      ['wang_lei01+a@huaxin-tech.test'],
    ],
    ['王磊 <wanglei@huaxin-tech。test>', ['王磊 <wanglei@huaxin-tech.test>']],
    ['王磊＜wanglei@huaxin-tech.test>', ['王磊<wanglei@huaxin-tech.test>']],
    // The name stays as typed; beside ASCII brackets the full-width ones are the name's.
    ['＜市场部＞王磊 <w@x.test>', ['＜市场部＞王磊 <w@x.test>']],
    ['"王磊＜市场＞" <ｗ@x.test>', ['"王磊＜市场＞" <w@x.test>']],
    // What is no full-width form of an address character is left for the back end to name.
    ['wang–lei@x.test', ['wang–lei@x.test']],
    ['王磊 <wang＜lei@x.test>', ['王磊 <wang＜lei@x.test>']],
  ])('%j', (text, parts) => expect(splitAddresses(text)).toEqual(parts));
});

describe('replySubject', () => {
  it.each([
    ['RE: Hello', 'RE: Hello'],
    [' re:x', ' re:x'],
    ['Hello', 'Re: Hello'],
    ['Fwd: Re: x', 'Re: Fwd: Re: x'],
    ['', 'Re: '],
    ['回复：报价', 'Re: 回复：报价'],
  ])('%j', (subject, reply) => expect(replySubject(subject)).toBe(reply));
});

function editor(overrides: Partial<ComposeEditorState> = {}): ComposeEditorState {
  return {
    id: null,
    mailboxId: 'mb1',
    sourceEventId: null,
    sourceRunId: null,
    sourceAssignmentId: null,
    subject: ' s ',
    bodyText: 'b',
    bodyHtml: '',
    recipientsTo: 'a@x.test; b@x.test',
    recipientsCc: '',
    recipientsBcc: '',
    inReplyTo: null,
    references: [],
    language: 'zh-CN',
    attachments: [],
    aiGenerated: true,
    errorMessage: 'kept out',
    ...overrides,
  };
}

describe('the saved input', () => {
  it('sends the fifteen fields, addresses split and blank HTML as null', () => {
    const input = draftInputFromEditor(editor({ bodyHtml: '  \n ' }));
    expect(Object.keys(input)).toHaveLength(15);
    expect(input.recipientsTo).toEqual(['a@x.test', 'b@x.test']);
    expect(input.subject).toBe(' s ');
    expect(input.bodyHtml).toBeNull();
    expect(draftInputFromEditor(editor({ bodyHtml: ' <b>x</b> ' })).bodyHtml).toBe(' <b>x</b> ');
  });
});

describe('attachment intake', () => {
  const file = (name: string, size: number, type = 'text/plain'): IntakeFile => ({
    name,
    type,
    size,
  });

  async function intake(files: IntakeFile[], already = 0) {
    const added: string[] = [];
    const refused: string[] = [];
    await takeAttachments(files, already, {
      read: async () => 'QUJD',
      add: (a) => added.push(`${a.filename}|${a.contentType}|${a.sizeBytes}`),
      refuse: (m) => refused.push(m),
    });
    return { added, refused };
  }

  it('takes a file of exactly 10 MB and refuses one byte more, going on with the rest', async () => {
    const out = await intake([
      file('exact.bin', MAX_ATTACHMENT_BYTES),
      file('big.bin', MAX_ATTACHMENT_BYTES + 1),
      file('small.txt', 10),
    ]);
    expect(out.refused).toEqual(['附件「big.bin」超过 10MB 限制']);
    expect(out.added).toEqual([
      `exact.bin|text/plain|${MAX_ATTACHMENT_BYTES}`,
      'small.txt|text/plain|10',
    ]);
  });

  it('stops at the first file that passes 20 MB in total', async () => {
    const out = await intake([file('a', 3 * MB), file('b', 4 * MB), file('c', 1)], 15 * MB);
    expect(out.added).toEqual([`a|text/plain|${3 * MB}`]);
    expect(out.refused).toEqual(['附件总大小不能超过 20MB']);
  });

  it('names a file without name or type, and gives each pick its own id', async () => {
    const ids: string[] = [];
    await takeAttachments([file('', 1, ''), file('', 1, '')], 0, {
      read: async () => '',
      add: (a) => {
        ids.push(a.id);
        expect([a.filename, a.contentType]).toEqual(['attachment', 'application/octet-stream']);
      },
      refuse: () => {},
    });
    expect(new Set(ids).size).toBe(2);
    expect(ids[0]).toMatch(/^att_\d+_[0-9a-f]+$/);
  });
});

function threadLine(overrides: Partial<ThreadLineDto> = {}): ThreadLineDto {
  return {
    id: 'tl1',
    title: 't',
    statusSummary: '',
    waitingOn: null,
    lastProgress: null,
    nextStep: null,
    // An urgency and a state outside the unions, as an older native side wrote them.
    urgency: 'normal' as string as ThreadUrgency,
    memberEventIds: ['e1', 'e2'],
    focusHits: [],
    sourceRunId: 'run9',
    state: 'failed' as string as ThreadLineState,
    createdAt: '2026-05-01T00:00:00Z',
    updatedAt: '2026-05-01T00:00:00Z',
    ...overrides,
  };
}

describe('buildFeedbackDraft', () => {
  const now = new Date('2026-06-01T08:09:10.123Z');
  const snap = snapshotWith({ version: '1.2.3' });

  it('writes the sidebar feedback without thread lines', () => {
    const { subject, bodyText } = buildFeedbackDraft(snap, undefined, now);
    expect(subject).toBe('[坦德尔 反馈] 使用反馈');
    expect(bodyText.split('\n')).toEqual([
      '请在这里补充你希望我们看到的现象、期待结果，或你愿意留下的联系方式。',
      '',
      '--- 诊断信息，请审阅后再发送 ---',
      'Tandrel 版本：1.2.3',
      '生成时间：2026-06-01T16:09:10+08:00',
      '入口：sidebar',
      '',
      '这封邮件不会自动发送；请确认内容后手动点击发送。',
    ]);
  });

  it('adds the thread line whatever the source, with its stand-ins', () => {
    const line = threadLine({
      noThreadLineReason: 'no members',
      errorCode: '',
      memberEventIds: [],
    });
    const failed = buildFeedbackDraft(snap, { source: 'thread_failure', threadLine: line }, now);
    expect(failed.subject).toBe('[坦德尔 反馈] 主线综合失败 tl1');
    expect(failed.bodyText.split('\n').slice(6, 17)).toEqual([
      '主线 ID：tl1',
      '状态：failed',
      '解决出口：未提供',
      '错误码：',
      '错误说明：no members',
      'Harness Run：run9',
      '重试次数：0',
      '证据邮件数：0',
      '证据邮件 ID：',
      '样例主题：未提供',
      '样例发件人：未提供',
    ]);
    const sidebar = buildFeedbackDraft(
      snap,
      { source: 'sidebar', threadLine: line, reason: '' },
      now,
    );
    expect(sidebar.subject).toBe('[坦德尔 反馈] 使用反馈');
    expect(sidebar.bodyText).toContain('主线 ID：tl1');
    expect(sidebar.bodyText).not.toContain('用户选择原因');
    const noLine = buildFeedbackDraft(snap, { source: 'thread_failure', reason: '太慢' }, now);
    expect(noLine.subject).toBe('[坦德尔 反馈] 使用反馈');
    expect(noLine.bodyText).toContain('入口：thread_failure\n用户选择原因：太慢\n');
  });
});

describe('mail labels', () => {
  it.each([
    ['', 'Alice <alice@x.test>', 'alice'],
    [' Bob ', 'b@x.test', 'Bob'],
    ['', '', '未知发件人'],
    ['', '<@x.test>', '@x.test'],
    [
      'CEO <ceo@corp.example>',
      '"CEO <ceo@corp.example>" <attacker@evil.example>',
      '"CEO <ceo@corp.example>"',
    ],
    ['', '"<ceo@corp.example>" <attacker@evil.example>', 'attacker'],
    ['b@x.test', 'b@x.test', 'b@x.test'],
  ])('sender %j %j', (fromName, from, shown) =>
    expect(senderDisplay({ fromName, from })).toBe(shown),
  );

  it.each([
    ['王五', '王五 <wang@example.cn>', '王五 <wang@example.cn>'],
    ['', 'b@x.test', '— <b@x.test>'],
    // A name that dresses itself as an address: the address is the last pair, the name quoted.
    [
      'CEO <ceo@corp.example>',
      '"CEO <ceo@corp.example>" <attacker@evil.example>',
      '"CEO <ceo@corp.example>" <attacker@evil.example>',
    ],
    [
      'ceo@corp.example',
      '"ceo@corp.example" <attacker@evil.example>',
      '"ceo@corp.example" <attacker@evil.example>',
    ],
    ['b@x.test', 'b@x.test', 'b@x.test <b@x.test>'],
  ])('sender line %j %j', (fromName, from, line) =>
    expect(senderLine({ fromName, from }, '—')).toBe(line),
  );

  it.each([
    ['invoice\u202Efdp.exe', 'invoice[U+202E]fdp.exe'],
    ['报价单.pdf\u3000\u3000\u3000\u3000\u3000\u3000.exe', '报价单.pdf[U+3000×6].exe'],
    ['a\u200B\u200Db\u2066.txt', 'a[U+200B][U+200D]b[U+2066].txt'],
    ['季度 报价.pdf', '季度 报价.pdf'],
  ])('attachment name %j shows as %j', (name, shown) => {
    expect(visibleFileName(name)).toBe(shown);
    expect(
      fileNamePieces(name)
        .filter((p) => !p.hidden)
        .map((p) => p.text)
        .join(''),
    ).toBe(name.replace(/[\u200B\u200D\u202E\u2066\u3000]/g, ''));
  });

  it.each([
    [[], '（无收件人）'],
    [['a', 'b'], 'a、b'],
    [['a', 'b', 'c'], 'a、b 等 3 人'],
  ])('draft recipients %j', (to, label) =>
    expect(draftRecipients({ recipientsTo: to })).toBe(label),
  );

  const failedNote = (target: string, emphasis: string, createdAt: string) => ({
    action: '邮箱同步失败',
    emphasis,
    target,
    createdAt,
  });
  const notes = [
    failedNote('mbx_a', 'IMAP 登录失败：密码错误', '2026-05-17T08:00:00Z'),
    failedNote('mbx_a', 'IMAP 连接失败：connection refused', '2026-05-17T09:00:00Z'),
    failedNote('mbx_b', '别的邮箱', '2026-05-17T10:00:00Z'),
    {
      action: '新增邮箱账户',
      emphasis: 'a@x.test',
      target: 'mbx_a',
      createdAt: '2026-05-17T11:00:00Z',
    },
  ];
  it.each([
    // The page's own record of the failure comes first.
    ['error', 'uid', '认证失败', notes, '同步失败：认证失败', 'block'],
    // Else the newest note the app left on this mailbox.
    ['error', 'uid', null, notes, '同步失败：IMAP 连接失败：connection refused', 'block'],
    ['error', null, null, [], '上次同步失败，请在「邮箱账户」检查服务器、端口和密码', 'block'],
    // Added and never brought a mail: a wrong password or port does not show until a sync.
    ['paused', null, null, notes, '暂停中，尚未收到过邮件：点「同步」检验服务器和密码', 'honey'],
    ['paused', '42', null, notes, null, null],
    ['connected', null, null, notes, null, null],
  ])('mailbox trouble %s uid=%s page=%s', (status, lastSeenUid, pageError, audit, text, tone) => {
    const trouble = mailboxTrouble(
      { id: 'mbx_a', status: status as MailboxStatus, lastSeenUid },
      pageError,
      audit,
    );
    expect(trouble && [trouble.text, trouble.tone]).toEqual(text === null ? null : [text, tone]);
  });

  it('cuts the draft preview to one line of 120 characters', () => {
    expect(draftSubject({ subject: '   ' })).toBe('（无主题）');
    expect(draftPreview({ bodyText: ' \n\t ' })).toBe('');
    expect(draftPreview({ bodyText: 'a\n\nb  c' })).toBe('a b c');
    expect(draftPreview({ bodyText: 'x'.repeat(200) })).toHaveLength(120);
  });

  const baseRow = {
    aiProcessed: true,
    aiTierUsed: null,
    aiModelUsed: 'heuristic-keywords-v1',
    aiDegradedFromTier: null,
    aiDegradeReason: null,
  };
  const money = (m: number) => `${m}µ`;
  const tokens = (n: number) => `${n}`;
  const run: RecentHarnessRunDto = {
    id: 'r',
    eventId: 'e',
    taskType: 'classify_importance',
    // No tier, as a run of the local rule engine once recorded it.
    tierUsed: '' as string as ModelTier,
    modelUsed: 'm',
    tokens: 0,
    inputTokensUncached: 0,
    inputTokensCacheRead: 0,
    inputTokensCacheWrite: 0,
    outputTokens: 0,
    priceMicros: 0,
    usageSource: 'provider',
    durationMs: 999 as number | null,
    status: 'succeeded',
    startedAt: null,
    degradedFromTier: null,
    degradeReason: null,
    errorCode: null as string | null,
    retryCount: 0,
    focusHits: [],
  };

  it('labels keyword-heuristic processing as local', () => {
    const t = traceLabels(baseRow, run, money, tokens);
    expect([t.tag, t.tone, t.tier, t.model, t.cost, t.duration, t.tokens]).toEqual([
      '本机处理',
      'info',
      '本机规则',
      '本机规则',
      '0 元（本地）',
      '999 毫秒',
      '无用量记录',
    ]);
  });

  it('labels a failed, degraded remote run', () => {
    const t = traceLabels(
      {
        ...baseRow,
        aiTierUsed: 'fast',
        aiModelUsed: 'gpt-x',
        aiDegradedFromTier: 'capable',
        aiDegradeReason: 'capable_circuit_open',
      },
      {
        ...run,
        status: 'failed',
        errorCode: 'endpoint_error_429',
        retryCount: 2,
        durationMs: 1000,
        outputTokens: 5,
        inputTokensUncached: 7,
      },
      money,
      tokens,
    );
    expect([t.tag, t.degradedFrom, t.reason, t.error, t.duration, t.tokens, t.cost]).toEqual([
      '未完成',
      '高级模型 → 快速模型',
      '高级模型暂时停用',
      '服务暂时不可用（429） · 已重试 2 次',
      '1.00 秒',
      '输入内容 7 · 生成内容 5',
      '0 元',
    ]);
  });
});

describe('compose actions', () => {
  let shell: MockShell;

  beforeEach(() => {
    resetChannelForTests();
    shell = installMockShell(window);
    setActivePinia(createPinia());
  });

  function message(overrides: Partial<OutgoingMessageDto> = {}): OutgoingMessageDto {
    return {
      id: 'out1',
      mailboxId: 'mb1',
      mailboxEmail: 'me@x.test',
      sourceEventId: 'e1',
      sourceRunId: null,
      sourceAssignmentId: null,
      subject: 'Re: hi',
      bodyText: 'drafted',
      bodyHtml: null,
      recipientsTo: ['a@x.test'],
      recipientsCc: [],
      recipientsBcc: [],
      inReplyTo: '<m1@x.test>',
      references: ['<m1@x.test>'],
      language: null,
      attachments: [],
      status: 'draft',
      lastError: null,
      retryCount: 0,
      createdAt: '2026-06-01T00:00:00Z',
      updatedAt: '2026-06-01T00:00:00Z',
      sentAt: null,
      sentArchiveStatus: 'pending' as string as SentArchiveStatus,
      sentArchiveMailbox: null,
      sentArchiveError: null,
      sentArchivedAt: null,
      ...overrides,
    };
  }

  it('opens a reply, drafts it with the model and replaces what was typed', async () => {
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({
      mailboxAccounts: [mailbox('mb1', 'me@x.test')],
      decisions: [row('e1', { mailboxId: 'mb1', subject: 'hi', from: 'a@x.test' })],
    });
    await store.compose.openReplyCompose('e1', false);
    expect(store.compose.composeEditor?.subject).toBe('Re: hi');
    expect(store.compose.composeEditor?.recipientsTo).toBe('a@x.test');
    expect(shell.callsOf('cmd_generate_reply_draft')).toHaveLength(0);
    store.compose.composeEditor!.attachments = [
      { id: 'x', filename: 'f', contentType: 't', sizeBytes: 1, dataBase64: '' },
    ];
    shell.results.cmd_generate_reply_draft = message();
    await store.compose.generateReplyDraft({ eventId: 'e1', instructions: 'yes', language: 'en' });
    expect(store.compose.composeEditor?.bodyText).toBe('drafted');
    expect(store.compose.composeEditor?.attachments).toEqual([]);
    // The drafted message names no language: the editor keeps the one it had.
    expect(store.compose.composeEditor?.language).toBe('zh-CN');
    expect(store.compose.composeEditor?.aiGenerated).toBe(true);
    expect(store.toast.notice).toBe('AI 起草完成，请审阅后再发送');
  });

  it('sends the last AI draft and leaves none of the drafts it replaced behind', async () => {
    const store = allStores();
    const account = { ...mailbox('mb1', 'me@x.test'), smtpHost: 'smtp.x.test' };
    const source = row('e1', { mailboxId: 'mb1', subject: 'hi', from: 'a@x.test' });
    store.snapshot.snapshot = snapshotWith({ mailboxAccounts: [account], decisions: [source] });
    await store.compose.openReplyCompose('e1', false);
    // Drafted twice: every drafting stores a message of its own.
    shell.results.cmd_generate_reply_draft = message({ id: 'out_first', bodyText: '初稿' });
    await store.compose.generateReplyDraft({ eventId: 'e1', instructions: null });
    shell.results.cmd_generate_reply_draft = message({ id: 'out_second', bodyText: '二稿' });
    await store.compose.generateReplyDraft({ eventId: 'e1', instructions: '更正式' });
    expect(store.compose.composeEditor?.replacedDraftIds).toEqual(['out_first']);

    const stored = [
      message({ id: 'out_first', bodyText: '初稿' }),
      message({ id: 'out_second', bodyText: '二稿' }),
      message({ id: 'out_other', sourceEventId: 'e9' }),
    ];
    shell.results.cmd_snapshot = snapshotWith({
      mailboxAccounts: [account],
      decisions: [source],
      outgoingMessages: stored,
    });
    shell.results.cmd_list_chat_sessions = [];
    shell.results.cmd_save_outgoing_draft = stored[1];
    shell.results.cmd_send_outgoing_message = message({ id: 'out_second', status: 'sent' });
    expect(await store.compose.sendOutgoingDraft()).toBe(true);
    expect(
      shell.callsOf('cmd_save_outgoing_draft').map((a) => (a.input as { id: string }).id),
    ).toEqual(['out_second']);
    expect(shell.callsOf('cmd_delete_outgoing_message')).toEqual([{ id: 'out_first' }]);
    expect(store.toast.notice).toBe('邮件已发送');
  });

  it('deletes only the AI drafts a later AI draft replaced, never one the user saved text into', async () => {
    const store = allStores();
    const account = { ...mailbox('mb1', 'me@x.test'), smtpHost: 'smtp.x.test' };
    const source = row('e1', { mailboxId: 'mb1', subject: 'hi', from: 'a@x.test' });
    store.snapshot.snapshot = snapshotWith({ mailboxAccounts: [account], decisions: [source] });
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    shell.results.cmd_list_chat_sessions = [];
    await store.compose.openReplyCompose('e1', false);
    const editor = () => store.compose.composeEditor!;
    // Written by hand and saved, then drafted by the model.
    editor().bodyText = '我手写的回复';
    shell.results.cmd_save_outgoing_draft = message({ id: 'out_hand', bodyText: '我手写的回复' });
    expect(await store.compose.saveOutgoingDraft()).not.toBeNull();
    const drafts = async (id: string, instructions: string | null) => {
      shell.results.cmd_generate_reply_draft = message({ id, bodyText: id });
      await store.compose.generateReplyDraft({ eventId: 'e1', instructions });
    };
    await drafts('out_ai1', '我手写的回复');
    // Replaced as the AI wrote it: it may go.
    await drafts('out_ai2', null);
    // Edited and saved: the user's now.
    editor().bodyText = 'out_ai2，另加一句';
    shell.results.cmd_save_outgoing_draft = message({ id: 'out_ai2', bodyText: editor().bodyText });
    await store.compose.saveOutgoingDraft();
    await drafts('out_ai3', null);
    expect(editor().replacedDraftIds).toEqual(['out_ai1']);

    shell.results.cmd_snapshot = snapshotWith({
      mailboxAccounts: [account],
      decisions: [source],
      outgoingMessages: ['out_hand', 'out_ai1', 'out_ai2', 'out_ai3'].map((id) => message({ id })),
    });
    shell.results.cmd_save_outgoing_draft = message({ id: 'out_ai3' });
    shell.results.cmd_send_outgoing_message = message({ id: 'out_ai3', status: 'sent' });
    expect(await store.compose.sendOutgoingDraft()).toBe(true);
    expect(shell.callsOf('cmd_delete_outgoing_message')).toEqual([{ id: 'out_ai1' }]);
  });

  it('announces the saved draft before the sent mail, as a send saves first', async () => {
    const store = allStores();
    const account = { ...mailbox('mb1', 'me@x.test'), smtpHost: 'smtp.x.test' };
    store.snapshot.snapshot = snapshotWith({ mailboxAccounts: [account] });
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    shell.results.cmd_list_chat_sessions = [];
    const notices: string[] = [];
    store.toast.$onAction(({ name, args }) => {
      if (name === 'setNotice') notices.push(String(args[0]));
    });
    store.compose.openCompose();
    Object.assign(store.compose.composeEditor!, {
      subject: 's',
      bodyText: 'b',
      recipientsTo: 'a@x.test',
    });
    shell.results.cmd_save_outgoing_draft = message({ id: 'out_s' });
    shell.results.cmd_send_outgoing_message = message({ id: 'out_s', status: 'sent' });
    expect(await store.compose.sendOutgoingDraft()).toBe(true);
    expect(notices).toEqual(['草稿已保存', '邮件已发送']);
  });

  it('never overwrites a draft changed elsewhere: the save says so and offers the newer text or both', async () => {
    const store = allStores();
    const account = { ...mailbox('mb1', 'me@x.test'), smtpHost: 'smtp.x.test' };
    const opened = message({
      id: 'out_d',
      bodyText: '第一版',
      updatedAt: '2026-06-01T00:00:00.123Z',
    });
    store.snapshot.snapshot = snapshotWith({
      mailboxAccounts: [account],
      outgoingMessages: [opened],
    });
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    shell.results.cmd_list_chat_sessions = [];
    const compose = store.compose;
    const saves = () =>
      shell
        .callsOf('cmd_save_outgoing_draft')
        .map((a) => [(a.input as { id: string | null; bodyText: string }).id, a.baseUpdatedAt]);
    compose.openDraftForEdit('out_d');
    compose.composeEditor!.bodyText = '第一版\n这一页加的';
    // Saved meanwhile from another page: the back end refuses this page's save.
    const newer = message({
      id: 'out_d',
      bodyText: '第一版\n另一页加的',
      updatedAt: '2026-06-01T00:01:00Z',
    });
    const refuse = () => {
      shell.failures.cmd_save_outgoing_draft = `validation: ${DRAFT_CHANGED_ELSEWHERE}`;
      shell.results.cmd_get_outgoing_message = newer;
    };
    refuse();
    expect(await compose.saveOutgoingDraft()).toBeNull();
    expect(saves()).toEqual([['out_d', '2026-06-01T00:00:00.123Z']]);
    expect(compose.composeConflict).toEqual(newer);
    expect(compose.composeEditor?.errorMessage).toBe(
      DRAFT_CHANGED_ELSEWHERE + DRAFT_CHANGED_CHOICE,
    );
    expect(compose.composeEditor?.bodyText).toBe('第一版\n这一页加的');
    expect(store.toast.error).toBe(`保存草稿失败：${DRAFT_CHANGED_ELSEWHERE}`);

    // Both kept: this page's text becomes a draft of its own, saved as a new mail.
    delete shell.failures.cmd_save_outgoing_draft;
    shell.results.cmd_save_outgoing_draft = message({
      id: 'out_mine',
      bodyText: '第一版\n这一页加的',
    });
    await compose.keepBothDrafts();
    expect(saves()[1]).toEqual([null, null]);
    expect([compose.composeConflict, compose.composeEditor?.id]).toEqual([null, 'out_mine']);
    expect(compose.composeEditor?.errorMessage).toBeNull();

    // Refused again on the send of a draft opened before the change: nothing is sent, and the
    // newer text is loaded on request; the next save stands on it.
    compose.openDraftForEdit('out_d');
    compose.composeEditor!.bodyText = '又一版';
    refuse();
    expect(await compose.sendOutgoingDraft()).toBe(false);
    expect(shell.callsOf('cmd_send_outgoing_message')).toEqual([]);
    expect(store.toast.error).toBe(`发送失败：${DRAFT_CHANGED_ELSEWHERE}`);
    compose.loadChangedDraft();
    expect([compose.composeEditor?.bodyText, compose.composeConflict]).toEqual([
      '第一版\n另一页加的',
      null,
    ]);
    delete shell.failures.cmd_save_outgoing_draft;
    shell.results.cmd_save_outgoing_draft = newer;
    await compose.saveOutgoingDraft();
    expect(saves().at(-1)).toEqual(['out_d', '2026-06-01T00:01:00Z']);
  });

  it('asks before closing over typed text, and closes an untouched editor at once', async () => {
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({ mailboxAccounts: [mailbox('mb1', 'me@x.test')] });
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    const compose = store.compose;
    // Nothing typed: closes, and nothing is stored.
    compose.openCompose();
    compose.composeEditor!.mailboxId = 'mb1';
    await compose.cancelCompose();
    expect([compose.composeEditor, compose.composeClosePrompt]).toEqual([null, false]);

    compose.openCompose();
    compose.composeEditor!.bodyText = '下午三点开会';
    await compose.cancelCompose();
    expect(compose.composeClosePrompt).toBe(true);
    expect(compose.composeEditor?.bodyText).toBe('下午三点开会');
    compose.keepComposing();
    expect([compose.composeClosePrompt, compose.composeEditor?.bodyText]).toEqual([
      false,
      '下午三点开会',
    ]);
    // A refused save keeps the drawer open with the reason in it.
    await compose.cancelCompose();
    shell.failures.cmd_save_outgoing_draft = 'validation: 邮件主题不能为空';
    await compose.saveAndCloseCompose();
    expect(compose.composeClosePrompt).toBe(false);
    expect(compose.composeEditor?.errorMessage).toContain('邮件主题不能为空');
    delete shell.failures.cmd_save_outgoing_draft;
    // Saved from the prompt: closes.
    compose.composeEditor!.subject = '会议';
    await compose.cancelCompose();
    shell.results.cmd_save_outgoing_draft = message({ id: 'out_typed', subject: '会议' });
    await compose.saveAndCloseCompose();
    expect(compose.composeEditor).toBeNull();
    expect(shell.callsOf('cmd_save_outgoing_draft')).toHaveLength(2);

    // Taken up again and left as saved: closes at once; after an edit, 不保存 drops the edit only.
    store.snapshot.snapshot = snapshotWith({
      mailboxAccounts: [mailbox('mb1', 'me@x.test')],
      outgoingMessages: [message({ id: 'out_typed', subject: '会议' })],
    });
    compose.openDraftForEdit('out_typed');
    await compose.cancelCompose();
    expect(compose.composeEditor).toBeNull();
    compose.openDraftForEdit('out_typed');
    compose.composeEditor!.bodyText = '改过';
    await compose.cancelCompose();
    expect(compose.composeClosePrompt).toBe(true);
    await compose.discardCompose();
    expect(compose.composeEditor).toBeNull();
    expect(shell.callsOf('cmd_save_outgoing_draft')).toHaveLength(2);
    expect(shell.callsOf('cmd_delete_outgoing_message')).toEqual([]);
  });

  it('leaves no feedback draft behind when it is closed with nothing of the user in it', async () => {
    const store = allStores();
    const ready = { ...mailbox('mb2', 'b@x.test'), smtpHost: 'smtp.x.test' };
    store.snapshot.snapshot = snapshotWith({ mailboxAccounts: [ready] });
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    const compose = store.compose;
    const feedback = async (id: string) => {
      shell.results.cmd_save_outgoing_draft = message({
        id,
        sourceEventId: null,
        recipientsTo: [FEEDBACK_EMAIL],
        bodyText: '诊断信息',
      });
      await compose.openFeedbackCompose({ source: 'sidebar' });
    };
    await feedback('out_fb1');
    await compose.cancelCompose();
    expect(compose.composeEditor).toBeNull();
    // Typed into, then 不保存: the draft the store made goes too.
    await feedback('out_fb2');
    compose.composeEditor!.bodyText += '\n导出很慢';
    await compose.cancelCompose();
    expect(compose.composeClosePrompt).toBe(true);
    await compose.discardCompose();
    // Saved by the user: it stays whatever happens next.
    await feedback('out_fb3');
    compose.composeEditor!.bodyText += '\n导出很慢';
    await compose.saveOutgoingDraft();
    await compose.cancelCompose();
    expect([compose.composeEditor, compose.composeClosePrompt]).toEqual([null, false]);
    expect(shell.callsOf('cmd_delete_outgoing_message')).toEqual([
      { id: 'out_fb1' },
      { id: 'out_fb2' },
    ]);
  });

  it('asks leave to read the body instead of showing an error', async () => {
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({
      mailboxAccounts: [mailbox('mb1', 'me@x.test')],
      decisions: [row('e1', { mailboxId: 'mb1' })],
    });
    await store.compose.openReplyCompose('e1', false);
    shell.failures.cmd_generate_reply_draft = 'body_authorization_required: not stored';
    await store.compose.generateReplyDraft({ eventId: 'e1', instructions: null });
    expect(store.compose.composeEditor?.needsBodyAuthorization).toBe(true);
    expect(store.toast.error).toBeNull();
    shell.results.cmd_reveal_event_body = false;
    await store.compose.authorizeBodyAndRetry();
    expect(store.compose.composeEditor?.needsBodyAuthorization).toBe(false);
    expect(store.compose.composeEditor?.errorMessage).toBe(
      '这封邮件没有可读取的正文内容，请直接手动撰写回复。',
    );
    expect(shell.callsOf('cmd_generate_reply_draft')).toHaveLength(1);
  });

  it('keeps the drawer open with the error after a failed send', async () => {
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({ mailboxAccounts: [mailbox('mb1', 'me@x.test')] });
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    store.compose.openCompose();
    shell.results.cmd_save_outgoing_draft = message({ id: 'out7' });
    shell.failures.cmd_send_outgoing_message = 'smtp: 550 refused';
    expect(await store.compose.sendOutgoingDraft()).toBe(false);
    expect(store.compose.composeEditor?.id).toBe('out7');
    expect(store.compose.composeEditor?.errorMessage).toContain('550 refused');
    expect(store.toast.error).toMatch(/^发送失败：.*550 refused/);
    expect(shell.callsOf('cmd_send_outgoing_message')).toEqual([{ id: 'out7' }]);
  });

  it('sends nothing when a recipient cannot be read, and says which in the drawer', async () => {
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({ mailboxAccounts: [mailbox('mb1', 'me@x.test')] });
    store.compose.openCompose();
    Object.assign(store.compose.composeEditor!, {
      recipientsTo: '王磊 <wang@x.test>, 不是地址',
      subject: '报价',
      bodyText: '见附件',
    });
    shell.failures.cmd_save_outgoing_draft = 'validation: 收件人「不是地址」不是有效的邮件地址';
    expect(await store.compose.sendOutgoingDraft()).toBe(false);
    // Both entries reach the back end, which refuses the whole mail.
    expect(
      shell
        .callsOf('cmd_save_outgoing_draft')
        .map((a) => (a.input as { recipientsTo: string[] }).recipientsTo),
    ).toEqual([['王磊 <wang@x.test>', '不是地址']]);
    expect(shell.callsOf('cmd_send_outgoing_message')).toEqual([]);
    expect(store.compose.composeEditor?.errorMessage).toBe('收件人「不是地址」不是有效的邮件地址');
    expect(store.compose.composeEditor?.recipientsTo).toBe('王磊 <wang@x.test>, 不是地址');
    // The user asked to send: the refusal is the send's, not a draft save's.
    expect(store.toast.error).toBe('发送失败：收件人「不是地址」不是有效的邮件地址');
    expect(store.toast.notice).toBeNull();
  });

  it('marks a sender whose sign-in failed, and says what it means once chosen', () => {
    const failing = { ...mailbox('mb2', 'broken@x.test'), status: 'error' as const };
    const accounts = [mailbox('mb1', 'me@x.test'), failing];
    expect(accounts.map(senderOptionLabel)).toEqual(['me@x.test', 'broken@x.test（登录失败）']);
    expect(failingSenderHint(accounts[0])).toBeNull();
    expect(failingSenderHint(failing)).toBe(
      '这个邮箱上次登录失败，发信可能同样失败：请先到「邮箱账户」点「修复」检查密码和服务器，或换一个发件账户。',
    );
  });

  it('keeps a draft of a deleted account and says why it cannot leave from it', async () => {
    const store = allStores();
    const accounts = [mailbox('mb1', 'me@x.test')];
    store.snapshot.snapshot = snapshotWith({
      mailboxAccounts: accounts,
      outgoingMessages: [
        message({ id: 'out_gone', mailboxId: 'mb_gone', mailboxEmail: '未知邮箱' }),
      ],
    });
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    store.compose.openDraftForEdit('out_gone');
    const editor = store.compose.composeEditor;
    expect(editor?.mailboxId).toBe('mb_gone');
    expect(deletedSenderHint(editor?.mailboxId, accounts)).toBe(
      '这封邮件的发件账户已被删除，不能从它发送：请在「发件账户」里改选一个邮箱后再发送。',
    );
    expect(deletedSenderHint('mb1', accounts)).toBeNull();
    expect(deletedSenderHint('', accounts)).toBeNull();
    // The back end refuses to save it for an account that is gone; nothing is sent.
    shell.failures.cmd_save_outgoing_draft = 'not found: mailbox mb_gone';
    expect(await store.compose.sendOutgoingDraft()).toBe(false);
    expect(shell.callsOf('cmd_send_outgoing_message')).toEqual([]);
    expect(store.toast.error).toBe(
      '发送失败：这个邮箱账户已被删除，不能再用它收发邮件：请改选其他邮箱账户。详情：mailbox mb_gone',
    );
    expect(store.compose.composeEditor?.bodyText).toBe('drafted');
  });

  it('takes the red banner of a failed save down when a later save succeeds', async () => {
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({ mailboxAccounts: [mailbox('mb1', 'me@x.test')] });
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    store.compose.openCompose();
    shell.failures.cmd_save_outgoing_draft = 'validation: 收件人「不是地址」不是有效的邮件地址';
    expect(await store.compose.saveOutgoingDraft()).toBeNull();
    expect(store.compose.composeEditor?.errorMessage).toBe('收件人「不是地址」不是有效的邮件地址');
    delete shell.failures.cmd_save_outgoing_draft;
    shell.results.cmd_save_outgoing_draft = message({ id: 'out8' });
    expect(await store.compose.saveOutgoingDraft()).not.toBeNull();
    expect(store.compose.composeEditor?.errorMessage).toBeNull();
    expect(store.toast.notice).toBe('草稿已保存');
  });

  // A save (or a drafting) still running answers a second ask, which sends nothing; neither the
  // drafting nor the reveal of a body reads the snapshot again, a save reads it once.
  it('runs one save and one drafting at a time, and reads the snapshot only after a save', async () => {
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({ mailboxAccounts: [mailbox('mb1', 'me@x.test')] });
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    store.compose.openCompose();
    let answer: (m: OutgoingMessageDto) => void = () => {};
    shell.handlers.cmd_save_outgoing_draft = () => new Promise((r) => (answer = r));
    const first = store.compose.saveOutgoingDraft();
    expect(await store.compose.saveOutgoingDraft()).toBeNull();
    await vi.waitFor(() => expect(shell.callsOf('cmd_save_outgoing_draft')).toHaveLength(1));
    answer(message({ id: 'out8' }));
    expect((await first)?.id).toBe('out8');
    expect(shell.callsOf('cmd_snapshot_update')).toHaveLength(1);

    let drafted: (m: OutgoingMessageDto) => void = () => {};
    shell.handlers.cmd_generate_reply_draft = () => new Promise((r) => (drafted = r));
    const drafting = store.compose.generateReplyDraft({ eventId: 'e1', instructions: null });
    await store.compose.generateReplyDraft({ eventId: 'e1', instructions: null });
    await vi.waitFor(() => expect(shell.callsOf('cmd_generate_reply_draft')).toHaveLength(1));
    drafted(message({ id: 'out9' }));
    await drafting;
    expect(store.compose.composeEditor?.aiDraftId).toBe('out9');
    expect(store.toast.notice).toBe('AI 起草完成，请审阅后再发送');
    expect(shell.callsOf('cmd_snapshot_update')).toHaveLength(1);
  });

  it('stores feedback as a draft only on an account that can send', async () => {
    const store = allStores();
    const blank = { ...mailbox('mb1', 'a@x.test'), smtpHost: '   ' };
    const ready = { ...mailbox('mb2', 'b@x.test'), smtpHost: 'smtp.x.test' };
    store.snapshot.snapshot = snapshotWith({ mailboxAccounts: [blank] });
    await store.compose.openFeedbackCompose();
    expect(store.compose.feedbackFallback?.email).toBe(FEEDBACK_EMAIL);
    expect(store.toast.notice).toBe('已生成反馈内容，请复制后用可用邮箱发送');
    expect(shell.callsOf('cmd_save_outgoing_draft')).toHaveLength(0);

    store.snapshot.snapshot = snapshotWith({ mailboxAccounts: [blank, ready] });
    shell.results.cmd_snapshot = store.snapshot.snapshot;
    shell.results.cmd_save_outgoing_draft = message({ recipientsTo: [FEEDBACK_EMAIL] });
    await store.compose.openFeedbackCompose({ source: 'sidebar' });
    const [{ input }] = shell.callsOf('cmd_save_outgoing_draft') as Array<{
      input: Record<string, unknown>;
    }>;
    expect(input.mailboxId).toBe('mb2');
    expect(input.recipientsTo).toEqual([FEEDBACK_EMAIL]);
    expect(input.bodyHtml).toBeNull();
    expect(store.compose.feedbackFallback).toBeNull();
    expect(store.compose.composeEditor?.recipientsTo).toBe(FEEDBACK_EMAIL);
    expect(shell.callsOf('cmd_send_outgoing_message')).toHaveLength(0);
  });

  it('falls back to the dialog when the feedback draft cannot be stored', async () => {
    const store = allStores();
    store.snapshot.snapshot = snapshotWith({
      mailboxAccounts: [{ ...mailbox('mb2', 'b@x.test'), smtpHost: 'smtp.x.test' }],
    });
    shell.failures.cmd_save_outgoing_draft = 'validation: 主题不能为空';
    await store.compose.openFeedbackCompose();
    expect(store.compose.composeSaving).toBe(false);
    expect(store.compose.feedbackFallback?.diagnostic).toMatch(
      /^无法保存反馈草稿：.*主题不能为空。/,
    );
    expect(store.toast.error).toMatch(/^生成反馈草稿失败：/);
  });

  it('sends nothing for a new mail without any account', () => {
    const store = allStores();
    store.snapshot.snapshot = emptySnapshot();
    store.compose.openCompose();
    expect(store.compose.composeEditor).toBeNull();
    expect(store.navigation.screen).toBe('accounts');
    expect(store.toast.error).toBe('请先在邮箱账户中添加一个邮箱后再写信');
  });
});

vi.setConfig({ testTimeout: 10_000 });

describe('background work', () => {
  // The one "mail_changed" event a page hears once work that may have changed the mail ends.
  const changed = (cause: 'sync' | 'ai_run' | 'delivery', more: Record<string, unknown> = {}) => ({
    mailboxId: '',
    error: null,
    cause,
    eventId: null,
    ...more,
  });
  const aiDone = (eventId: string | null) => ({
    eventId,
    subject: null,
    stage: eventId ? 'succeeded' : 'completed',
    processed: 1,
    total: 1,
    done: true,
    ok: true,
    error: null,
  });

  const followed = async () => {
    resetChannelForTests();
    const shell = installMockShell(window);
    setActivePinia(createPinia());
    const store = allStores();
    await store.mail.followMailChanged();
    return { shell, store };
  };
  // The background re-read a change started, if any, has ended.
  const settled = async (store: ReturnType<typeof allStores>) => {
    await Promise.resolve();
    await store.snapshot.backgroundReread;
  };

  it('reads the snapshot again when a sync the page did not start ends', async () => {
    const { shell, store } = await followed();
    store.toast.error = 'kept';
    shell.results.cmd_snapshot = snapshotWith({ decisions: [row('e9')] });
    // A stage on the way is no end of the sync's intake.
    shell.emit('sync_progress', {
      mailboxId: 'mb1',
      mailboxEmail: 'a',
      stage: 'fetch',
      label: 'x',
      detail: null,
      done: false,
      ok: true,
    });
    await settled(store);
    expect(shell.callsOf('cmd_snapshot_update')).toHaveLength(0);
    shell.emit('mail_changed', changed('sync', { mailboxId: 'mb1' }));
    await vi.waitFor(() =>
      expect(store.snapshot.snapshot?.decisions.map((d) => d.id)).toEqual(['e9']),
    );
    expect(store.toast.error).toBe('kept');
    // A sync of the page's own re-reads through its action instead.
    store.setup.busyMailboxes = { mb1: true };
    shell.emit('mail_changed', changed('sync', { mailboxId: 'mb1' }));
    await settled(store);
    expect(shell.callsOf('cmd_snapshot_update')).toHaveLength(1);
  });

  // Each end of work is one read of the snapshot, however many events told of it (an AI run also
  // ends its progress display), and none when the page's own action reads it anyway.
  it.each([
    ['an AI run of the background', [aiDone(null), changed('ai_run')], {}, 1],
    [
      'an AI run over one mail of the background',
      [aiDone('e1'), changed('ai_run', { eventId: 'e1' })],
      {},
      1,
    ],
    [
      'an AI run over another mail than the page runs',
      [changed('ai_run', { eventId: 'e2' })],
      { event: 'e1' },
      1,
    ],
    [
      'the page’s own run over one mail',
      [aiDone('e1'), changed('ai_run', { eventId: 'e1' })],
      { event: 'e1' },
      0,
    ],
    ['the page’s own AI batch', [aiDone(null), changed('ai_run')], { batch: true }, 0],
    ['a bubble’s delivery', [changed('delivery')], { batch: true, event: 'e1' }, 1],
    ['the end of the progress display alone', [aiDone(null)], {}, 0],
  ] as const)(
    'reads the mail again after %s as often as it should',
    async (_, events, busy, reads) => {
      const { shell, store } = await followed();
      shell.results.cmd_snapshot = snapshotWith({ decisions: [row('e7')] });
      const b: { batch?: boolean; event?: string } = busy;
      store.mail.aiProcessing = b.batch ?? false;
      if (b.event) store.mail.busyEvents = { [b.event]: true };
      // One after the other, each read ended before the next event: two listeners for one end
      // would read twice.
      for (const e of events) {
        shell.emit('done' in e ? 'ai_progress' : 'mail_changed', e);
        await settled(store);
      }
      expect(shell.callsOf('cmd_snapshot_update')).toHaveLength(reads);
      if (reads > 0) expect(store.snapshot.snapshot?.decisions.map((d) => d.id)).toEqual(['e7']);
    },
  );

  // A read under way may have been answered before the change told meanwhile: one more read
  // follows it, and the change shows.
  it('reads again after the read under way when a change is told during it', async () => {
    const { shell, store } = await followed();
    let stored = [row('e1')];
    shell.handlers.cmd_snapshot = () => {
      const answer = snapshotWith({ decisions: stored });
      if (shell.callsOf('cmd_snapshot_update').length === 1) {
        stored = [row('e1', { aiProcessed: true })];
        shell.emit('mail_changed', changed('ai_run'));
      }
      return answer;
    };
    shell.emit('mail_changed', changed('delivery'));
    await vi.waitFor(() => expect(store.snapshot.decisions[0]?.aiProcessed).toBe(true));
    await settled(store);
    expect(shell.callsOf('cmd_snapshot_update')).toHaveLength(2);
  });

  // The run's events arrive before its answer: the page's action reads the mail once, and the
  // mail's new decision shows without a reload of the page.
  it('reads the mail once when the page runs the AI over one mail', async () => {
    const { shell, store } = await followed();
    shell.results.cmd_snapshot = snapshotWith({ decisions: [row('e1', { aiProcessed: true })] });
    shell.results.cmd_event_harness_runs = [];
    shell.handlers.cmd_process_event_with_ai = () => {
      shell.emit('ai_progress', aiDone('e1'));
      shell.emit('mail_changed', changed('ai_run', { eventId: 'e1' }));
      return true;
    };
    expect(await store.mail.processEventWithAi('e1')).toBe(true);
    await settled(store);
    expect(shell.callsOf('cmd_snapshot_update')).toHaveLength(1);
    expect(store.snapshot.decisions[0].aiProcessed).toBe(true);
  });
});

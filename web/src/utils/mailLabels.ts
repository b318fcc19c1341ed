// Display labels of the mail views: rows, mailbox cards, the drawer's AI record and the draft
// list. Pure functions of the records, so the tables can be checked without a page.

import type {
  AuditEntryDto,
  DecisionRowDto,
  MailboxAccountDto,
  ModelTier,
  NotificationEventDto,
  OutgoingMessageDto,
  RecentHarnessRunDto,
  RuleDto,
  SyncStage,
} from '@/api/types';
import { formatDecimal, type TagTone } from '@/ui';
import { decisionVerdictLabel, providerLabel, ruleResultLabel, tableText } from './labels';
import { RowGroups, RowSubset, TextSearch } from './rowSubsets';

/** Mail events stored before bodies were cached at sync. */
export const BODY_CACHE_LAUNCHED_AT = '2026-05-15T00:00:00Z';
export const RECIPIENT_COLLAPSE_THRESHOLD = 5;

/**
 * The address of a From text as the back end reads it for its rules and replies: inside the
 * last "<...>" pair, trimmed; the whole text, trimmed, when that pair is missing, unclosed or
 * blank. A quoted display name may hold angle brackets of its own, so the first pair may be
 * the sender's choice of text, never the address.
 */
export function senderAddress(from: string | null | undefined): string {
  const text = (from ?? '').trim();
  const open = text.lastIndexOf('<');
  if (open < 0) return text;
  const close = text.indexOf('>', open + 1);
  if (close < 0) return text;
  return text.slice(open + 1, close).trim() || text;
}

/**
 * A display name as it is shown beside or instead of the address: in double quotes when it
 * holds an address or angle brackets of its own, so that it never reads as the address; as it
 * is when it is the address itself.
 */
function shownName(name: string, address: string): string {
  if (!/[@<>]/.test(name) || name.toLowerCase() === address.toLowerCase()) return name;
  return `"${name}"`;
}

export function senderDisplay(row: Pick<DecisionRowDto, 'from' | 'fromName'>): string {
  const name = (row.fromName ?? '').trim();
  const address = senderAddress(row.from);
  if (name) return shownName(name, address);
  if (!address) return '未知发件人';
  const local = address.split('@')[0];
  return local ? local : address;
}

/**
 * Where a mail stands with the AI: processed, still waiting (the batch will take it), or decided
 * by its rules (ignored, protected, notify-only), a decision no AI run replaces.
 */
export function aiFlag(
  row: Pick<
    DecisionRowDto,
    'aiProcessed' | 'aiPending' | 'rule' | 'aiTierUsed' | 'aiDegradedFromTier'
  >,
): { label: string; tone: TagTone } {
  if (!row.aiProcessed) {
    return row.aiPending
      ? { label: '待 AI 处理', tone: 'honey' }
      : { label: ruleDecidedLabel(row.rule), tone: 'info' };
  }
  if (row.aiTierUsed === 'local_heuristic') return { label: 'AI · 本地', tone: 'info' };
  if (row.aiDegradedFromTier) return { label: 'AI · 降级', tone: 'honey' };
  return { label: 'AI · 远程', tone: 'allow' };
}

/** The short label of a decision the mail's rules gave, which the AI does not replace. */
export function ruleDecidedLabel(rule: DecisionRowDto['rule']): string {
  if (rule === 'block') return '规则已拦截';
  if (rule === 'protect') return '规则已保护';
  return '规则已决定';
}

/**
 * The drawer's "AI 判断" value. Until the AI has read the mail, its verdict is the one ingest or
 * the rules gave, which the line must not present as the AI's.
 */
export function aiVerdictText(
  row: Pick<DecisionRowDto, 'aiProcessed' | 'aiPending' | 'verdict'>,
): string {
  if (row.aiProcessed) return decisionVerdictLabel(row.verdict);
  if (row.aiPending) return '等待 AI 判断';
  if (row.verdict === 'none') return '未交给 AI（由规则决定）';
  return `未交给 AI（规则定为${decisionVerdictLabel(row.verdict)}）`;
}

const MATCHED_RULE = /^(?:(protected|blocked) by rule|规则) (\S+)$/;

/**
 * What the AI may see of a mail no rule matched, by the privacy level the back end names when
 * it has no reason of its own ("S3 邮件头"); a mail the AI has not read yet has it too.
 */
const PRIVACY_SOURCES: Readonly<Record<string, string>> = {
  'S3 邮件头': '没有规则命中：按隐私级别，AI 只能读邮件头（发件人、主题、时间）',
  'S4 邮件正文': '没有规则命中：按隐私级别，AI 可以读邮件正文',
  'S5 附件': '没有规则命中：按隐私级别，AI 可以读正文和附件',
};

type RuleSource = Pick<DecisionRowDto, 'ruleSrc' | 'matchedRuleId'>;

/**
 * Whether one of the user's rules matched the mail: its rule hit, or a source that names the
 * rule. Once the AI has judged a mail its source is the AI's reason, so the hit decides.
 */
export function ruleMatched(row: RuleSource): boolean {
  return (row.matchedRuleId ?? null) !== null || MATCHED_RULE.test(row.ruleSrc.trim());
}

/**
 * The rule tag of a mail: "允许" only where an allow rule matched. A mail no rule matched is
 * allowed by default, which says nothing of what the AI may read of it.
 */
export function ruleTag(row: Pick<DecisionRowDto, 'rule'> & RuleSource): {
  label: string;
  tone: TagTone;
} {
  if (row.rule === 'allow' && !ruleMatched(row)) return { label: '无规则', tone: 'info' };
  return { label: ruleResultLabel(row.rule), tone: row.rule as TagTone };
}

/**
 * The drawer's "命中来源": the rule named by what it matches rather than by its id, which the
 * back end's reasons carry ("protected by rule rule_…", "规则 rule_…"), or the rule of the mail's
 * rule hit when the AI's reason took the source's place. A rule no longer listed is said to be
 * gone; a privacy level says what the AI may read; any other source is shown as given.
 */
export function ruleSourceText(
  row: RuleSource,
  rules: ReadonlyArray<Pick<RuleDto, 'id' | 'kind' | 'value'>>,
): string {
  const source = row.ruleSrc;
  const m = MATCHED_RULE.exec(source.trim());
  const named = (lead: string, id: string) => {
    const rule = rules.find((r) => r.id === id);
    return rule ? `${lead}：${rule.kind} ${rule.value}` : `${lead}（已删除）`;
  };
  if (m) {
    return named(
      m[1] === 'protected' ? '保护规则' : m[1] === 'blocked' ? '拦截规则' : '规则',
      m[2],
    );
  }
  if (row.matchedRuleId) return named('规则', row.matchedRuleId);
  return PRIVACY_SOURCES[source.trim()] ?? source;
}

/** Why the drawer offers no AI run for a mail its rules decided. */
export function ruleDecidedText(rule: DecisionRowDto['rule']): string {
  if (rule === 'block') return '这封邮件被你的规则拦截，不会交给 AI 处理。';
  if (rule === 'protect') return '这封邮件受你的规则保护，AI 不读取它，只按规则提醒。';
  return '这封邮件已由你的规则决定处理方式，不会交给 AI 处理。';
}

/** A mail event the user may see in the inbox. */
export function inInbox(row: Pick<DecisionRowDto, 'rule' | 'verdict'>): boolean {
  return row.rule === 'allow' || (row.rule === 'protect' && row.verdict !== 'low');
}

// The inbox's rows, each mailbox's part of them and the mail waiting for the AI, kept across
// re-reads at the cost of the rows that changed (rowSubsets.ts): the inbox screen, the sidebar's
// badge and the AI batch button read them at every re-read, at tens of thousands of mails.
const inboxSubset = new RowSubset<DecisionRowDto>(inInbox);
const inboxGroups = new RowGroups<DecisionRowDto>((row) => (inInbox(row) ? row.mailboxId : null));
const pendingSubset = new RowSubset<DecisionRowDto>((row) => row.aiPending);

/** The rows of a snapshot's list that the inbox lists, in their order; the same array each time. */
export function inboxRows(rows: readonly DecisionRowDto[]): readonly DecisionRowDto[] {
  return inboxSubset.of(rows);
}

/** The inbox's rows of one mailbox, in their order; the same array each time. */
export function mailboxInboxRows(
  rows: readonly DecisionRowDto[],
  mailboxId: string,
): readonly DecisionRowDto[] {
  return inboxGroups.part(rows, mailboxId);
}

/** How many rows the inbox lists (the sidebar's badge), without making their list. */
export function inboxCount(rows: readonly DecisionRowDto[]): number {
  return inboxSubset.size(rows);
}

/** How many of the inbox's rows each mailbox has, by mailbox id; a mailbox with none is absent. */
export function inboxCountsByMailbox(rows: readonly DecisionRowDto[]): Record<string, number> {
  return Object.fromEntries(inboxGroups.sizes(rows));
}

/**
 * What the inbox's search looks in: a mail's subject, sender, mailbox and rule source, in lower
 * case. The search finds a mail whose text holds the query (trimmed, in lower case).
 */
export function inboxSearchText(row: DecisionRowDto): string {
  return [row.subject, row.from, row.fromName, row.mailboxEmail, row.ruleSrc]
    .map((v) => v ?? '')
    .join(' ')
    .toLowerCase();
}

// The search is asked again at every key typed into it, over every row of the inbox.
const inboxSearch = new TextSearch<DecisionRowDto>(inboxSearchText);

/** Makes ready the search of `rows` in idle time, for the first key typed (TextSearch.prepare). */
export function prepareInboxSearch(rows: readonly DecisionRowDto[]): Promise<void> {
  return inboxSearch.prepare(rows);
}

/**
 * The rows of `rows` the inbox's search finds for `query` (trimmed, in lower case), in their
 * order: the same array for the same rows and query, and for a query that finds the rows the
 * last one found.
 */
export function inboxSearchRows(
  rows: readonly DecisionRowDto[],
  query: string,
): readonly DecisionRowDto[] {
  return inboxSearch.of(rows, query);
}

/** The mail the AI batch would take (the back end's own pending test, per row), in order. */
export function pendingRows(rows: readonly DecisionRowDto[]): readonly DecisionRowDto[] {
  return pendingSubset.of(rows);
}

/** How many mails the AI batch would take. */
export function pendingCount(rows: readonly DecisionRowDto[]): number {
  return pendingSubset.size(rows);
}

export function mailboxSubtitle(account: MailboxAccountDto): string {
  const host = account.imapHost
    ? `${account.imapHost}:${account.imapPort ? account.imapPort : 993}`
    : '未配置服务器';
  return `${providerLabel(account.provider)} · ${host}`;
}

/** The action of the audit note a failed sync leaves on its mailbox. */
export const SYNC_FAILED_ACTION = '邮箱同步失败';

/**
 * What keeps a mailbox from bringing mail, for its card in the inbox: the failure of the last sync
 * (from this page, else the newest note the app left, else a pointer to the settings), or a
 * paused mailbox that never brought a mail: one just added with a wrong password or port looks
 * like that until its first sync, and would otherwise sit among the others unmarked.
 * Null for a mailbox that works.
 */
export function mailboxTrouble(
  account: Pick<MailboxAccountDto, 'id' | 'status' | 'lastSeenUid'>,
  syncError: string | null,
  audit: readonly Pick<AuditEntryDto, 'action' | 'emphasis' | 'target' | 'createdAt'>[],
): { text: string; tone: TagTone } | null {
  if (syncError) return { text: `同步失败：${syncError}`, tone: 'block' };
  if (account.status === 'error') {
    let latest: (typeof audit)[number] | null = null;
    for (const e of audit) {
      if (e.action !== SYNC_FAILED_ACTION || e.target !== account.id) continue;
      if (!latest || e.createdAt > latest.createdAt) latest = e;
    }
    return latest && latest.emphasis
      ? { text: `同步失败：${latest.emphasis}`, tone: 'block' }
      : { text: '上次同步失败，请在「邮箱账户」检查服务器、端口和密码', tone: 'block' };
  }
  if (account.status === 'paused' && !account.lastSeenUid) {
    return { text: '暂停中，尚未收到过邮件：点「同步」检验服务器和密码', tone: 'honey' };
  }
  return null;
}

export function statusTone(status: string): TagTone {
  return status === 'connected' ? 'allow' : status === 'error' ? 'block' : 'info';
}

export function stageTone(stage: SyncStage | null): TagTone {
  if (!stage) return 'info';
  if (stage.done) return stage.ok ? 'allow' : 'block';
  return 'info';
}

export function stageText(stage: SyncStage): string {
  return stage.detail ? `${stage.label} · ${stage.detail}` : stage.label;
}

export function bodyEmptyText(
  row: Pick<DecisionRowDto, 'createdAt'> | null,
  account: Pick<MailboxAccountDto, 'bodyCachePolicy'> | null | undefined,
): string {
  if (!row) return '邮件正文为空。';
  const created = Date.parse(row.createdAt);
  if (Number.isFinite(created) && created < Date.parse(BODY_CACHE_LAUNCHED_AT)) {
    return '此邮件在更早版本同步，尚未缓存正文。可在邮箱设置中重新拉取。';
  }
  if (account?.bodyCachePolicy === 'store_headers_only') {
    return '该邮箱启用了高隐私模式，仅缓存邮件头。';
  }
  return '邮件正文为空。';
}

// ------------------------------------------------------------------ the AI processing record

// The model tiers, and the local rule engine a run without a model records.
const TIER_LABELS: Readonly<Record<ModelTier | 'local_heuristic', string>> = {
  capable: '高级模型',
  fast: '快速模型',
  local_heuristic: '本机规则',
};

export function tierLabel(tier?: string | null): string {
  return tableText(TIER_LABELS, tier) || '未记录';
}

function isLocalMarker(model?: string | null): boolean {
  return !!model && (model === 'local_heuristic' || model.startsWith('heuristic'));
}

export function degradeReasonLabel(reason?: string | null): string {
  if (!reason) return '未记录';
  if (['remote_model_unavailable', 'capable_unavailable', 'fast_unavailable'].includes(reason)) {
    return '云端服务暂不可用';
  }
  if (reason === 'capable_circuit_open') return '高级模型暂时停用';
  if (reason === 'primary_unconfigured') return '首选模型未配置';
  if (reason.startsWith('endpoint_error_')) return `云端服务返回 ${reason.slice(15)}`;
  if (reason === 'validation_error') return '配置校验失败';
  if (reason === 'adapter_error') return '连接失败';
  return '模型档位已切换';
}

export function errorCodeLabel(code?: string | null): string {
  if (!code) return '处理未完成';
  if (code.startsWith('endpoint_error_')) return `服务暂时不可用（${code.slice(15)}）`;
  if (code === 'validation_error') return '配置校验失败';
  if (code === 'adapter_error') return '连接失败';
  return '处理未完成';
}

export function classificationRun(runs: RecentHarnessRunDto[]): RecentHarnessRunDto | null {
  return runs.find((r) => r.taskType === 'classify_importance') ?? runs[0] ?? null;
}

type TraceRow = Pick<
  DecisionRowDto,
  'aiProcessed' | 'aiTierUsed' | 'aiModelUsed' | 'aiDegradedFromTier' | 'aiDegradeReason'
>;

export function usedLocalFallback(row: TraceRow, run: RecentHarnessRunDto | null): boolean {
  if (row.aiTierUsed === 'local_heuristic') return true;
  if (row.aiTierUsed) return false;
  return isLocalMarker(row.aiModelUsed) || isLocalMarker(run?.modelUsed);
}

export interface TraceLabels {
  tag: string;
  tone: TagTone;
  tier: string;
  model: string;
  degradedFrom: string;
  reason: string;
  duration: string;
  error: string;
  usageSource: string;
  cost: string;
  tokens: string;
}

export function traceLabels(
  row: TraceRow,
  run: RecentHarnessRunDto | null,
  formatMoney: (micros: number) => string,
  formatTokens: (n: number) => string,
): TraceLabels {
  const local = usedLocalFallback(row, run);
  const failed = run?.status === 'failed';
  const [tag, tone]: [string, TagTone] = failed
    ? ['未完成', 'block']
    : local
      ? ['本机处理', 'info']
      : row.aiDegradedFromTier
        ? ['已切换档位', 'honey']
        : ['云端处理', 'allow'];
  const modelName = row.aiModelUsed || run?.modelUsed || '';
  const duration = run?.durationMs;
  const tokenParts: string[] = [];
  if (run) {
    const parts: Array<[string, number]> = [
      ['输入内容', run.inputTokensUncached],
      ['读取缓存', run.inputTokensCacheRead],
      ['写入缓存', run.inputTokensCacheWrite],
      ['生成内容', run.outputTokens],
    ];
    for (const [label, count] of parts)
      if (count > 0) tokenParts.push(`${label} ${formatTokens(count)}`);
  }
  return {
    tag,
    tone,
    tier: row.aiTierUsed ? tierLabel(row.aiTierUsed) : local ? '本机规则' : '未记录',
    model: !modelName ? '未记录' : isLocalMarker(modelName) ? '本机规则' : modelName,
    degradedFrom: row.aiDegradedFromTier
      ? `${tierLabel(row.aiDegradedFromTier)} → ${tierLabel(row.aiTierUsed)}`
      : '',
    reason: row.aiDegradeReason ? degradeReasonLabel(row.aiDegradeReason) : '',
    duration:
      duration === null || duration === undefined
        ? ''
        : duration < 1000
          ? `${duration} 毫秒`
          : `${formatDecimal(duration / 1000, 2)} 秒`,
    error: failed
      ? `${errorCodeLabel(run?.errorCode)}${run && run.retryCount > 0 ? ` · 已重试 ${run.retryCount} 次` : ''}`
      : '',
    usageSource:
      run?.usageSource === 'provider'
        ? '服务商返回'
        : run?.usageSource === 'estimated'
          ? '系统估算'
          : '',
    cost: !run
      ? ''
      : run.priceMicros === 0
        ? local
          ? '0 元（本地）'
          : '0 元'
        : formatMoney(run.priceMicros),
    tokens: tokenParts.length ? tokenParts.join(' · ') : '无用量记录',
  };
}

export function notifyAction(action: NotificationEventDto['userAction']): {
  label: string;
  tone: TagTone;
} {
  switch (action) {
    case 'opened':
      return { label: '已打开', tone: 'allow' };
    case 'dismissed':
      return { label: '已忽略', tone: 'block' };
    case 'snoozed':
      return { label: '已稍后', tone: 'honey' };
    case 'timeout':
      return { label: '超时', tone: 'info' };
    default:
      return { label: '待响应', tone: 'info' };
  }
}

// ------------------------------------------------------------------ the draft list

export function draftSubject(m: Pick<OutgoingMessageDto, 'subject'>): string {
  return m.subject.trim() || '（无主题）';
}

export function draftRecipients(m: Pick<OutgoingMessageDto, 'recipientsTo'>): string {
  const to = m.recipientsTo ?? [];
  if (to.length === 0) return '（无收件人）';
  if (to.length <= 2) return to.join('、');
  return `${to.slice(0, 2).join('、')} 等 ${to.length} 人`;
}

export function draftPreview(m: Pick<OutgoingMessageDto, 'bodyText'>): string {
  return m.bodyText.trim().replace(/\s+/g, ' ').slice(0, 120);
}

/**
 * "{name} <{address}>" for a mail's sender: the address the back end reads from the stored
 * sender text (senderAddress), the name quoted when it holds an address of its own.
 */
export function senderLine(row: Pick<DecisionRowDto, 'from' | 'fromName'>, noName: string): string {
  const address = senderAddress(row.from);
  const name = (row.fromName ?? '').trim();
  return `${name ? shownName(name, address) : noName} <${address}>`;
}

// Characters of a file name that show as nothing, or as a blank, or that change the order in
// which the rest is shown: controls, direction marks and overrides, zero-width characters, and
// every space but the ASCII one (a run of ideographic spaces pushes the real extension out of
// sight, "invoice\u202Efdp.exe" shows as "invoiceexe.pdf").
const HIDDEN_IN_NAMES =
  /[\u0000-\u001f\u007f-\u00a0\u00ad\u061c\u115f\u1160\u1680\u180e\u2000-\u200f\u2028-\u202f\u205f-\u206f\u3000\u3164\ufe00-\ufe0f\ufeff\uffa0]/u;

/** One piece of a file name as shown: text, or a run of one hidden character named by its code. */
export interface FileNamePiece {
  text: string;
  hidden: boolean;
}

/**
 * A file name cut into what shows as it is and the runs of characters that would not show, each
 * named "U+202E" (a run: "U+3000×6"), so that the name on screen is the name on disk.
 */
export function fileNamePieces(name: string): FileNamePiece[] {
  const pieces: FileNamePiece[] = [];
  const chars = Array.from(name);
  for (let i = 0; i < chars.length;) {
    const c = chars[i];
    if (!HIDDEN_IN_NAMES.test(c)) {
      const last = pieces.at(-1);
      if (last && !last.hidden) last.text += c;
      else pieces.push({ text: c, hidden: false });
      i++;
      continue;
    }
    let n = 1;
    while (i + n < chars.length && chars[i + n] === c) n++;
    const code = `U+${c.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0')}`;
    pieces.push({ text: n > 1 ? `${code}×${n}` : code, hidden: true });
    i += n;
  }
  return pieces;
}

/** The file name as one text with its hidden characters named in brackets ("[U+202E]"). */
export function visibleFileName(name: string): string {
  return fileNamePieces(name)
    .map((p) => (p.hidden ? `[${p.text}]` : p.text))
    .join('');
}

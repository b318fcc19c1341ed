// The rules screen's pure parts: the import file reader, the edit copy of a rule candidate and
// the draft built back from it, and the labels that depend only on a record.

import type {
  RuleCandidateDraftDto,
  RuleCandidateDto,
  RuleDraftAction,
  RuleDraftDto,
  RuleDto,
  RuleKind,
  RuleResult,
} from '@/api/types';
import { tableText } from './labels';

const RESULTS: readonly string[] = Object.keys({
  allow: true,
  protect: true,
  block: true,
} satisfies Record<RuleResult, true>);

/** Below this parser confidence a candidate needs the user's details. */
export const LOW_CONFIDENCE = 0.5;

export const NO_VALID_IMPORT = '导入文件中没有有效规则';

/**
 * The rules of an import file: an array, or an object whose `rules` is one. An element counts
 * only as an object with a result of exactly "allow", "protect" or "block" and a rule text
 * (`value`, else `pattern` when `value` is absent or null) that is not blank; others are
 * dropped. Throws the JSON parser's own error when the text is not JSON.
 */
export function parseRuleImport(text: string): RuleDraftDto[] {
  const parsed: unknown = JSON.parse(text);
  const list: unknown[] = Array.isArray(parsed)
    ? parsed
    : isObject(parsed) && Array.isArray(parsed.rules)
      ? parsed.rules
      : [];
  const drafts: RuleDraftDto[] = [];
  for (const item of list) {
    if (!isObject(item)) continue;
    const result = item.result;
    if (typeof result !== 'string' || !RESULTS.includes(result)) continue;
    const ruleText = item.value === undefined || item.value === null ? item.pattern : item.value;
    if (typeof ruleText !== 'string' || ruleText.trim() === '') continue;
    drafts.push({
      // The native side reads a kind loosely (its English names too), so a file's own word goes
      // as written.
      kind: typeof item.kind === 'string' ? (item.kind as RuleKind) : '自定义',
      value: ruleText,
      result,
      note: typeof item.note === 'string' ? item.note : null,
    });
  }
  return drafts;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The native side writes candidate statuses capitalised ("Pending"); either spelling counts. */
export function isPendingCandidate(candidate: RuleCandidateDto): boolean {
  return candidate.status.toLowerCase() === 'pending';
}

export function isLowConfidence(candidate: RuleCandidateDto): boolean {
  return (candidate.draft.parserConfidence ?? 0) < LOW_CONFIDENCE;
}

export function confidenceLabel(candidate: RuleCandidateDto): string {
  return `置信度 ${Math.round((candidate.draft.parserConfidence ?? 0) * 100)}%`;
}

/** What the user edits of one candidate before approving it. */
export interface CandidateEdit {
  sender: string;
  senderDomain: string;
  mailboxId: string;
  subjectContains: string;
  result: RuleResult;
  action: RuleDraftAction;
  priority: number | string;
  rationale: string;
}

// The back end writes a candidate's action by its long name ("ai_judge"); the review form
// offers the short names, which the back end reads as the same actions.
const SHORT_ACTIONS: Readonly<Partial<Record<RuleDraftAction, RuleDraftAction>>> = {
  ai_judge: 'ai',
  notify_only: 'notify',
  create_task: 'task',
};

export function candidateEdit(candidate: RuleCandidateDto): CandidateEdit {
  const { draft } = candidate;
  return {
    sender: draft.predicate.sender ?? '',
    senderDomain: draft.predicate.senderDomain ?? '',
    mailboxId: draft.predicate.mailboxId ?? '',
    subjectContains: draft.predicate.subjectContains.join('，'),
    result: draft.result,
    action: tableText(SHORT_ACTIONS, draft.action) ?? draft.action,
    priority: draft.priority,
    rationale: draft.rationale,
  };
}

function trimmedOrNull(text: string): string | null {
  const t = text.trim();
  return t === '' ? null : t;
}

/** The draft an approval sends: the edit copy, with the candidate's own values where it is empty. */
export function draftFromEdit(
  candidate: RuleCandidateDto,
  edit: CandidateEdit,
): RuleCandidateDraftDto {
  const own = candidate.draft;
  const priority = typeof edit.priority === 'number' ? edit.priority : Number(edit.priority);
  const rationale = edit.rationale.trim();
  return {
    predicate: {
      sender: trimmedOrNull(edit.sender),
      senderDomain: trimmedOrNull(edit.senderDomain),
      mailboxId: trimmedOrNull(edit.mailboxId),
      subjectContains: edit.subjectContains
        .split(/[，,;；+、]/)
        .map((k) => k.trim())
        .filter((k) => k !== ''),
    },
    result: edit.result,
    action: edit.action,
    priority:
      String(edit.priority).trim() === '' || !Number.isFinite(priority) || priority === 0
        ? own.priority
        : priority,
    rationale: rationale === '' ? own.rationale : rationale,
    sourceUtterance: own.sourceUtterance,
    parserConfidence: own.parserConfidence,
  };
}

export const INITIAL_RULE_FORM: Readonly<RuleDraftDto> = Object.freeze({
  kind: '联系人',
  value: '',
  result: 'allow',
  note: '',
});

/** The hand form filled from a candidate, by the first part of its predicate present. */
export function formFromCandidate(candidate: RuleCandidateDto): RuleDraftDto {
  const { predicate, result, sourceUtterance } = candidate.draft;
  let kind: RuleKind = '自定义';
  let value = '';
  if (predicate.mailboxId) {
    kind = '邮箱';
    value = predicate.mailboxId;
  } else if (predicate.senderDomain) {
    kind = '域名';
    value = predicate.senderDomain;
  } else if (predicate.subjectContains.length > 0) {
    kind = '关键词';
    value = predicate.subjectContains.join('，');
  } else if (predicate.sender) {
    kind = '联系人';
    value = predicate.sender;
  }
  return { kind, value, result, note: sourceUtterance };
}

/**
 * A rule's second line: the sentence it was made from, else its note, else a dash. The sentence
 * is led by "原话：": a rule sentence often starts with "来自" itself ("来自 billing@… 的账单…").
 */
export function ruleSourceLine(rule: RuleDto): string {
  if (rule.sourceUtterance) return `原话：${rule.sourceUtterance}`;
  if (rule.note !== null && rule.note !== undefined) return rule.note;
  return '—';
}

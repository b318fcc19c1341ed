// The AI pause as the page says it. After three failed model calls in a row the tier mail is
// classified on rests until a known time: meanwhile no mail goes to the model, and the first
// background pass after it processes what waited. The AI batch button and its outcome say so
// instead of reporting that nothing waits.

import type { AiRuntimeStatusDto } from '@/api/types';
import { smartMailTime } from './datetime';
import { isLocalTier } from './settingsForm';
import { userErrorText } from './userErrorText';

/**
 * When the pause ends, as the page writes times; null while the AI is not paused. The end is
 * compared with `nowMs`, so the pause goes away when it passes, before the next snapshot.
 */
export function aiPauseEnd(
  status: Pick<AiRuntimeStatusDto, 'aiPausedUntil'> | null | undefined,
  nowMs: number,
): string | null {
  const until = status?.aiPausedUntil;
  if (!until) return null;
  const end = Date.parse(until);
  if (!Number.isFinite(end) || end <= nowMs) return null;
  return smartMailTime(until);
}

export interface AiBatchButton {
  label: string;
  title: string;
  disabled: boolean;
}

/** The inbox's AI batch button while no batch runs: `pending` mails wait for the AI. */
export function aiBatchButton(pending: number, pauseEnd: string | null): AiBatchButton {
  if (pauseEnd !== null && pending > 0) {
    return {
      label: `AI 暂停中 · ${pauseEnd} 恢复 (${pending})`,
      title:
        `模型连续失败 3 次，AI 暂停到 ${pauseEnd}；届时会自动处理这 ${pending} 封邮件。` +
        '在系统设置里「检测 AI 是否可用」成功可提前恢复',
      disabled: true,
    };
  }
  return {
    label: `AI 处理未处理 (${pending})`,
    title:
      pending > 0 ? `把 ${pending} 封还没经过 AI 的邮件交给 AI 分类和整理` : '没有待 AI 处理的邮件',
    disabled: pending === 0,
  };
}

/**
 * What a finished batch says: `processed` succeeded and `left` still wait for the AI after it
 * (read again once it ended). Mail that still waits is never reported as nothing to do: it waits
 * for the pause, or it failed with `reason` (one waiting mail's last error, when it has one).
 */
export function aiBatchOutcome(
  processed: number,
  left: number,
  pauseEnd: string | null,
  reason: string | null,
): { text: string; error: boolean } {
  if (left === 0) {
    return {
      text: processed === 0 ? '没有待 AI 处理的邮件' : `AI 已处理 ${processed} 封邮件`,
      error: false,
    };
  }
  const done = processed > 0 ? `AI 已处理 ${processed} 封邮件，` : '';
  if (pauseEnd !== null) {
    return {
      text: `${done}AI 暂停中，${pauseEnd} 恢复：其余 ${left} 封会在恢复后自动处理`,
      error: true,
    };
  }
  const why = reason ? `：${userErrorText(reason)}` : '，原因见邮件行';
  return { text: `${done}还有 ${left} 封没有处理成功${why}`, error: true };
}

/**
 * How mail is sorted now, for the sentinel's "智能整理" row: by the local rule engine (remote AI
 * off, or both tiers on the local engine), by the remote models, or not until the pause ends.
 */
export function aiWorkText(
  aiEnabled: boolean,
  status: AiRuntimeStatusDto | null | undefined,
  nowMs: number,
): string {
  if (!aiEnabled) return '使用本机整理';
  const end = aiPauseEnd(status, nowMs);
  if (end !== null) return `AI 暂停中 · ${end} 恢复`;
  if (status && isLocalTier(status.fast) && isLocalTier(status.capable)) return '使用本机整理';
  return '已开启云端 AI';
}

/**
 * The sentinel's notice of mail that waits for the AI: while remote AI is off (the count the
 * status gives then), or while the AI is paused (`pending`, the rows that wait). Null otherwise.
 */
export function aiWaitingAlert(
  status: AiRuntimeStatusDto | null | undefined,
  pending: number,
  nowMs: number,
): { head: string; line: string } | null {
  const off = status?.aiDisabledPendingCount ?? 0;
  if (off > 0) {
    return {
      head: '远程 AI 未开启',
      line: `${off} 封邮件等待分类和主线整理：在系统设置里开启远程 AI 后会自动处理。`,
    };
  }
  const end = aiPauseEnd(status, nowMs);
  if (end !== null && pending > 0) {
    return {
      head: `AI 暂停中 · ${end} 恢复`,
      line: `模型连续失败 3 次，暂时停用；${pending} 封邮件会在恢复后自动处理。`,
    };
  }
  return null;
}

// The live progress records that the store keeps from the sync, AI and chat events.

export interface SyncStage {
  stage: string;
  label: string;
  detail: string | null;
  done: boolean;
  ok: boolean;
  /** Local receipt time, epoch milliseconds. */
  at: number;
}

export interface AiBatchProgress {
  processed: number;
  total: number;
  stage: string;
  currentEventId: string | null;
  currentSubject: string | null;
  ok: boolean;
  error: string | null;
  at: number;
}

export interface AiEventProgress {
  stage: string;
  ok: boolean;
  error: string | null;
  at: number;
}

export const AI_STAGE_LABEL: Readonly<Record<string, string>> = Object.freeze({
  queued: '排队中',
  processing: '处理中',
  succeeded: '已完成',
  skipped: '已跳过',
  failed: '失败',
  completed: '已完成',
});

export function aiStageLabel(stage: string): string {
  return Object.hasOwn(AI_STAGE_LABEL, stage) ? AI_STAGE_LABEL[stage] : stage;
}

/** The status line of the current AI run; null when there is none. */
export function aiBatchText(batch: AiBatchProgress | null): string | null {
  if (!batch) return null;
  if (batch.stage === 'queued' && batch.total > 0) return `准备处理 ${batch.total} 封`;
  if (batch.stage === 'completed') {
    const base = `已处理 ${batch.processed}/${batch.total}`;
    return !batch.ok && batch.error ? `${base}，部分失败：${batch.error}` : base;
  }
  if (batch.stage === 'failed') return `处理失败：${batch.error ?? '未知错误'}`;
  if (batch.total > 0) return `AI 处理中 ${Math.max(batch.processed, 1)}/${batch.total}`;
  return 'AI 处理中…';
}

/** How long a finished entry stays on screen. */
export const SYNC_STAGE_LINGER_MS = 4000;
export const AI_PROGRESS_LINGER_MS = 2200;

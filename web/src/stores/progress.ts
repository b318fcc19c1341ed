// The live progress of the sync and AI events: the records the store keeps of them, and the
// store that listens for them. A finished entry lingers a moment, then goes.

import { defineStore } from 'pinia';
import { toRaw } from 'vue';
import { ipc } from '@/api/ipc';
import type { AiProgressDto, AiProgressStage, SyncProgressDto, SyncStage } from '@/api/types';
import { tableText } from '@/utils/labels';
import { splitErrorDetail, userErrorText } from '@/utils/userErrorText';
import { withoutKey } from './busy';

export interface AiBatchProgress {
  processed: number;
  total: number;
  stage: AiProgressStage;
  currentEventId: string | null;
  currentSubject: string | null;
  ok: boolean;
  error: string | null;
  at: number;
}

export interface AiEventProgress {
  stage: AiProgressStage;
  ok: boolean;
  error: string | null;
  at: number;
}

export const AI_STAGE_LABEL: Readonly<Record<AiProgressStage, string>> = Object.freeze({
  queued: '排队中',
  processing: '处理中',
  succeeded: '已完成',
  skipped: '已跳过',
  failed: '失败',
  completed: '已完成',
});

/** A stage a newer native side adds shows in its raw form. */
export function aiStageLabel(stage: string): string {
  return tableText(AI_STAGE_LABEL, stage) ?? stage;
}

/** A failure in a status line, which has room for its sentence only. */
function failureSentence(text: string): string {
  return splitErrorDetail(userErrorText(text)).sentence;
}

/** The status line of the current AI run; null when there is none. */
export function aiBatchText(batch: AiBatchProgress | null): string | null {
  if (!batch) return null;
  if (batch.stage === 'queued' && batch.total > 0) return `准备处理 ${batch.total} 封`;
  if (batch.stage === 'completed') {
    const base = `已处理 ${batch.processed}/${batch.total}`;
    return !batch.ok && batch.error ? `${base}，部分失败：${failureSentence(batch.error)}` : base;
  }
  if (batch.stage === 'failed') return `处理失败：${failureSentence(batch.error ?? '未知错误')}`;
  if (batch.total > 0) return `AI 处理中 ${Math.max(batch.processed, 1)}/${batch.total}`;
  return 'AI 处理中…';
}

/** How long a finished entry stays on screen. */
export const SYNC_STAGE_LINGER_MS = 4000;
export const AI_PROGRESS_LINGER_MS = 2200;

export const useProgressStore = defineStore('progress', {
  state: () => ({
    syncStages: {} as Record<string, SyncStage>,
    syncListenerBound: false,
    aiBatchProgress: null as AiBatchProgress | null,
    aiEventProgress: {} as Record<string, AiEventProgress>,
    aiProgressListenerBound: false,
  }),

  getters: {
    mailboxStage:
      (state) =>
      (mailboxId: string): SyncStage | null =>
        state.syncStages[mailboxId] ?? null,
    activeSyncStages: (state): SyncStage[] =>
      Object.values(state.syncStages).filter((s) => !s.done),
    aiEventStage:
      (state) =>
      (eventId: string): AiEventProgress | null =>
        state.aiEventProgress[eventId] ?? null,
    aiBatchLabel: (state): string | null => aiBatchText(state.aiBatchProgress),
  },

  actions: {
    async bindSyncProgress(): Promise<void> {
      if (this.syncListenerBound) return;
      this.syncListenerBound = true;
      try {
        await ipc.onSyncProgress((event) => this.recordSyncStage(event));
      } catch (err) {
        this.syncListenerBound = false;
        console.error('bindSyncProgress failed', err);
      }
    },

    async bindAiProgress(): Promise<void> {
      if (this.aiProgressListenerBound) return;
      this.aiProgressListenerBound = true;
      try {
        await ipc.onAiProgress((event) => this.recordAiProgress(event));
      } catch (err) {
        this.aiProgressListenerBound = false;
        console.error('bindAiProgress failed', err);
      }
    },

    // A timer removes an entry only while it is still the very record the timer was started
    // for; a newer event for the same key, even one within the same millisecond, survives it.

    recordSyncStage(event: SyncProgressDto): void {
      const entry: SyncStage = {
        stage: event.stage,
        label: event.label,
        detail: event.detail ?? null,
        done: event.done,
        ok: event.ok,
        at: Date.now(),
      };
      const id = event.mailboxId;
      this.syncStages = { ...this.syncStages, [id]: entry };
      if (entry.done) {
        setTimeout(() => {
          if (toRaw(this.syncStages[id]) === entry)
            this.syncStages = withoutKey(this.syncStages, id);
        }, SYNC_STAGE_LINGER_MS);
      }
    },

    recordAiProgress(event: AiProgressDto): void {
      const at = Date.now();
      const batch: AiBatchProgress = {
        processed: event.processed,
        total: event.total,
        stage: event.stage,
        currentEventId: event.eventId ?? null,
        currentSubject: event.subject ?? null,
        ok: event.ok,
        error: event.error ?? null,
        at,
      };
      this.aiBatchProgress = batch;

      const eventId = event.eventId;
      if (eventId) {
        const entry: AiEventProgress = {
          stage: event.stage,
          ok: event.ok,
          error: event.error ?? null,
          at,
        };
        this.aiEventProgress = { ...this.aiEventProgress, [eventId]: entry };
        if (event.done || event.stage === 'succeeded' || event.stage === 'skipped') {
          setTimeout(() => {
            if (toRaw(this.aiEventProgress[eventId]) === entry) {
              this.aiEventProgress = withoutKey(this.aiEventProgress, eventId);
            }
          }, AI_PROGRESS_LINGER_MS);
        }
      }
      if (event.done) {
        setTimeout(() => {
          if (toRaw(this.aiBatchProgress) === batch) this.aiBatchProgress = null;
        }, AI_PROGRESS_LINGER_MS);
      }
    },
  },
});

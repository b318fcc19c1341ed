// The mail the user opens and acts on: the selection and the preview of the inbox, the log and
// the sentinel, the whole rows of the opened mails, their AI traces, the AI runs over stored
// mail, and the links of a mail. The mail rows themselves are the snapshot's.

import { defineStore } from 'pinia';
import { cloudApi } from '@/api/cloud';
import { ipc, publishMailFrame } from '@/api/ipc';
import type {
  AppSnapshot,
  DecisionRowDto,
  MailChangedDto,
  RecentHarnessRunDto,
  RuleResult,
} from '@/api/types';
import { aiBatchOutcome, aiPauseEnd } from '@/utils/aiPause';
import { messageFrom } from '@/utils/cloudErrorText';
import { pendingCount, pendingRows } from '@/utils/mailLabels';
import { busyMark, withKey, withoutKey, type BusyMap, type StoreActionPlan } from './busy';
import { useSetupStore } from './setup';
import { useSnapshotStore } from './snapshot';
import { useToastStore } from './toast';

export type DecisionFilter = 'all' | RuleResult;

// The snapshot's row of a mail; none for no id, without looking at a row: at tens of thousands
// of mails a scan for no id is a good part of every re-render of the selection.
function snapshotRow(id: string | null): DecisionRowDto | null {
  if (id === null) return null;
  return useSnapshotStore().decisions.find((r) => r.id === id) ?? null;
}

type MailFlag = 'aiProcessing';
type MailMap = 'busyEvents';

export const useMailStore = defineStore('mail', {
  state: () => ({
    // Only the user opens a mail: a reload never selects one, so the drawer never covers a
    // screen (or crushes the inbox) by itself.
    selectedId: null as string | null,
    previewId: null as string | null,
    decisionFilter: 'all' as DecisionFilter,
    aiProcessing: false,
    busyEvents: {} as BusyMap,
    eventTraceCache: {} as Record<string, RecentHarnessRunDto[]>,
    eventTraceLoading: {} as BusyMap,
    /** Whole mail rows, bodies included, read when a mail is opened; keyed by event id. */
    openedMail: {} as Record<string, DecisionRowDto>,
    openedMailLoading: {} as BusyMap,
    openedMailError: {} as Record<string, string>,
    mailChangedBound: false,
  }),

  getters: {
    visibleDecisions(): DecisionRowDto[] {
      const rows = useSnapshotStore().decisions;
      return this.decisionFilter === 'all'
        ? rows
        : rows.filter((r) => r.rule === this.decisionFilter);
    },
    selectedDecision(): DecisionRowDto | null {
      return snapshotRow(this.selectedId);
    },
    previewDecision(): DecisionRowDto | null {
      return snapshotRow(this.previewId);
    },
    /** The mail the AI batch would take: the back end's one pending test, per row. */
    unprocessedCount(): number {
      return pendingCount(useSnapshotStore().decisions);
    },
    isEventBusy: (state) => (id: string) => Object.hasOwn(state.busyEvents, id),
    eventAiTrace:
      (state) =>
      (eventId: string): RecentHarnessRunDto[] => {
        if (Object.hasOwn(state.eventTraceCache, eventId)) return state.eventTraceCache[eventId];
        return (useSnapshotStore().snapshot?.recentHarnessRuns ?? []).filter(
          (r) => r.eventId === eventId,
        );
      },
    isEventAiTraceLoading: (state) => (eventId: string) =>
      Object.hasOwn(state.eventTraceLoading, eventId),
    /** The whole row of an opened mail; null until it has been read. */
    openedRow:
      (state) =>
      (id: string | null | undefined): DecisionRowDto | null =>
        id && Object.hasOwn(state.openedMail, id) ? state.openedMail[id] : null,
    isMailLoading: (state) => (id: string) => Object.hasOwn(state.openedMailLoading, id),
  },

  actions: {
    /** The common action pattern, guarded by one of this store's busy marks. */
    runAction<T>(plan: StoreActionPlan<T, MailFlag, MailMap>): Promise<boolean> {
      return useSnapshotStore().runPlan({ ...plan, busy: plan.busy && busyMark(this, plan.busy) });
    },

    setSelected(id: string | null): void {
      this.selectedId = id;
      if (id !== null && snapshotRow(id)?.aiProcessed) {
        void this.loadEventAiTrace(id);
      }
    },

    /** At every reload a selected mail that is gone closes the drawer; nothing takes its place. */
    dropGoneSelection(snapshot: AppSnapshot): void {
      const selected = this.selectedId;
      if (selected !== null && !snapshot.decisions.some((r) => r.id === selected)) {
        this.selectedId = null;
      }
    },

    setPreview(id: string | null): void {
      this.previewId = id;
    },

    setFilter(filter: DecisionFilter): void {
      this.decisionFilter = filter;
    },

    async loadEventAiTrace(eventId: string, force = false): Promise<void> {
      if (Object.hasOwn(this.eventTraceLoading, eventId)) return;
      if (!force && Object.hasOwn(this.eventTraceCache, eventId)) return;
      this.eventTraceLoading = withKey(this.eventTraceLoading, eventId);
      try {
        const runs = await ipc.eventHarnessRuns(eventId);
        this.eventTraceCache = { ...this.eventTraceCache, [eventId]: runs };
      } catch (err) {
        console.error('loadEventAiTrace failed', err);
      } finally {
        this.eventTraceLoading = withoutKey(this.eventTraceLoading, eventId) as BusyMap;
      }
    },

    invalidateEventAiTrace(eventId: string): void {
      this.eventTraceCache = withoutKey(this.eventTraceCache, eventId);
    },

    /**
     * Reads one mail's whole row (its bodies included) for the views that show it. Only the
     * rows of the selected and the previewed mail are kept.
     */
    async loadMail(id: string): Promise<DecisionRowDto | null> {
      if (Object.hasOwn(this.openedMailLoading, id)) return this.openedRow(id);
      this.openedMailLoading = withKey(this.openedMailLoading, id);
      this.openedMailError = withoutKey(this.openedMailError, id);
      try {
        const row = await ipc.getDecision(id);
        const keep: Record<string, DecisionRowDto> = {};
        for (const [key, value] of Object.entries(this.openedMail)) {
          if (key === this.selectedId || key === this.previewId) keep[key] = value;
        }
        if (row) keep[id] = row;
        else this.openedMailError = { ...this.openedMailError, [id]: '找不到这封邮件' };
        this.openedMail = keep;
        return row;
      } catch (err) {
        this.openedMailError = { ...this.openedMailError, [id]: messageFrom(err) };
        console.error('loadMail failed', err);
        return null;
      } finally {
        this.openedMailLoading = withoutKey(this.openedMailLoading, id) as BusyMap;
      }
    },

    /** The notifications sent of one mail; the drawer shows none on a failure. */
    listNotificationEvents(eventId: string) {
      return ipc.listNotificationEvents(eventId);
    },

    /** Saves an attachment through the save dialog; its path, or null when cancelled. */
    saveAttachment(...args: Parameters<typeof ipc.saveAttachment>) {
      return ipc.saveAttachment(...args);
    },

    /** An attachment's stored bytes, for a browser's download. */
    fetchAttachment(...args: Parameters<typeof ipc.fetchAttachment>) {
      return ipc.fetchAttachment(...args);
    },

    /** Hands an HTML mail's frame document to the shell; the address the frame loads. */
    publishMailFrame(html: string, remoteImages: boolean): Promise<string> {
      return publishMailFrame(html, remoteImages);
    },

    /**
     * Follows every end of work that may have changed the stored mail ("mail_changed": a sync's
     * intake, an AI run, a bubble's delivery, which ends when the bubble comes on the screen or
     * does not in time): the snapshot is read again, so the inbox, the counts, the delivery rows
     * and the title follow it. Work the page runs itself re-reads through its action instead: its
     * syncs (whose outcome the setup store keeps from their results), its batch, and its run over
     * one mail. The error on show is left alone.
     */
    async followMailChanged(): Promise<void> {
      if (this.mailChangedBound) return;
      this.mailChangedBound = true;
      try {
        await ipc.onMailChanged((e) => {
          if (this.coveredByOwnAction(e)) return;
          void useSnapshotStore().rereadInBackground();
        });
      } catch (err) {
        this.mailChangedBound = false;
        console.error('followMailChanged failed', err);
      }
    },

    /** Whether an action of the page's own re-reads after the change the event tells. */
    coveredByOwnAction(e: MailChangedDto): boolean {
      switch (e.cause) {
        case 'sync':
          return useSetupStore().followSyncEnd(e);
        case 'ai_run':
          return (
            this.aiProcessing || (e.eventId !== null && Object.hasOwn(this.busyEvents, e.eventId))
          );
        case 'delivery':
          return false;
      }
    },

    async processEventWithAi(id: string): Promise<boolean> {
      const done = await this.runAction({
        name: 'processEventWithAi',
        busy: { map: 'busyEvents', key: id },
        run: async () => {
          const processed = await ipc.processEventWithAi(id);
          this.invalidateEventAiTrace(id);
          return processed;
        },
        // False: the mail's rules decided it, and nothing went to the model.
        notice: (processed) =>
          processed ? 'AI 已整理这封邮件' : '规则已决定这封邮件，没有交给 AI 处理',
      });
      if (!done) return false;
      await this.loadEventAiTrace(id, true);
      if (id === this.selectedId || id === this.previewId) await this.loadMail(id);
      return true;
    },

    async processUnprocessedWithAi(): Promise<boolean> {
      return this.runAction({
        name: 'processUnprocessedWithAi',
        busy: { flag: 'aiProcessing' },
        run: async () => {
          const count = await ipc.processUnprocessedWithAi();
          this.eventTraceCache = {};
          return count;
        },
        // Said from the rows read again after the batch: what still waits, and why.
        notice: (count) => {
          const waiting = pendingRows(useSnapshotStore().decisions);
          const outcome = aiBatchOutcome(
            count,
            waiting.length,
            aiPauseEnd(useSnapshotStore().snapshot?.aiRuntimeStatus, Date.now()),
            waiting.find((r) => r.aiError)?.aiError ?? null,
          );
          if (!outcome.error) return outcome.text;
          useToastStore().setError(outcome.text);
          return null;
        },
      }).then(async (done) => {
        const id = this.selectedId;
        if (done && id !== null && snapshotRow(id)?.aiProcessed) {
          await this.loadEventAiTrace(id, true);
        }
        return done;
      });
    },

    /** Hands a web or mail address to the system's handler; anything else is refused. */
    async openMailLink(href: string): Promise<void> {
      let url: URL;
      try {
        url = new URL(href);
      } catch {
        useToastStore().setError('已拒绝打开链接：地址无效');
        return;
      }
      if (!['http:', 'https:', 'mailto:'].includes(url.protocol)) {
        useToastStore().setError(`已拒绝打开链接：不支持 ${url.protocol} 地址`);
        return;
      }
      try {
        await cloudApi.openExternalUrl(url.href);
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        console.error('openMailLink failed', err);
      }
    },
  },
});

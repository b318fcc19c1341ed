// The main window's one store. The native side owns every record: the store holds the last
// whole snapshot and replaces it after every change (hydrate); beside it it keeps only view
// state, busy marks, live progress and the toast. Maps and lists are replaced, never changed
// in place, so that everything derived from them is recomputed.

import { defineStore } from 'pinia';
import { toRaw } from 'vue';
import { ipc } from '@/api/ipc';
import type {
  AiProgressDto,
  AppSnapshot,
  ChatSessionDto,
  ChatTurnDto,
  CloudDeviceCodeDto,
  CloudMeDto,
  CloudStatusDto,
  CloudSyncKind,
  CloudSyncReportDto,
  DecisionRowDto,
  OutgoingMessageDto,
  RecentHarnessRunDto,
  SyncProgressDto,
} from '@/api/types';
import { messageFrom } from '@/utils/cloudErrorText';
import {
  AI_PROGRESS_LINGER_MS,
  SYNC_STAGE_LINGER_MS,
  aiBatchText,
  type AiBatchProgress,
  type AiEventProgress,
  type SyncStage,
} from './progress';

// -- imports: mail: inbox, detail drawer, preview, outbox

// -- imports: compose

// -- imports: feedback

// -- imports: sentinel: cards, asks, focus, instructions, pending and history
import type { FocusProjectInputDto, UserAssignmentInputDto } from '@/api/types';
import { threadRefreshNotice, threadRetryNotice } from '@/utils/threadNotices';

// -- imports: chat

// -- imports: setup: mailboxes, settings, cloud

// -- imports: rules, channels, memory, audit, dashboard

export { messageFrom } from '@/utils/cloudErrorText';
export { aiStageLabel, AI_STAGE_LABEL } from './progress';
export type { SyncStage, AiBatchProgress, AiEventProgress } from './progress';

export const SCREEN_IDS = [
  'tandchat',
  'sentinel',
  'dashboard',
  'log',
  'inbox',
  'outbox',
  'accounts',
  'rules',
  'memory',
  'notify',
  'audit',
  'settings',
] as const;
export type ScreenId = (typeof SCREEN_IDS)[number];

export type DecisionFilter = 'all' | 'allow' | 'block' | 'protect';
export type CloudStep = 'unknown' | 'unavailable' | 'idle' | 'authorizing' | 'connected' | 'error';

/** Filled in by the compose and feedback features. */
export type ComposeEditorState = Record<string, unknown>;
export type FeedbackFallbackState = Record<string, unknown>;

/** A map from a key to true while work on it runs; never holds false. */
export type BusyMap = Record<string, true>;

export const FIRST_RUN_KEY = 'tandrel:first-run-completed';
export const CLOUD_SYNC_KINDS_KEY = 'tandrel.cloudSyncKinds';
const DEFAULT_CLOUD_SYNC_KINDS: CloudSyncKind[] = ['settings', 'rule', 'reminder', 'memory'];
const ALL_CLOUD_SYNC_KINDS: readonly string[] = [
  'rule',
  'reminder',
  'settings',
  'memory',
  'mail_event',
];

const SETTINGS_RESTORED = '：已恢复默认设置，请检查系统设置。';

export const NOTICE_MS = 3500;
export const ERROR_MS = 5000;

function storage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}

function readFirstRun(): boolean {
  try {
    return storage()?.getItem(FIRST_RUN_KEY) === '1';
  } catch {
    return false;
  }
}

function readCloudSyncKinds(): CloudSyncKind[] {
  try {
    const raw = storage()?.getItem(CLOUD_SYNC_KINDS_KEY);
    if (raw) {
      const parsed: unknown = JSON.parse(raw);
      if (Array.isArray(parsed)) {
        return parsed.filter(
          (k, i): k is CloudSyncKind =>
            typeof k === 'string' && ALL_CLOUD_SYNC_KINDS.includes(k) && parsed.indexOf(k) === i,
        );
      }
    }
  } catch {
    // Unreadable storage or value: the defaults apply.
  }
  return [...DEFAULT_CLOUD_SYNC_KINDS];
}

export function withKey(map: BusyMap, key: string): BusyMap {
  return { ...map, [key]: true };
}

export function withoutKey<T>(map: Record<string, T>, key: string): Record<string, T> {
  if (!Object.hasOwn(map, key)) return map;
  const next = { ...map };
  delete next[key];
  return next;
}

type BusyFlag =
  | 'scanBusy'
  | 'threadRefreshBusy'
  | 'notifyBusy'
  | 'mailboxBusy'
  | 'syncBusy'
  | 'aiProcessing'
  | 'savingSettings'
  | 'aiDiagnosticBusy'
  | 'cloudBusy'
  | 'chatSending'
  | 'composeGenerating'
  | 'composeSaving'
  | 'composeSending';

type BusyMapName =
  | 'busyEvents'
  | 'busyChannels'
  | 'busyNotifications'
  | 'busyMailboxes'
  | 'busyRules'
  | 'busyThreadLines'
  | 'busyAgentAsks'
  | 'busyFocusProjects'
  | 'busyAssignments';

/** How one action of the common pattern runs. */
export interface ActionPlan<T> {
  /** Written to the console as "<name> failed". */
  name: string;
  /** The busy mark that guards the action; none for an unguarded action. */
  busy?: { flag: BusyFlag } | { map: BusyMapName; key: string };
  run: () => Promise<T>;
  /** The notice after success, fixed or built from the result; null for none. */
  notice?: (result: T) => string | null;
}

function initialState() {
  return {
    snapshot: null as AppSnapshot | null,
    screen: 'sentinel' as ScreenId,
    firstRunCompleted: readFirstRun(),
    // A placeholder that names no event (ids are a kind prefix and a UUID): until the first
    // hydrate the views see "something is selected" while selectedDecision stays null.
    selectedId: 'e1' as string | null,
    previewId: null as string | null,
    decisionFilter: 'all' as DecisionFilter,
    loading: false,
    scanBusy: false,
    threadRefreshBusy: false,
    notifyBusy: false,
    mailboxBusy: false,
    syncBusy: false,
    aiProcessing: false,
    busyEvents: {} as BusyMap,
    savingSettings: false,
    aiDiagnosticBusy: false,
    cloudBusy: false,
    busyChannels: {} as BusyMap,
    busyNotifications: {} as BusyMap,
    busyMailboxes: {} as BusyMap,
    busyRules: {} as BusyMap,
    busyThreadLines: {} as BusyMap,
    busyAgentAsks: {} as BusyMap,
    busyFocusProjects: {} as BusyMap,
    busyAssignments: {} as BusyMap,
    chatSending: false,
    chatSessions: [] as ChatSessionDto[],
    viewedChatSessionId: null as string | null,
    chatTurns: [] as ChatTurnDto[],
    chatTurnListenerBound: false,
    pendingChatPrefill: null as string | null,
    pendingInboxScrollId: null as string | null,
    syncStages: {} as Record<string, SyncStage>,
    syncListenerBound: false,
    aiBatchProgress: null as AiBatchProgress | null,
    aiEventProgress: {} as Record<string, AiEventProgress>,
    aiProgressListenerBound: false,
    connectionListenerBound: false,
    /** Why the page lost its channel to the back end; null while it has one. */
    connectionLost: null as string | null,
    error: null as string | null,
    notice: null as string | null,
    noticeTimer: null as ReturnType<typeof setTimeout> | null,
    eventTraceCache: {} as Record<string, RecentHarnessRunDto[]>,
    eventTraceLoading: {} as BusyMap,
    cloudStep: 'unknown' as CloudStep,
    cloudStatus: null as CloudStatusDto | null,
    cloudMe: null as CloudMeDto | null,
    cloudPending: null as CloudDeviceCodeDto | null,
    cloudError: '',
    cloudLoading: false,
    cloudSyncReport: null as CloudSyncReportDto | null,
    cloudSyncing: false,
    cloudSyncKinds: readCloudSyncKinds(),
    cloudPendingScopes: ['C0'] as string[],
    composeDraft: null as OutgoingMessageDto | null,
    composeEditor: null as ComposeEditorState | null,
    composeGenerating: false,
    composeSaving: false,
    composeSending: false,
    feedbackFallback: null as FeedbackFallbackState | null,

    // -- state: mail: inbox, detail drawer, preview, outbox

    // -- state: compose

    // -- state: feedback

    // -- state: sentinel: cards, asks, focus, instructions, pending and history

    // -- state: chat

    // -- state: setup: mailboxes, settings, cloud

    // -- state: rules, channels, memory, audit, dashboard
  };
}

export type AppState = ReturnType<typeof initialState>;

export const useAppStore = defineStore('app', {
  state: initialState,

  getters: {
    decisions: (state): DecisionRowDto[] => state.snapshot?.decisions ?? [],
    visibleDecisions(): DecisionRowDto[] {
      const rows = this.decisions;
      return this.decisionFilter === 'all'
        ? rows
        : rows.filter((r) => r.rule === this.decisionFilter);
    },
    selectedDecision(): DecisionRowDto | null {
      return this.decisions.find((r) => r.id === this.selectedId) ?? null;
    },
    previewDecision(): DecisionRowDto | null {
      return this.decisions.find((r) => r.id === this.previewId) ?? null;
    },
    unprocessedCount(): number {
      return this.decisions.filter((r) => !r.aiProcessed).length;
    },
    draftMessages: (state): OutgoingMessageDto[] =>
      (state.snapshot?.outgoingMessages ?? [])
        .filter((m) => m.status === 'draft')
        .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0)),
    cloudOn: (state): boolean => state.snapshot?.cloudOn ?? false,
    cloudAuthed: (state): boolean => state.cloudStep === 'connected' && state.cloudMe !== null,

    isEventBusy: (state) => (id: string) => Object.hasOwn(state.busyEvents, id),
    isChannelBusy: (state) => (id: string) => Object.hasOwn(state.busyChannels, id),
    isNotificationBusy: (state) => (id: string) => Object.hasOwn(state.busyNotifications, id),
    isMailboxBusy: (state) => (id: string) => Object.hasOwn(state.busyMailboxes, id),
    isRuleBusy: (state) => (id: string) => Object.hasOwn(state.busyRules, id),
    isThreadLineBusy: (state) => (id: string) => Object.hasOwn(state.busyThreadLines, id),
    isAgentAskBusy: (state) => (id: string) => Object.hasOwn(state.busyAgentAsks, id),
    isFocusProjectBusy: (state) => (key: string) => Object.hasOwn(state.busyFocusProjects, key),
    isAssignmentBusy: (state) => (key: string) => Object.hasOwn(state.busyAssignments, key),

    eventAiTrace:
      (state) =>
      (eventId: string): RecentHarnessRunDto[] => {
        if (Object.hasOwn(state.eventTraceCache, eventId)) return state.eventTraceCache[eventId];
        return (state.snapshot?.recentHarnessRuns ?? []).filter((r) => r.eventId === eventId);
      },
    isEventAiTraceLoading: (state) => (eventId: string) =>
      Object.hasOwn(state.eventTraceLoading, eventId),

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

    // -- getters: mail: inbox, detail drawer, preview, outbox

    // -- getters: compose

    // -- getters: feedback

    // -- getters: sentinel: cards, asks, focus, instructions, pending and history

    // -- getters: chat

    // -- getters: setup: mailboxes, settings, cloud

    // -- getters: rules, channels, memory, audit, dashboard
  },

  actions: {
    // ------------------------------------------------------------ snapshot

    /** Reloads the whole state; true when it did, false when a step failed (see `error`). */
    async hydrate(): Promise<boolean> {
      let reloaded = false;
      this.loading = true;
      this.error = null;
      try {
        const snapshot = await ipc.snapshot();
        this.snapshot = snapshot;
        if (snapshot.mailboxAccounts.length > 0 && !this.firstRunCompleted) {
          this.completeOnboarding();
        }

        const sessions = await ipc.listChatSessions();
        this.chatSessions = sessions;
        const activeId = snapshot.activeChatSession?.id ?? null;
        const preferred = this.viewedChatSessionId ?? activeId;
        if (preferred !== null && sessions.some((s) => s.id === preferred)) {
          this.viewedChatSessionId = preferred;
          this.chatTurns = await ipc.listChatTurns(preferred);
        } else {
          this.viewedChatSessionId = activeId;
          this.chatTurns = [];
        }

        const rows = snapshot.decisions;
        if (rows.length === 0) this.selectedId = null;
        else if (this.selectedId === null || !rows.some((r) => r.id === this.selectedId)) {
          this.selectedId = rows[0].id;
        }

        // This run's settings load, as the back end tells it: the audit log also keeps the
        // failures of earlier runs, which say nothing about this one. While the keyring cannot
        // be read the frame's banner says so, and nothing was restored or saved.
        const settingsProblem = snapshot.settingsLoadIssue;
        if (settingsProblem && !snapshot.settingsUnreadable) {
          this.setError(`${settingsProblem}${SETTINGS_RESTORED}`);
        }
        reloaded = true;
      } catch (err) {
        this.error = err instanceof Error ? err.message : String(err);
        console.error('hydrate failed', err);
      } finally {
        this.loading = false;
      }
      void this.bindSyncProgress();
      void this.bindAiProgress();
      void this.bindChatTurn();
      void this.bindConnectionLost();
      return reloaded;
    },

    /**
     * The common action pattern: guard on the busy mark, mark busy, clear the error, run the
     * command, reload and notify; on failure show the error. Returns whether it succeeded
     * (false also when the guard stopped it).
     */
    async runAction<T>(plan: ActionPlan<T>): Promise<boolean> {
      const busy = plan.busy;
      if (busy) {
        if ('flag' in busy ? this[busy.flag] : Object.hasOwn(this[busy.map], busy.key))
          return false;
        if ('flag' in busy) this[busy.flag] = true;
        else this[busy.map] = withKey(this[busy.map], busy.key);
      }
      this.error = null;
      try {
        const result = await plan.run();
        // The action is done either way; a failed reload keeps its error on show instead of the
        // success notice.
        if (await this.hydrate()) {
          const notice = plan.notice ? plan.notice(result) : null;
          if (notice !== null) this.setNotice(notice);
        }
        return true;
      } catch (err) {
        this.setError(messageFrom(err));
        console.error(`${plan.name} failed`, err);
        return false;
      } finally {
        if (busy) {
          if ('flag' in busy) this[busy.flag] = false;
          else this[busy.map] = withoutKey(this[busy.map], busy.key) as BusyMap;
        }
      }
    },

    // ------------------------------------------------------------ toast

    scheduleNoticeDismiss(ms: number): void {
      if (this.noticeTimer !== null) clearTimeout(this.noticeTimer);
      this.noticeTimer = setTimeout(() => {
        this.notice = null;
        this.error = null;
        this.noticeTimer = null;
      }, ms);
    },

    setNotice(text: string): void {
      this.notice = text;
      this.error = null;
      this.scheduleNoticeDismiss(NOTICE_MS);
    },

    setError(text: string): void {
      this.error = text;
      this.notice = null;
      this.scheduleNoticeDismiss(ERROR_MS);
    },

    dismissNotice(): void {
      this.notice = null;
      this.error = null;
      if (this.noticeTimer !== null) clearTimeout(this.noticeTimer);
      this.noticeTimer = null;
    },

    // ------------------------------------------------------------ navigation

    setScreen(screen: ScreenId): void {
      this.screen = screen;
    },

    completeOnboarding(target: ScreenId = 'sentinel'): void {
      this.firstRunCompleted = true;
      try {
        storage()?.setItem(FIRST_RUN_KEY, '1');
      } catch (err) {
        console.warn('[store] first-run flag not stored', err);
      }
      this.screen = target;
    },

    navigateToTandChat(...args: [prefill?: string | null]): void {
      if (args.length > 0) {
        const text = (args[0] ?? '').trim();
        this.pendingChatPrefill = text === '' ? null : text;
      }
      this.screen = 'tandchat';
    },

    consumeChatPrefill(): string | null {
      const text = this.pendingChatPrefill;
      this.pendingChatPrefill = null;
      return text;
    },

    // ------------------------------------------------------------ selection and focus

    setSelected(id: string | null): void {
      this.selectedId = id;
      if (id !== null && this.decisions.find((r) => r.id === id)?.aiProcessed) {
        void this.loadEventAiTrace(id);
      }
    },

    setPreview(id: string | null): void {
      this.previewId = id;
    },

    setFilter(filter: DecisionFilter): void {
      this.decisionFilter = filter;
    },

    // The pending ask is listed on the sentinel screen, so the id is not needed.
    focusAgentAsk(_askId?: string | null): void {
      this.screen = 'sentinel';
    },

    async focusMailEvent(eventId: string): Promise<void> {
      try {
        this.snapshot = await ipc.snapshot();
      } catch (err) {
        console.warn('[focusMailEvent] snapshot refresh failed', err);
      }
      this.screen = 'inbox';
      this.setSelected(eventId);
      this.setPreview(eventId);
      this.pendingInboxScrollId = eventId;
    },

    consumeInboxScrollId(): string | null {
      const id = this.pendingInboxScrollId;
      this.pendingInboxScrollId = null;
      return id;
    },

    // ------------------------------------------------------------ AI trace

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

    // ------------------------------------------------------------ progress events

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

    async bindChatTurn(): Promise<void> {
      if (this.chatTurnListenerBound) return;
      this.chatTurnListenerBound = true;
      try {
        await ipc.onChatTurn((turn) => this.appendStreamedChatTurn(turn));
      } catch (err) {
        this.chatTurnListenerBound = false;
        console.error('bindChatTurn failed', err);
      }
    },

    async bindConnectionLost(): Promise<void> {
      if (this.connectionListenerBound) return;
      this.connectionListenerBound = true;
      try {
        await ipc.onConnectionLost((reason) => {
          this.connectionLost = reason;
        });
      } catch (err) {
        this.connectionListenerBound = false;
        console.error('bindConnectionLost failed', err);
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

    appendStreamedChatTurn(turn: ChatTurnDto): void {
      if (!this.chatSending) return;
      if (this.viewedChatSessionId !== null && this.viewedChatSessionId !== turn.sessionId) return;
      if (this.chatTurns.some((t) => t.id === turn.id)) return;
      if (this.viewedChatSessionId === null) this.viewedChatSessionId = turn.sessionId;
      this.chatTurns = [...this.chatTurns, turn];
    },

    // ------------------------------------------------------------ mail: inbox, detail drawer, preview, outbox

    // ------------------------------------------------------------ compose

    // ------------------------------------------------------------ feedback

    // ------------------------------------------------------------ sentinel: cards, asks, focus, instructions, pending and history

    // The scan and the thread lines behind the sentinel's cards.

    async runManualScan(): Promise<void> {
      await this.runAction({
        name: 'runManualScan',
        busy: { flag: 'scanBusy' },
        run: () => ipc.runManualScan(),
        notice: (text) => text,
      });
    },

    async refreshThreadLines(): Promise<void> {
      await this.runAction({
        name: 'refreshThreadLines',
        busy: { flag: 'threadRefreshBusy' },
        run: () => ipc.refreshThreadLines(),
        notice: threadRefreshNotice,
      });
    },

    async retryThreadLine(id: string): Promise<void> {
      await this.runAction({
        name: 'retryThreadLine',
        busy: { map: 'busyThreadLines', key: id },
        run: () => ipc.retryThreadLine(id),
        notice: threadRetryNotice,
      });
    },

    async reportThreadLineFeedback(id: string, reason?: string): Promise<void> {
      await this.runAction({
        name: 'reportThreadLineFeedback',
        busy: { map: 'busyThreadLines', key: id },
        run: () => ipc.reportThreadLineFeedback(id, reason),
        notice: () => '已生成待审批的主线反馈候选',
      });
    },

    async toggleTodo(id: string): Promise<void> {
      await this.runAction({
        name: 'toggleTodo',
        run: () => ipc.toggleTodo(id),
        notice: () => '待办状态已更新',
      });
    },

    async resolveDecisionItem(id: string): Promise<void> {
      await this.runAction({
        name: 'resolveDecisionItem',
        run: () => ipc.resolveDecisionItem(id),
        notice: () => '已标记为已处理',
      });
    },

    async dismissDecisionItem(id: string): Promise<void> {
      await this.runAction({
        name: 'dismissDecisionItem',
        run: () => ipc.dismissDecisionItem(id),
        notice: () => '已忽略该决断',
      });
    },

    async answerAgentAsk(id: string, optionKey: string, note?: string | null): Promise<void> {
      await this.runAction({
        name: 'answerAgentAsk',
        busy: { map: 'busyAgentAsks', key: id },
        run: () => ipc.answerAgentAsk(id, optionKey, note ?? null, 'sentinel_list'),
        notice: () => '已回应 Agent 询问',
      });
    },

    async dismissAgentAsk(id: string): Promise<void> {
      await this.runAction({
        name: 'dismissAgentAsk',
        busy: { map: 'busyAgentAsks', key: id },
        run: () => ipc.dismissAgentAsk(id),
        notice: () => '已关闭 Agent 询问',
      });
    },

    async saveFocusProject(input: FocusProjectInputDto): Promise<void> {
      await this.runAction({
        name: 'saveFocusProject',
        busy: { map: 'busyFocusProjects', key: input.id ?? 'new' },
        run: () => ipc.saveFocusProject(input),
        notice: () => '焦点已保存',
      });
    },

    async archiveFocusProject(id: string): Promise<void> {
      await this.runAction({
        name: 'archiveFocusProject',
        busy: { map: 'busyFocusProjects', key: id },
        run: () => ipc.archiveFocusProject(id),
        notice: () => '焦点已归档',
      });
    },

    async saveUserAssignment(input: UserAssignmentInputDto): Promise<void> {
      await this.runAction({
        name: 'saveUserAssignment',
        busy: { map: 'busyAssignments', key: input.id ?? 'new' },
        run: () => ipc.saveUserAssignment(input),
        notice: () => '嘱托已保存',
      });
    },

    async createAssignmentCandidate(
      input: UserAssignmentInputDto,
      sourceUtterance: string,
    ): Promise<void> {
      await this.runAction({
        name: 'createAssignmentCandidate',
        busy: { map: 'busyAssignments', key: 'candidate:new' },
        run: () => ipc.createAssignmentCandidate(input, sourceUtterance),
        notice: () => '嘱托候选已提交',
      });
    },

    async parseAssignmentCandidate(utterance: string): Promise<void> {
      await this.runAction({
        name: 'parseAssignmentCandidate',
        busy: { map: 'busyAssignments', key: 'candidate:parse' },
        run: () => ipc.parseAssignmentCandidate(utterance),
        notice: () => '嘱托候选已解析',
      });
    },

    async approveAssignmentCandidate(id: string): Promise<void> {
      await this.runAction({
        name: 'approveAssignmentCandidate',
        busy: { map: 'busyAssignments', key: `candidate:${id}` },
        run: () => ipc.approveAssignmentCandidate(id),
        notice: () => '嘱托已创建',
      });
    },

    async rejectAssignmentCandidate(id: string): Promise<void> {
      await this.runAction({
        name: 'rejectAssignmentCandidate',
        busy: { map: 'busyAssignments', key: `candidate:${id}` },
        run: () => ipc.rejectAssignmentCandidate(id),
        notice: () => '嘱托候选已忽略',
      });
    },

    async reviewUserAssignment(id: string): Promise<void> {
      await this.runAction({
        name: 'reviewUserAssignment',
        busy: { map: 'busyAssignments', key: id },
        run: () => ipc.reviewUserAssignment(id),
        notice: () => '嘱托已检查',
      });
    },

    // ------------------------------------------------------------ chat

    // ------------------------------------------------------------ setup: mailboxes, settings, cloud

    // ------------------------------------------------------------ rules, channels, memory, audit, dashboard
  },
});

export type AppStore = ReturnType<typeof useAppStore>;

// The main window's one store. The native side owns every record: the store holds the last
// whole snapshot and replaces it after every change (hydrate); beside it it keeps only view
// state, busy marks, live progress and the toast. Maps and lists are replaced, never changed
// in place, so that everything derived from them is recomputed; the snapshot is held shallow,
// so a change inside it would not be seen at all.

import { defineStore } from 'pinia';
import { shallowRef, toRaw } from 'vue';
import { ipc } from '@/api/ipc';
import type {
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
} from '@/api/types';
import { messageFrom } from '@/utils/cloudErrorText';
import { userErrorText } from '@/utils/userErrorText';
import { rereadSnapshot } from './snapshotRows';
import { useProgressStore } from './progress';
import { useToastStore } from './toast';
import {
  busyMark,
  withKey,
  withoutKey,
  type ActionPlan,
  type BusyMap,
  type RoomPlan,
} from './busy';

// -- imports: mail: inbox, detail drawer, preview, outbox

// -- imports: compose
import type {
  GenerateReplyRequestDto,
  OutgoingAttachmentDto,
  OutgoingDraftInputDto,
} from '@/api/types';

// -- imports: feedback
import type { ThreadLineDto } from '@/api/types';

// -- imports: chat
import type {
  ChatConfirmationRequestDto,
  ChatMessageRequestDto,
  ChatMessageResponseDto,
  ChatSuggestedActionRequestDto,
} from '@/api/types';

// -- imports: setup: mailboxes, settings, cloud
import { cloudApi } from '@/api/cloud';
import type {
  MailboxAccountDto,
  MailboxDraftDto,
  MailboxSyncDto,
  MailboxUpdateDto,
  SettingsUpdateDto,
} from '@/api/types';
import { parseCloudSyncKinds, withSyncKind } from '@/utils/cloudCard';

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

/** The compose drawer's editing state; the drawer binds its inputs to these fields. */
export interface ComposeEditorState {
  id: string | null;
  mailboxId: string;
  sourceEventId: string | null;
  sourceRunId: string | null;
  sourceAssignmentId: string | null;
  subject: string;
  bodyText: string;
  /** The empty text means no HTML body. */
  bodyHtml: string;
  /** Free text as typed; split into addresses only when saved. */
  recipientsTo: string;
  recipientsCc: string;
  recipientsBcc: string;
  inReplyTo: string | null;
  references: string[];
  language: string;
  attachments: OutgoingAttachmentDto[];
  aiGenerated: boolean;
  errorMessage: string | null;
  /** AI drafting waits for the user's leave to read the mail body. */
  needsBodyAuthorization?: boolean;
  /**
   * The stored drafts of this mail that a later AI draft took the place of in the editor (every
   * drafting stores a new message). They go once the mail is sent: no earlier, never-sent version
   * stays behind in the draft list.
   */
  replacedDraftIds?: string[];
}

/** A feedback mail offered for copying when no account can send it. */
export interface FeedbackFallbackState {
  email: string;
  subject: string;
  bodyText: string;
  diagnostic: string;
}

/** Where feedback was asked for, and what it concerns. */
export interface FeedbackComposeContext {
  source?: 'sidebar' | 'thread_failure';
  threadLine?: ThreadLineDto | null;
  reason?: string | null;
}

/** The makers' feedback address: a setting of the build. */
export const FEEDBACK_EMAIL = 'feedback@tandrel.app';

const DEFAULT_LANGUAGE = 'zh-CN';

/**
 * Splits an address text at commas, semicolons and line feeds, except inside a quoted display
 * name or an address in angle brackets ('"Wang, Lei" <w@x.cn>' is one entry). Nothing is
 * validated: the back end refuses an entry that is not an address.
 */
export function splitAddresses(text: string): string[] {
  const parts: string[] = [];
  let current = '';
  let quoted = false;
  let angle = false;
  for (const ch of text) {
    if (ch === '"' && !angle) quoted = !quoted;
    else if (ch === '<' && !quoted) angle = true;
    else if (ch === '>' && !quoted) angle = false;
    if (!quoted && !angle && (ch === ',' || ch === ';' || ch === '\n')) {
      parts.push(current);
      current = '';
    } else {
      current += ch;
    }
  }
  parts.push(current);
  return parts.map((part) => part.trim()).filter((part) => part !== '');
}

/** The subject of a reply: unchanged when it already starts with "re:", else "Re: " before it. */
export function replySubject(subject: string): string {
  return subject.trim().toLowerCase().startsWith('re:') ? subject : `Re: ${subject}`;
}

export function composeEditorFromMessage(
  message: OutgoingMessageDto,
  fallbackLanguage: string,
): ComposeEditorState {
  return {
    id: message.id,
    mailboxId: message.mailboxId,
    sourceEventId: message.sourceEventId,
    sourceRunId: message.sourceRunId,
    sourceAssignmentId: message.sourceAssignmentId ?? null,
    subject: message.subject,
    bodyText: message.bodyText,
    bodyHtml: message.bodyHtml ?? '',
    recipientsTo: (message.recipientsTo ?? []).join(', '),
    recipientsCc: (message.recipientsCc ?? []).join(', '),
    recipientsBcc: (message.recipientsBcc ?? []).join(', '),
    inReplyTo: message.inReplyTo,
    references: message.references ?? [],
    language: message.language ?? fallbackLanguage,
    attachments: message.attachments ?? [],
    aiGenerated: false,
    errorMessage: null,
  };
}

/** The input record a save sends, built from the editor. */
export function draftInputFromEditor(editor: ComposeEditorState): OutgoingDraftInputDto {
  return {
    id: editor.id,
    mailboxId: editor.mailboxId,
    sourceEventId: editor.sourceEventId,
    sourceRunId: editor.sourceRunId,
    sourceAssignmentId: editor.sourceAssignmentId,
    subject: editor.subject,
    bodyText: editor.bodyText,
    bodyHtml: editor.bodyHtml.trim() === '' ? null : editor.bodyHtml,
    recipientsTo: splitAddresses(editor.recipientsTo),
    recipientsCc: splitAddresses(editor.recipientsCc),
    recipientsBcc: splitAddresses(editor.recipientsBcc),
    inReplyTo: editor.inReplyTo,
    references: editor.references,
    language: editor.language,
    attachments: editor.attachments,
  };
}

const UNSTATED = '未提供';

function orUnstated(value: string | null | undefined): string {
  return value === undefined || value === null ? UNSTATED : value;
}

/** The feedback mail's subject and body, with its block of diagnostic lines. */
export function buildFeedbackDraft(
  snapshot: AppSnapshot,
  context: FeedbackComposeContext = {},
  now: Date = new Date(),
): { subject: string; bodyText: string } {
  const line = context.threadLine ?? null;
  const subject =
    context.source === 'thread_failure' && line
      ? `[坦德尔 反馈] 主线综合失败 ${line.id}`
      : '[坦德尔 反馈] 使用反馈';
  const lines = [
    '请在这里补充你希望我们看到的现象、期待结果，或你愿意留下的联系方式。',
    '',
    '--- 诊断信息，请审阅后再发送 ---',
    `Tandrel 版本：${snapshot.version}`,
    `生成时间：${now.toISOString()}`,
    `入口：${context.source ?? 'sidebar'}`,
  ];
  if (line) {
    const members = line.memberEventIds ?? [];
    lines.push(
      `主线 ID：${line.id}`,
      `状态：${line.state}`,
      `解决出口：${orUnstated(line.resolution)}`,
      `错误码：${orUnstated(line.errorCode)}`,
      `错误说明：${orUnstated(line.errorMessage ?? line.noThreadLineReason)}`,
      `Harness Run：${line.sourceRunId}`,
      `重试次数：${line.retryCount ?? 0}`,
      `证据邮件数：${members.length}`,
      `证据邮件 ID：${members.join(', ')}`,
      `样例主题：${orUnstated(line.sampleSubject)}`,
      `样例发件人：${orUnstated(line.sampleSender)}`,
    );
  }
  if (context.reason) lines.push(`用户选择原因：${context.reason}`);
  lines.push('', '这封邮件不会自动发送；请确认内容后手动点击发送。');
  return { subject, bodyText: lines.join('\n') };
}

export const FIRST_RUN_KEY = 'tandrel:first-run-completed';
export const CLOUD_SYNC_KINDS_KEY = 'tandrel.cloudSyncKinds';

const SETTINGS_RESTORED = '：已恢复默认设置，请检查系统设置。';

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
    return parseCloudSyncKinds(storage()?.getItem(CLOUD_SYNC_KINDS_KEY));
  } catch {
    // Unreadable storage: the defaults apply.
    return parseCloudSyncKinds(null);
  }
}

type BusyFlag =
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

type BusyMapName = 'busyEvents' | 'busyMailboxes';

function initialState() {
  return {
    // Shallow: the snapshot is only ever replaced whole, so its tens of thousands of rows need
    // no reactive proxies of their own; replacing it is what every view depends on.
    snapshot: shallowRef<AppSnapshot | null>(null),
    screen: 'sentinel' as ScreenId,
    firstRunCompleted: readFirstRun(),
    // Only the user opens a mail: a reload never selects one, so the drawer never covers a
    // screen (or crushes the inbox) by itself.
    selectedId: null as string | null,
    previewId: null as string | null,
    decisionFilter: 'all' as DecisionFilter,
    loading: false,
    mailboxBusy: false,
    syncBusy: false,
    aiProcessing: false,
    busyEvents: {} as BusyMap,
    savingSettings: false,
    aiDiagnosticBusy: false,
    cloudBusy: false,
    busyMailboxes: {} as BusyMap,
    chatSending: false,
    chatSessions: [] as ChatSessionDto[],
    viewedChatSessionId: null as string | null,
    chatTurns: [] as ChatTurnDto[],
    chatTurnListenerBound: false,
    pendingChatPrefill: null as string | null,
    pendingInboxScrollId: null as string | null,
    connectionListenerBound: false,
    /** Why the page lost its channel to the back end; null while it has one. */
    connectionLost: null as string | null,
    /**
     * Why the last read of the local state failed; null after one that worked. Only this makes
     * the local data read as in trouble: a refused form or link says nothing about it.
     */
    localDataError: null as string | null,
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
    /** Whole mail rows, bodies included, read when a mail is opened; keyed by event id. */
    openedMail: {} as Record<string, DecisionRowDto>,
    openedMailLoading: {} as BusyMap,
    openedMailError: {} as Record<string, string>,
    backgroundFollowBound: false,
    backgroundReread: null as Promise<void> | null,

    // -- state: compose

    // -- state: feedback

    // -- state: sentinel: cards, asks, focus, instructions, pending and history

    // -- state: chat

    // -- state: setup: mailboxes, settings, cloud
    /** The failure text of each mailbox's last sync run from this page, by mailbox id. */
    mailboxSyncErrors: {} as Record<string, string>,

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
    /** The mail the AI batch would take: the back end's one pending test, per row. */
    unprocessedCount(): number {
      return this.decisions.filter((r) => r.aiPending).length;
    },
    draftMessages: (state): OutgoingMessageDto[] =>
      (state.snapshot?.outgoingMessages ?? [])
        .filter((m) => m.status === 'draft')
        .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0)),
    cloudOn: (state): boolean => state.snapshot?.cloudOn ?? false,
    cloudAuthed: (state): boolean => state.cloudStep === 'connected' && state.cloudMe !== null,

    isEventBusy: (state) => (id: string) => Object.hasOwn(state.busyEvents, id),
    isMailboxBusy: (state) => (id: string) => Object.hasOwn(state.busyMailboxes, id),

    eventAiTrace:
      (state) =>
      (eventId: string): RecentHarnessRunDto[] => {
        if (Object.hasOwn(state.eventTraceCache, eventId)) return state.eventTraceCache[eventId];
        return (state.snapshot?.recentHarnessRuns ?? []).filter((r) => r.eventId === eventId);
      },
    isEventAiTraceLoading: (state) => (eventId: string) =>
      Object.hasOwn(state.eventTraceLoading, eventId),

    // -- getters: mail: inbox, detail drawer, preview, outbox
    /** The whole row of an opened mail; null until it has been read. */
    openedRow:
      (state) =>
      (id: string | null | undefined): DecisionRowDto | null =>
        id && Object.hasOwn(state.openedMail, id) ? state.openedMail[id] : null,
    isMailLoading: (state) => (id: string) => Object.hasOwn(state.openedMailLoading, id),

    // -- getters: compose

    // -- getters: feedback

    // -- getters: sentinel: cards, asks, focus, instructions, pending and history

    // -- getters: chat

    // -- getters: setup: mailboxes, settings, cloud
    mailboxSyncError:
      (state) =>
      (mailboxId: string): string | null =>
        state.mailboxSyncErrors[mailboxId] ?? null,

    // -- getters: rules, channels, memory, audit, dashboard
  },

  actions: {
    // ------------------------------------------------------------ snapshot

    /** Reloads the whole state; true when it did, false when a step failed (see `error`). */
    async hydrate(): Promise<boolean> {
      let reloaded = false;
      this.loading = true;
      useToastStore().error = null;
      try {
        const snapshot = await this.readSnapshot();
        if (snapshot.mailboxAccounts.length > 0 && !this.firstRunCompleted) {
          this.completeOnboarding();
        }

        // The conversations are read for the chat screen alone (opening it reads them), so an
        // action elsewhere costs the action and this one re-read.
        if (this.screen === 'tandchat') await this.loadChatSessions(snapshot);

        // A selected mail that is gone closes the drawer; nothing is selected in its place.
        const selected = this.selectedId;
        if (selected !== null && !snapshot.decisions.some((r) => r.id === selected)) {
          this.selectedId = null;
        }

        // This run's settings load, as the back end tells it: the audit log also keeps the
        // failures of earlier runs, which say nothing about this one. While the keyring cannot
        // be read the frame's banner says so, and nothing was restored or saved.
        const settingsProblem = snapshot.settingsLoadIssue;
        if (settingsProblem && !snapshot.settingsUnreadable) {
          useToastStore().setError(`${settingsProblem}${SETTINGS_RESTORED}`);
        }
        reloaded = true;
        this.localDataError = null;
      } catch (err) {
        useToastStore().error = err instanceof Error ? err.message : String(err);
        this.localDataError = useToastStore().error;
        console.error('hydrate failed', err);
      } finally {
        this.loading = false;
      }
      const progress = useProgressStore();
      void progress.bindSyncProgress();
      void progress.bindAiProgress();
      void this.bindChatTurn();
      void this.bindConnectionLost();
      return reloaded;
    },

    /**
     * Reads the snapshot again and holds it: only the mail rows that changed since the held one
     * travel (cmd_snapshot_update), the others are kept.
     */
    async readSnapshot(): Promise<AppSnapshot> {
      const snapshot = await rereadSnapshot(toRaw(this.snapshot), (since) =>
        ipc.snapshotUpdate(since),
      );
      this.snapshot = snapshot;
      return snapshot;
    },

    /** The conversations and the turns of the one in view (else of the active one). */
    async loadChatSessions(snapshot: AppSnapshot | null): Promise<void> {
      const sessions = await ipc.listChatSessions();
      this.chatSessions = sessions;
      const activeId = snapshot?.activeChatSession?.id ?? null;
      const preferred = this.viewedChatSessionId ?? activeId;
      if (preferred !== null && sessions.some((s) => s.id === preferred)) {
        this.viewedChatSessionId = preferred;
        this.chatTurns = await ipc.listChatTurns(preferred);
      } else {
        this.viewedChatSessionId = activeId;
        this.chatTurns = [];
      }
    },

    /** Opening the chat screen reads its conversations; a failure is shown as an error. */
    async openChatScreen(): Promise<void> {
      try {
        await this.loadChatSessions(this.snapshot);
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        console.error('loadChatSessions failed', err);
      }
    },

    async runAction<T>(plan: RoomPlan<T, BusyFlag, BusyMapName>): Promise<boolean> {
      return this.runPlan({ ...plan, busy: plan.busy && busyMark(this, plan.busy) });
    },

    /**
     * The common action pattern: guard on the busy mark, mark busy, clear the error, run the
     * command, reload and notify; on failure show the error. Returns whether it succeeded
     * (false also when the guard stopped it).
     */
    async runPlan<T>(plan: ActionPlan<T>): Promise<boolean> {
      const busy = plan.busy;
      const toast = useToastStore();
      if (busy) {
        if (busy.held()) return false;
        busy.take();
      }
      toast.error = null;
      try {
        const result = await plan.run();
        const reloaded = await this.hydrate();
        toast.reportDone(plan.notice ? plan.notice(result) : null, reloaded);
        return true;
      } catch (err) {
        toast.setError(messageFrom(err));
        console.error(`${plan.name} failed`, err);
        return false;
      } finally {
        busy?.release();
      }
    },

    // ------------------------------------------------------------ navigation

    setScreen(screen: ScreenId): void {
      const opened = screen === 'tandchat' && this.screen !== 'tandchat';
      this.screen = screen;
      if (opened) void this.openChatScreen();
    },

    completeOnboarding(target: ScreenId = 'sentinel'): void {
      this.firstRunCompleted = true;
      try {
        storage()?.setItem(FIRST_RUN_KEY, '1');
      } catch (err) {
        console.warn('[store] first-run flag not stored', err);
      }
      this.setScreen(target);
    },

    navigateToTandChat(...args: [prefill?: string | null]): void {
      if (args.length > 0) {
        const text = (args[0] ?? '').trim();
        this.pendingChatPrefill = text === '' ? null : text;
      }
      this.setScreen('tandchat');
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
        await this.readSnapshot();
        this.localDataError = null;
      } catch (err) {
        this.localDataError = err instanceof Error ? err.message : String(err);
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

    appendStreamedChatTurn(turn: ChatTurnDto): void {
      if (!this.chatSending) return;
      if (this.viewedChatSessionId !== null && this.viewedChatSessionId !== turn.sessionId) return;
      if (this.chatTurns.some((t) => t.id === turn.id)) return;
      if (this.viewedChatSessionId === null) this.viewedChatSessionId = turn.sessionId;
      this.chatTurns = [...this.chatTurns, turn];
    },

    // ------------------------------------------------------------ mail: inbox, detail drawer, preview, outbox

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

    /**
     * Follows the work the app does on its own (a background sync, a triage pass): when one
     * ends, the snapshot is read again, so the inbox, the counts and the title follow it, and a
     * background sync's failure (or success) is kept as the mailbox's sync error (or clears it).
     * The page's own actions re-read anyway. The error on show is left alone.
     */
    async followBackgroundMail(): Promise<void> {
      if (this.backgroundFollowBound) return;
      this.backgroundFollowBound = true;
      const reread = () => {
        if (this.backgroundReread) return;
        this.backgroundReread = (async () => {
          try {
            await this.readSnapshot();
            this.localDataError = null;
          } catch (err) {
            this.localDataError = err instanceof Error ? err.message : String(err);
            console.warn('[mail] background re-read failed', err);
          } finally {
            this.backgroundReread = null;
          }
        })();
      };
      try {
        await ipc.onSyncProgress((e) => {
          if (!e.done || this.syncBusy || Object.hasOwn(this.busyMailboxes, e.mailboxId)) return;
          // The mailbox's card says why a sync the app ran by itself failed, as it does for one
          // the page ran, until a later sync succeeds.
          if (e.ok) this.mailboxSyncErrors = withoutKey(this.mailboxSyncErrors, e.mailboxId);
          else
            this.mailboxSyncErrors = {
              ...this.mailboxSyncErrors,
              [e.mailboxId]: e.detail ?? e.label,
            };
          reread();
        });
        await ipc.onAiProgress((e) => {
          if (
            e.done &&
            !this.aiProcessing &&
            !(e.eventId && Object.hasOwn(this.busyEvents, e.eventId))
          )
            reread();
        });
      } catch (err) {
        this.backgroundFollowBound = false;
        console.error('followBackgroundMail failed', err);
      }
    },

    async syncMailbox(id: string): Promise<boolean> {
      return this.runMailboxSync(
        'syncMailbox',
        id,
        () => ipc.syncMailbox(id),
        (r) => `${r.mailboxEmail} 同步完成，新增 ${r.imported} 封`,
      );
    },

    async syncMailboxSince(id: string, since: string): Promise<boolean> {
      return this.runMailboxSync(
        'syncMailboxSince',
        id,
        () => ipc.syncMailboxSince(id, since),
        (r) => `${r.mailboxEmail} 拉取 ${since} 起的历史邮件完成，新增 ${r.imported} 封`,
      );
    },

    /**
     * One mailbox's sync: a result that is not ok is shown as an error after the re-read. A sync
     * that ran and failed (a refused login, a certificate the system does not trust) is kept as
     * the mailbox's sync error until its next sync succeeds, so that the mailbox's card can say why.
     */
    async runMailboxSync(
      name: string,
      id: string,
      run: () => Promise<MailboxSyncDto>,
      okText: (result: MailboxSyncDto) => string,
    ): Promise<boolean> {
      let result: MailboxSyncDto | null = null;
      const done = await this.runAction({
        name,
        busy: { map: 'busyMailboxes', key: id },
        run: async () => (result = await run()),
        notice: (r) => (r.ok ? okText(r) : null),
      });
      const outcome = result as MailboxSyncDto | null;
      if (!done || outcome === null) {
        const shown = useToastStore().error;
        if (shown) this.mailboxSyncErrors = { ...this.mailboxSyncErrors, [id]: shown };
        return false;
      }
      if (outcome.ok) {
        this.mailboxSyncErrors = withoutKey(this.mailboxSyncErrors, id);
      } else {
        this.mailboxSyncErrors = { ...this.mailboxSyncErrors, [id]: outcome.message };
        useToastStore().setError(`${outcome.mailboxEmail}：${outcome.message}`);
      }
      return outcome.ok;
    },

    async syncAllMailboxes(): Promise<boolean> {
      let results: MailboxSyncDto[] | null = null;
      const done = await this.runAction({
        name: 'syncAllMailboxes',
        busy: { flag: 'syncBusy' },
        run: async () => (results = await ipc.syncAllMailboxes()),
      });
      const list = results as MailboxSyncDto[] | null;
      if (!done || list === null) return false;
      if (list.length === 0) {
        useToastStore().setNotice('没有可同步的邮箱账户');
        return true;
      }
      const imported = list.reduce((sum, r) => sum + r.imported, 0);
      const failed = list.filter((r) => !r.ok);
      if (failed.length === list.length) {
        useToastStore().setError(list.map((r) => `${r.mailboxEmail}：${r.message}`).join('；'));
        return false;
      }
      useToastStore().setNotice(
        `同步完成，新增 ${imported} 封，${failed.length} 个邮箱需要处理配置`,
      );
      return failed.length === 0;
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
        notice: (count) => (count === 0 ? '没有待 AI 处理的邮件' : `AI 已处理 ${count} 封邮件`),
      }).then(async (done) => {
        const id = this.selectedId;
        if (done && id !== null && this.decisions.find((r) => r.id === id)?.aiProcessed) {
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

    // ------------------------------------------------------------ compose

    languagePreference(): string {
      return this.snapshot?.settings?.languagePreference || DEFAULT_LANGUAGE;
    },

    openCompose(): void {
      const accounts = this.snapshot?.mailboxAccounts ?? [];
      const account = accounts.find((a) => a.status === 'connected') ?? accounts[0];
      if (!account) {
        this.screen = 'accounts';
        useToastStore().setError('请先在邮箱账户中添加一个邮箱后再写信');
        return;
      }
      this.composeDraft = null;
      this.composeEditor = {
        id: null,
        mailboxId: account.id,
        sourceEventId: null,
        sourceRunId: null,
        sourceAssignmentId: null,
        subject: '',
        bodyText: '',
        bodyHtml: '',
        recipientsTo: '',
        recipientsCc: '',
        recipientsBcc: '',
        inReplyTo: null,
        references: [],
        language: this.languagePreference(),
        attachments: [],
        aiGenerated: false,
        errorMessage: null,
      };
    },

    openDraftForEdit(id: string): void {
      const message = (this.snapshot?.outgoingMessages ?? []).find((m) => m.id === id);
      if (!message) {
        useToastStore().setError('找不到该草稿');
        return;
      }
      this.composeDraft = message;
      this.composeEditor = composeEditorFromMessage(message, this.languagePreference());
    },

    async openReplyCompose(eventId: string, autoGenerate?: boolean): Promise<void> {
      const row = this.decisions.find((r) => r.id === eventId);
      if (!row) {
        useToastStore().setError('找不到要回复的邮件');
        return;
      }
      const account = (this.snapshot?.mailboxAccounts ?? []).find((a) => a.id === row.mailboxId);
      if (!account) {
        useToastStore().setError('找不到该邮件对应的邮箱账户');
        return;
      }
      const draftNow = autoGenerate ?? this.snapshot?.settings?.autoGenerateOnReply ?? false;
      this.composeDraft = null;
      this.composeEditor = {
        id: null,
        mailboxId: account.id,
        sourceEventId: row.id,
        sourceRunId: null,
        sourceAssignmentId: null,
        subject: replySubject(row.subject),
        bodyText: '',
        bodyHtml: '',
        recipientsTo: row.from,
        recipientsCc: '',
        recipientsBcc: '',
        inReplyTo: null,
        references: [],
        language: this.languagePreference(),
        attachments: [],
        aiGenerated: false,
        errorMessage: null,
      };
      if (draftNow) await this.generateReplyDraft({ eventId: row.id, instructions: null });
    },

    closeCompose(): void {
      this.composeDraft = null;
      this.composeEditor = null;
      this.composeGenerating = false;
      this.composeSaving = false;
      this.composeSending = false;
    },

    async generateReplyDraft(request: GenerateReplyRequestDto): Promise<void> {
      const editor = this.composeEditor;
      if (!editor) return;
      const languageBefore = editor.language;
      this.composeGenerating = true;
      editor.errorMessage = null;
      editor.needsBodyAuthorization = false;
      try {
        const message = await ipc.generateReplyDraft(request);
        const replaced = [...(this.composeEditor?.replacedDraftIds ?? [])];
        const before = this.composeEditor?.id ?? null;
        if (before !== null && before !== message.id && !replaced.includes(before)) {
          replaced.push(before);
        }
        this.composeDraft = message;
        this.composeEditor = {
          ...composeEditorFromMessage(message, languageBefore),
          aiGenerated: true,
          needsBodyAuthorization: false,
          replacedDraftIds: replaced,
        };
        useToastStore().setNotice('AI 起草完成，请审阅后再发送');
      } catch (err) {
        const raw = err instanceof Error ? err.message : String(err);
        if (raw.includes('body_authorization_required')) {
          if (this.composeEditor) {
            this.composeEditor.needsBodyAuthorization = true;
            this.composeEditor.errorMessage =
              '这封邮件的正文还没下载到本地，AI 暂时读不到。点下方按钮授权读取后即可起草。';
          }
        } else {
          const msg = messageFrom(err);
          if (this.composeEditor) this.composeEditor.errorMessage = msg;
          useToastStore().setError(`AI 起草失败：${msg}`);
        }
        console.error('generateReplyDraft failed', err);
      } finally {
        this.composeGenerating = false;
      }
    },

    async authorizeBodyAndRetry(): Promise<void> {
      const editor = this.composeEditor;
      const eventId = editor?.sourceEventId;
      if (!editor || !eventId) return;
      this.composeGenerating = true;
      editor.errorMessage = null;
      let revealed: boolean;
      try {
        revealed = await ipc.revealEventBody(eventId);
      } catch (err) {
        editor.errorMessage = `读取正文失败：${messageFrom(err)}`;
        this.composeGenerating = false;
        return;
      }
      editor.needsBodyAuthorization = false;
      this.composeGenerating = false;
      if (eventId === this.selectedId || eventId === this.previewId) void this.loadMail(eventId);
      if (!revealed) {
        editor.errorMessage = '这封邮件没有可读取的正文内容，请直接手动撰写回复。';
        return;
      }
      await this.generateReplyDraft({ eventId, instructions: null });
    },

    async saveOutgoingDraft(): Promise<OutgoingMessageDto | null> {
      const editor = this.composeEditor;
      if (!editor) return null;
      const input = draftInputFromEditor(editor);
      this.composeSaving = true;
      try {
        const message = await ipc.saveOutgoingDraft(input);
        this.composeDraft = message;
        if (this.composeEditor) this.composeEditor.id = message.id;
        await this.hydrate();
        useToastStore().setNotice('草稿已保存');
        return message;
      } catch (err) {
        const msg = messageFrom(err);
        if (this.composeEditor) this.composeEditor.errorMessage = msg;
        useToastStore().setError(`保存草稿失败：${msg}`);
        console.error('saveOutgoingDraft failed', err);
        return null;
      } finally {
        this.composeSaving = false;
      }
    },

    async sendOutgoingDraft(): Promise<boolean> {
      const saved = await this.saveOutgoingDraft();
      if (!saved) return false;
      this.composeSending = true;
      try {
        const sent = await ipc.sendOutgoingMessage(saved.id);
        this.composeDraft = sent;
        const notice =
          sent.sentArchiveStatus === 'failed'
            ? '邮件已发送，但 Sent 归档失败；可在审计里查看原因'
            : '邮件已发送';
        await this.dropReplacedDrafts(this.composeEditor?.replacedDraftIds ?? [], sent.id);
        await this.hydrate();
        this.closeCompose();
        useToastStore().setNotice(notice);
        return true;
      } catch (err) {
        const msg = messageFrom(err);
        if (this.composeEditor) this.composeEditor.errorMessage = msg;
        await this.hydrate();
        useToastStore().setError(`发送失败：${msg}`);
        console.error('sendOutgoingDraft failed', err);
        return false;
      } finally {
        this.composeSending = false;
      }
    },

    /**
     * Deletes the earlier drafts of a mail just sent that are still drafts. The mail is sent
     * whatever happens here, so a failure is only written to the console.
     */
    async dropReplacedDrafts(ids: string[], sentId: string): Promise<void> {
      const drafts = new Set(
        (this.snapshot?.outgoingMessages ?? [])
          .filter((m) => m.status === 'draft')
          .map((m) => m.id),
      );
      for (const id of ids) {
        if (id === sentId || !drafts.has(id)) continue;
        try {
          await ipc.deleteOutgoingMessage(id);
        } catch (err) {
          console.warn('[compose] replaced draft not deleted', id, err);
        }
      }
    },

    async deleteOutgoingDraft(id: string): Promise<void> {
      try {
        await ipc.deleteOutgoingMessage(id);
        if (this.composeDraft?.id === id) this.closeCompose();
        await this.hydrate();
        useToastStore().setNotice('草稿已删除');
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        console.error('deleteOutgoingDraft failed', err);
      }
    },

    // ------------------------------------------------------------ feedback

    async openFeedbackCompose(context: FeedbackComposeContext = {}): Promise<void> {
      if (!this.snapshot) await this.hydrate();
      const snapshot = this.snapshot;
      if (!snapshot) {
        useToastStore().setError('应用状态还没准备好，暂时无法生成反馈草稿');
        return;
      }
      const { subject, bodyText } = buildFeedbackDraft(snapshot, context);
      const account = snapshot.mailboxAccounts.find(
        (a) => a.status === 'connected' && (a.smtpHost ?? '').trim() !== '',
      );
      if (!account) {
        this.feedbackFallback = {
          email: FEEDBACK_EMAIL,
          subject,
          bodyText,
          diagnostic:
            '当前没有已连接且配置了 SMTP 的邮箱账户，无法直接发送。你可以复制下面的内容用任意邮箱发给我们，或点「去添加可发送的邮箱」配置后回到这里直接发送。',
        };
        useToastStore().setNotice('已生成反馈内容，请复制后用可用邮箱发送');
        return;
      }
      const language = this.languagePreference();
      const input: OutgoingDraftInputDto = {
        id: null,
        mailboxId: account.id,
        sourceEventId: null,
        sourceRunId: context.threadLine?.sourceRunId ?? null,
        sourceAssignmentId: null,
        subject,
        bodyText,
        bodyHtml: null,
        recipientsTo: [FEEDBACK_EMAIL],
        recipientsCc: [],
        recipientsBcc: [],
        inReplyTo: null,
        references: [],
        language,
        attachments: [],
      };
      this.composeSaving = true;
      try {
        const message = await ipc.saveOutgoingDraft(input);
        this.composeDraft = message;
        this.composeEditor = composeEditorFromMessage(message, language);
        this.feedbackFallback = null;
        await this.hydrate();
        useToastStore().setNotice('反馈草稿已生成，请审阅后再发送');
      } catch (err) {
        const msg = messageFrom(err);
        this.feedbackFallback = {
          email: FEEDBACK_EMAIL,
          subject,
          bodyText,
          diagnostic: `无法保存反馈草稿：${msg}。你可以复制下面的内容，用任意邮箱发给我们。`,
        };
        useToastStore().setError(`生成反馈草稿失败：${msg}`);
        console.error('openFeedbackCompose failed', err);
      } finally {
        this.composeSaving = false;
      }
    },

    closeFeedbackFallback(): void {
      this.feedbackFallback = null;
    },

    // ------------------------------------------------------------ chat

    // The chat commands share `chatSending`: one runs at a time, a second is dropped. They show
    // no notice (the new turns are the feedback) and set the conversation on view themselves.

    /**
     * Shows the typed message at once; on failure the list goes back to what it was. True when
     * the message was sent (false also when another chat command was running).
     */
    async sendChatMessage(request: ChatMessageRequestDto): Promise<boolean> {
      if (this.chatSending) return false;
      this.chatSending = true;
      useToastStore().error = null;
      const previous = this.chatTurns;
      const now = Date.now();
      const last = previous.length > 0 ? previous[previous.length - 1] : null;
      const provisional: ChatTurnDto = {
        id: `pending-${now}`,
        sessionId: request.sessionId ?? 'pending',
        seq: last ? last.seq + 1 : 1,
        role: 'user',
        content: { kind: 'user_text', value: { text: request.text } },
        originRunId: null,
        cost: null,
        createdAt: new Date(now).toISOString(),
      };
      this.chatTurns = [...previous, provisional];
      try {
        const response = await ipc.sendChatMessage(request);
        this.viewedChatSessionId = response.session.id;
        this.chatTurns = response.turns;
        await this.hydrate();
        return true;
      } catch (err) {
        this.chatTurns = previous;
        useToastStore().setError(messageFrom(err));
        console.error('sendChatMessage failed', err);
        return false;
      } finally {
        this.chatSending = false;
      }
    },

    async respondChatConfirmation(request: ChatConfirmationRequestDto): Promise<void> {
      await this.runChatCommand('respondChatConfirmation', () =>
        ipc.respondChatConfirmation(request),
      );
    },

    async runChatSuggestedAction(request: ChatSuggestedActionRequestDto): Promise<void> {
      await this.runChatCommand('runChatSuggestedAction', () =>
        ipc.runChatSuggestedAction(request),
      );
    },

    /** A confirmation answer or a suggested action: no provisional turn, nothing restored. */
    async runChatCommand(name: string, run: () => Promise<ChatMessageResponseDto>): Promise<void> {
      if (this.chatSending) return;
      this.chatSending = true;
      useToastStore().error = null;
      try {
        const response = await run();
        this.viewedChatSessionId = response.session.id;
        this.chatTurns = response.turns;
        await this.hydrate();
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        console.error(`${name} failed`, err);
      } finally {
        this.chatSending = false;
      }
    },

    /** Views a conversation; unguarded, so the last call started names the view. */
    async loadChatSession(sessionId: string): Promise<void> {
      useToastStore().error = null;
      this.viewedChatSessionId = sessionId;
      try {
        const turns = await ipc.listChatTurns(sessionId);
        // A later load (or a send's reply) has moved the view on; its turns are not these.
        if (this.viewedChatSessionId === sessionId) this.chatTurns = turns;
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        console.error('loadChatSession failed', err);
      }
    },

    async archiveActiveChatSession(): Promise<void> {
      if (this.chatSending) return;
      this.chatSending = true;
      useToastStore().error = null;
      try {
        await ipc.archiveActiveChatSession();
        this.viewedChatSessionId = null;
        this.chatTurns = [];
        await this.hydrate();
      } catch (err) {
        useToastStore().setError(messageFrom(err));
        console.error('archiveActiveChatSession failed', err);
      } finally {
        this.chatSending = false;
      }
    },

    // ------------------------------------------------------------ setup: mailboxes, settings, cloud

    async addMailboxAccount(draft: MailboxDraftDto): Promise<boolean> {
      return this.runAction({
        name: 'addMailboxAccount',
        busy: { flag: 'mailboxBusy' },
        run: () => ipc.addMailboxAccount(draft),
        notice: () => '邮箱账户已添加',
      });
    },

    async updateMailboxAccount(input: MailboxUpdateDto): Promise<boolean> {
      return this.runAction({
        name: 'updateMailboxAccount',
        busy: { map: 'busyMailboxes', key: input.id },
        run: () => ipc.updateMailboxAccount(input),
        notice: () => '邮箱账户已更新',
      });
    },

    async deleteMailboxAccount(id: string): Promise<boolean> {
      const done = await this.runAction({
        name: 'deleteMailboxAccount',
        busy: { map: 'busyMailboxes', key: id },
        run: () => ipc.deleteMailboxAccount(id),
        notice: (deleted) => `邮箱已删除，已清除 ${deleted} 封本地邮件`,
      });
      if (done) this.mailboxSyncErrors = withoutKey(this.mailboxSyncErrors, id);
      return done;
    },

    async clearMailboxCache(id: string): Promise<boolean> {
      return this.runAction({
        name: 'clearMailboxCache',
        busy: { map: 'busyMailboxes', key: id },
        run: () => ipc.clearMailboxCache(id),
        notice: (deleted) => `已清空 ${deleted} 封缓存邮件，可重新同步拉取`,
      });
    },

    async toggleMailboxAccount(id: string): Promise<void> {
      await this.runAction({
        name: 'toggleMailboxAccount',
        busy: { map: 'busyMailboxes', key: id },
        run: () => ipc.toggleMailboxAccount(id),
        notice: () => '邮箱监听状态已更新',
      });
    },

    async refetchMailboxBodies(id: string): Promise<boolean> {
      let result: { ok: boolean; mailboxEmail: string; message: string } | null = null;
      const done = await this.runAction({
        name: 'refetchMailboxBodies',
        busy: { map: 'busyMailboxes', key: id },
        run: async () => (result = await ipc.refetchMailboxBodies(id)),
        notice: (r) => (r.ok ? r.message : null),
      });
      const r = result as { ok: boolean; mailboxEmail: string; message: string } | null;
      if (!done || r === null) return false;
      if (!r.ok) useToastStore().setError(`${r.mailboxEmail}：${r.message}`);
      return r.ok;
    },

    /** The mailbox of the snapshot with this address, compared without regard to case. */
    mailboxByEmail(email: string): MailboxAccountDto | null {
      const wanted = email.trim().toLowerCase();
      return (
        (this.snapshot?.mailboxAccounts ?? []).find((m) => m.email.toLowerCase() === wanted) ?? null
      );
    },

    async saveSettings(input: SettingsUpdateDto): Promise<boolean> {
      return this.runAction({
        name: 'saveSettings',
        busy: { flag: 'savingSettings' },
        run: () => ipc.updateSettings(input),
        notice: () => '设置已保存',
      });
    },

    /**
     * Asks the model with a fixed probe message. With the settings form's record, the values in
     * the form are tried, saved or not (`unsaved` says they differ from the stored ones), so the
     * user learns whether they work before saving them; the form is not touched. The outcome
     * is said in words: which tier answered, or what failed and what to do.
     */
    async runAiDiagnosticProbe(
      form: SettingsUpdateDto | null = null,
      context: { unsaved: boolean; aiEnabled: boolean } = { unsaved: false, aiEnabled: true },
    ): Promise<boolean> {
      let ok = false;
      let reason = '';
      const done = await this.runAction({
        name: 'runAiDiagnosticProbe',
        busy: { flag: 'aiDiagnosticBusy' },
        run: () => ipc.aiDiagnosticProbe(form),
        notice: (r) => {
          ok = r.ok;
          reason = r.reason;
          if (!r.ok) return null;
          const tier =
            r.tierUsed === 'capable' ? '高级模型' : r.tierUsed === 'fast' ? '快速模型' : r.tierUsed;
          const notes: string[] = [];
          if (context.unsaved) notes.push('检测的是表单中尚未保存的设置，保存后生效');
          if (!context.aiEnabled) notes.push('远程 AI 尚未开启');
          return `AI 链路可用：${tier} · ${r.modelUsed}${notes.length ? `（${notes.join('；')}）` : ''}`;
        },
      });
      if (done && !ok) useToastStore().setError(`AI 链路不可用：${userErrorText(reason)}`);
      return done && ok;
    },

    // Cloud account and sync. The sign-in state lives here alone, so that the sidebar, the
    // accounts screen and the settings screen change together.

    async loadCloudStatus(): Promise<void> {
      if (this.cloudLoading) return;
      this.cloudLoading = true;
      this.cloudError = '';
      try {
        const status = await cloudApi.status();
        this.cloudStatus = status;
        if (!status.featureCompiled || !status.enabled) {
          this.cloudStep = 'unavailable';
          this.cloudMe = null;
          return;
        }
        try {
          await cloudApi.refresh();
        } catch {
          // Without a refresh token the user simply counts as signed out; the profile decides.
        }
        try {
          this.cloudMe = await cloudApi.me();
          this.cloudStep = 'connected';
        } catch {
          this.cloudMe = null;
          this.cloudStep = 'idle';
          return;
        }
        await this.hydrate();
      } catch (err) {
        this.cloudError = messageFrom(err);
        this.cloudStep = 'error';
      } finally {
        this.cloudLoading = false;
      }
    },

    async startCloudChannel(): Promise<void> {
      const status = this.cloudStatus;
      if (!status?.enabled || !status.featureCompiled || this.cloudStep === 'authorizing') return;
      this.cloudError = '';
      this.cloudStep = 'authorizing';
      let start;
      try {
        start = await cloudApi.startPkce();
      } catch (err) {
        this.cloudError = `获取授权码失败：${messageFrom(err)}`;
        this.cloudStep = 'error';
        return;
      }
      this.cloudPending = {
        deviceCode: '',
        userCode: '',
        verificationUri: start.authorizeUrl,
        verificationUriComplete: start.authorizeUrl,
        intervalSecs: 0,
        expiresInSecs: 300,
      };
      try {
        await cloudApi.openExternalUrl(start.authorizeUrl);
      } catch (err) {
        this.cloudError = `自动打开浏览器失败，请手动复制链接：${messageFrom(err)}`;
        console.error('[startCloudChannel] open browser failed', err);
      }
      try {
        await cloudApi.waitPkce(start.sessionId, 300);
      } catch (err) {
        this.cloudError = `等待浏览器授权超时或失败：${messageFrom(err)}`;
        this.cloudStep = 'error';
        this.cloudPending = null;
        return;
      }
      this.cloudPending = null;
      try {
        this.cloudMe = await cloudApi.me();
      } catch (err) {
        this.cloudError = `读取奥斯蒂凡账号资料失败：${messageFrom(err)}`;
        this.cloudStep = 'error';
        return;
      }
      const platform =
        (typeof navigator !== 'undefined' &&
          ((navigator as { userAgentData?: { platform?: string } }).userAgentData?.platform ||
            navigator.platform)) ||
        'desktop';
      try {
        await cloudApi.registerDevice('坦德尔桌面端', platform, this.snapshot?.version ?? '0.0.0');
      } catch (err) {
        this.cloudError = `设备登记失败（已登录但暂时无法同步）：${messageFrom(err)}`;
      }
      this.cloudStep = 'connected';
      await this.hydrate();
      void this.runCloudSync();
      useToastStore().setNotice('奥斯蒂凡云账号已登录');
    },

    async manualReopenCloudVerification(): Promise<void> {
      const pending = this.cloudPending;
      if (pending === null) return;
      try {
        await cloudApi.openExternalUrl(pending.verificationUriComplete || pending.verificationUri);
      } catch (err) {
        this.cloudError = `打开浏览器失败，请手动复制下面的链接：${messageFrom(err)}`;
      }
    },

    async runCloudSync(): Promise<void> {
      if (this.cloudSyncing || this.cloudStep !== 'connected') return;
      this.cloudSyncing = true;
      try {
        this.cloudSyncReport = await cloudApi.syncNow([...this.cloudSyncKinds]);
      } catch (err) {
        this.cloudSyncReport = {
          state: 'disconnected',
          kinds: [],
          lastSyncedMs: this.cloudSyncReport?.lastSyncedMs ?? null,
          error: messageFrom(err),
        };
      } finally {
        this.cloudSyncing = false;
      }
    },

    async loadCloudSyncStatus(): Promise<void> {
      if (this.cloudStep !== 'connected') return;
      try {
        this.cloudSyncReport = await cloudApi.syncStatus();
      } catch {
        // Local watermarks only; the previous report stays.
      }
    },

    setCloudSyncKind(kind: CloudSyncKind, on: boolean): void {
      this.cloudSyncKinds = withSyncKind(this.cloudSyncKinds, kind, on);
      try {
        storage()?.setItem(CLOUD_SYNC_KINDS_KEY, JSON.stringify(this.cloudSyncKinds));
      } catch (err) {
        // The list still holds for this run.
        console.warn('[setCloudSyncKind] not stored', err);
      }
    },

    async disconnectCloud(): Promise<void> {
      this.cloudError = '';
      if (this.cloudOn) {
        try {
          await ipc.setCloudOn(false);
          await this.hydrate();
        } catch (err) {
          this.cloudError = messageFrom(err);
        }
      }
      // The tokens stay: the next status load signs the user in again without a browser.
      this.cloudMe = null;
      this.cloudPending = null;
      this.cloudStep = 'idle';
      useToastStore().setNotice('已断开本地云通道');
    },

    async toggleCloud(): Promise<void> {
      if (this.snapshot === null || this.cloudBusy) return;
      if (!this.cloudAuthed) {
        useToastStore().setError('请先登录奥斯蒂凡云账号后再开启云通道');
        return;
      }
      const next = !this.cloudOn;
      this.cloudBusy = true;
      useToastStore().error = null;
      try {
        await ipc.setCloudOn(next);
        await this.hydrate();
        useToastStore().setNotice(next ? '雀窝云通道已开启' : '雀窝云通道已关闭');
      } catch (err) {
        useToastStore().error = messageFrom(err);
        console.error('toggleCloud failed', err);
      } finally {
        this.cloudBusy = false;
      }
    },
  },
});

export type AppStore = ReturnType<typeof useAppStore>;

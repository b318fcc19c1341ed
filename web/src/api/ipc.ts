// The command client: one method per application command, the three progress subscriptions
// and the event names. It keeps no state and hands every result or failure on unchanged. Which
// commands exist, what each reads and what it answers come from the generated ./wire.ts, so a
// call to a command that does not exist, or without an argument it needs, does not type-check.

import { isDesktopShell, loadShellEvent, loadShellMailFrame } from './shell';
import { channelReady, invoke, onConnectionChange } from './shell/core';
import type {
  AnsweredVia,
  Commands,
  ChatConfirmationRequestDto,
  ChatMessageRequestDto,
  ChatSuggestedActionRequestDto,
  DecisionItemHistoryQuery,
  FocusProjectInputDto,
  GenerateReplyRequestDto,
  MailboxDraftDto,
  MailboxUpdateDto,
  MemoryDraftDto,
  OutgoingDraftInputDto,
  RuleCandidateDraftDto,
  RuleDraftDto,
  SettingsUpdateDto,
  SnapshotUpdate,
  UserAssignmentInputDto,
  Events,
} from './types';

/** A command of the native side; the names, arguments and results come from ./wire.ts. */
export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandResult<C extends CommandName> = Commands[C]['result'];
/** The argument object, which may be left out when the command needs none. */
type ArgsParam<C extends CommandName> =
  Record<string, never> extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

export type EventName = keyof Events;

export const SYNC_PROGRESS_EVENT = 'sync_progress' satisfies EventName;
export const MAIL_CHANGED_EVENT = 'mail_changed' satisfies EventName;
export const AI_PROGRESS_EVENT = 'ai_progress' satisfies EventName;
export const CHAT_TURN_EVENT = 'chat_turn' satisfies EventName;
export const BUBBLE_SHOW_EVENT = 'bubble_show' satisfies EventName;
/** Listened to by the bubble page from any sender; the native side never sends it. */
export const BUBBLE_DISMISS_EVENT = 'bubble_dismiss';
export const BUBBLE_FOCUS_EVENT = 'bubble_focus_event' satisfies EventName;
export const BUBBLE_FOCUS_ASK_EVENT = 'bubble_focus_ask' satisfies EventName;

export const OUTSIDE_SHELL_MESSAGE =
  '桌面后端只在坦德尔桌面壳内可用：请用 make run 启动桌面开发版，并打开它打印的地址';

export type Unlisten = () => void;

/** Invokes one application command; outside the shell it fails at once and sends nothing. */
export async function invokeCommand<C extends CommandName>(
  cmd: C,
  ...[args]: ArgsParam<C>
): Promise<CommandResult<C>> {
  if (!isDesktopShell()) throw new Error(OUTSIDE_SHELL_MESSAGE);
  return invoke<CommandResult<C>>(cmd, args ?? {});
}

/**
 * cmd_snapshot_update, with a promise that settles when its frame has gone out (or the channel
 * failed): the page asks for its first snapshot before it builds its screens, so that the back
 * end writes it meanwhile. The frame is handed to the channel within this call, as every
 * command's is; outside the shell the answer fails at once.
 */
export function sendSnapshotUpdateNow(since: string | null): {
  answer: Promise<SnapshotUpdate>;
  sent: Promise<void>;
} {
  return { answer: invokeCommand('cmd_snapshot_update', { since }), sent: channelReady() };
}

async function subscribe<E extends EventName>(
  event: E,
  handler: (payload: Events[E]) => void,
): Promise<Unlisten> {
  if (!isDesktopShell()) return () => {};
  const { listen } = await loadShellEvent();
  return listen<Events[E]>(event, handler);
}

/**
 * The handler gets the reason each time the page loses its channel to the back end and null each
 * time the channel is back; outside the shell never.
 */
async function watchConnection(handler: (lost: string | null) => void): Promise<Unlisten> {
  if (!isDesktopShell()) return () => {};
  return onConnectionChange(handler);
}

/** Sent with `listDecisionItemsHistory`: exactly the four keys, each filled in when missing. */
function historyQuery(query: Partial<DecisionItemHistoryQuery>): DecisionItemHistoryQuery {
  return {
    statuses: query.statuses ?? [],
    search: query.search ?? '',
    offset: query.offset ?? 0,
    limit: query.limit ?? 0,
  };
}

/**
 * Hands the document of an HTML mail's frame to the web shell, which serves it once under a
 * policy of its own; answers the path to load it from.
 */
export async function publishMailFrame(html: string, remoteImages: boolean): Promise<string> {
  if (!isDesktopShell()) throw new Error(OUTSIDE_SHELL_MESSAGE);
  const { publishMailFrame: publish } = await loadShellMailFrame();
  return publish(html, remoteImages);
}

const call = invokeCommand;

export const ipc = {
  // Snapshot, scanning and AI status
  snapshot: () => call('cmd_snapshot'),
  // The snapshot less the mail rows of the answer tagged `since`, which the page holds, and less
  // the settings view when `settingsHeld` (the page holds the one a save just returned).
  snapshotUpdate: (since: string | null = null, settingsHeld = false) =>
    call('cmd_snapshot_update', settingsHeld ? { since, settingsHeld } : { since }),
  // The rows a first read left for pieces, those of the answer `tag` from `from` on.
  snapshotRows: (tag: string, from: number) => call('cmd_snapshot_rows', { tag, from }),
  firstScanSummary: () => call('cmd_first_scan_summary'),
  setCloudOn: (value: boolean) => call('cmd_set_cloud_on', { value }),
  runManualScan: () => call('cmd_run_manual_scan'),
  aiRuntimeStatus: () => call('cmd_ai_runtime_status'),
  aiDiagnosticProbe: (form?: SettingsUpdateDto | null) =>
    call('cmd_ai_diagnostic_probe', { form: form ?? null }),
  listRecentHarnessRuns: (limit: number = 20) => call('cmd_list_recent_harness_runs', { limit }),
  eventHarnessRuns: (eventId: string) => call('cmd_event_harness_runs', { eventId }),

  // Notifications and the bubble window
  sendTestDelivery: () => call('cmd_send_test_delivery'),
  toggleChannel: (id: string) => call('cmd_toggle_channel', { id }),
  retryNotification: (id: string) => call('cmd_retry_notification', { id }),
  listChannels: () => call('cmd_list_channels'),
  listNotificationEvents: (eventId: string) => call('cmd_list_notification_events', { eventId }),
  bubbleAction: (bubbleId: string, action: string) =>
    call('cmd_bubble_action', { bubbleId, action }),
  bubbleFocusEvent: (bubbleId: string, eventId: string) =>
    call('cmd_bubble_focus_event', { bubbleId, eventId }),
  bubbleOpenAsk: (bubbleId: string, askId: string) =>
    call('cmd_bubble_open_ask', { bubbleId, askId }),
  setBubbleWindowState: (
    visible: boolean,
    height: number,
    stackCount: number,
    shownBubbleIds: string[] = [],
  ) =>
    call('cmd_set_bubble_window_state', {
      visible,
      // Logical pixels, whole and at least 1: the shell sizes the window from it.
      height: Math.max(1, Math.ceil(height)),
      stackCount,
      // The bubbles put on the stack since the last report: their deliveries wait for this.
      shownBubbleIds,
    }),

  // Memory
  listPendingMemoryCandidates: () => call('cmd_list_pending_memory_candidates'),
  approveMemoryCandidate: (candidateId: string) =>
    call('cmd_approve_memory_candidate', { candidateId }),
  rejectMemoryCandidate: (candidateId: string) =>
    call('cmd_reject_memory_candidate', { candidateId }),
  archiveMemoryItem: (id: string) => call('cmd_archive_memory_item', { id }),
  addMemoryNote: (draft: MemoryDraftDto) => call('cmd_add_memory_note', { draft }),
  toggleTodo: (id: string) => call('cmd_toggle_todo', { id }),

  // Thread lines and decision items
  listThreadLines: () => call('cmd_list_thread_lines'),
  refreshThreadLines: () => call('cmd_refresh_thread_lines'),
  retryThreadLine: (id: string) => call('cmd_retry_thread_line', { id }),
  reportThreadLineFeedback: (id: string, reason?: string) =>
    call('cmd_report_thread_line_feedback', reason === undefined ? { id } : { id, reason }),
  listDecisionItems: () => call('cmd_list_decision_items'),
  listDecisionItemsHistory: (query: Partial<DecisionItemHistoryQuery> = {}) =>
    call('cmd_list_decision_items_history', {
      query: historyQuery(query),
    }),
  resolveDecisionItem: (id: string) => call('cmd_resolve_decision_item', { id }),
  dismissDecisionItem: (id: string) => call('cmd_dismiss_decision_item', { id }),

  // Mailboxes and mail
  addMailboxAccount: (draft: MailboxDraftDto) => call('cmd_add_mailbox_account', { draft }),
  updateMailboxAccount: (input: MailboxUpdateDto) => call('cmd_update_mailbox_account', { input }),
  deleteMailboxAccount: (id: string) => call('cmd_delete_mailbox_account', { id }),
  clearMailboxCache: (id: string) => call('cmd_clear_mailbox_cache', { id }),
  toggleMailboxAccount: (id: string) => call('cmd_toggle_mailbox_account', { id }),
  syncMailbox: (id: string) => call('cmd_sync_mailbox_account', { id }),
  syncAllMailboxes: () => call('cmd_sync_all_mailboxes'),
  syncMailboxSince: (id: string, since: string) => call('cmd_sync_mailbox_since', { id, since }),
  refetchMailboxBodies: (id: string) => call('cmd_refetch_mailbox_bodies', { id }),
  revealEventBody: (eventId: string) => call('cmd_reveal_event_body', { eventId }),
  fetchAttachment: (eventId: string, partPath: string) =>
    call('cmd_fetch_attachment', { eventId, partPath }),
  saveAttachment: (eventId: string, partPath: string, suggestedFilename: string) =>
    call('cmd_save_attachment', { eventId, partPath, suggestedFilename }),
  processEventWithAi: (id: string) => call('cmd_process_event_with_ai', { id }),
  processUnprocessedWithAi: () => call('cmd_process_unprocessed_with_ai'),
  listDecisions: (filter?: string | null) => call('cmd_list_decisions', { filter: filter ?? null }),
  getDecision: (id: string) => call('cmd_get_decision', { id }),

  // Rules
  listRuleGroups: () => call('cmd_list_rule_groups'),
  addRule: (draft: RuleDraftDto) => call('cmd_add_rule', { draft }),
  importRules: (drafts: RuleDraftDto[]) => call('cmd_import_rules', { drafts }),
  toggleRule: (id: string) => call('cmd_toggle_rule', { id }),
  parseRuleUtterance: (utterance: string) => call('cmd_parse_rule_utterance', { utterance }),
  approveRuleCandidate: (id: string, edited?: RuleCandidateDraftDto | null) =>
    call('cmd_approve_rule_candidate', { id, edited: edited ?? null }),
  rejectRuleCandidate: (id: string) => call('cmd_reject_rule_candidate', { id }),

  // Audit, settings and dashboard
  listAudit: () => call('cmd_list_audit'),
  settings: () => call('cmd_settings'),
  updateSettings: (input: SettingsUpdateDto) => call('cmd_update_settings', { input }),
  getDashboardOverview: () => call('cmd_get_dashboard_overview'),
  getDashboardTrend: (metricId: string, range: string) =>
    call('cmd_get_dashboard_trend', { metricId, range }),
  getDashboardBreakdown: (metricId: string, range: string, dimension: string) =>
    call('cmd_get_dashboard_breakdown', { metricId, range, dimension }),
  exportDashboardCsv: (range: string) => call('cmd_export_dashboard_csv', { range }),
  saveTextFile: (suggestedFilename: string, content: string) =>
    call('cmd_save_text_file', { suggestedFilename, content }),

  // Outgoing mail
  generateReplyDraft: (request: GenerateReplyRequestDto) =>
    call('cmd_generate_reply_draft', { request }),
  /** `baseUpdatedAt`: the stored draft's updatedAt the edit began from; null for a new mail. */
  saveOutgoingDraft: (input: OutgoingDraftInputDto, baseUpdatedAt: string | null = null) =>
    call('cmd_save_outgoing_draft', { input, baseUpdatedAt }),
  sendOutgoingMessage: (id: string) => call('cmd_send_outgoing_message', { id }),
  listOutgoingMessages: (filter?: string | null) =>
    call('cmd_list_outgoing_messages', { filter: filter ?? null }),
  getOutgoingMessage: (id: string) => call('cmd_get_outgoing_message', { id }),
  deleteOutgoingMessage: (id: string) => call('cmd_delete_outgoing_message', { id }),

  // Focus projects, agent asks and user assignments
  listFocusProjects: () => call('cmd_list_focus_projects'),
  saveFocusProject: (input: FocusProjectInputDto) => call('cmd_save_focus_project', { input }),
  archiveFocusProject: (id: string) => call('cmd_archive_focus_project', { id }),
  listAgentAsks: () => call('cmd_list_agent_asks'),
  /** `via` names where the user answered: the sentinel's list unless a caller says otherwise. */
  answerAgentAsk: (
    id: string,
    optionKey: string,
    note?: string | null,
    via: AnsweredVia = 'sentinel_list',
  ) =>
    call('cmd_answer_agent_ask', {
      id,
      optionKey,
      note: note ?? null,
      answeredVia: via,
    }),
  dismissAgentAsk: (id: string) => call('cmd_dismiss_agent_ask', { id }),
  listUserAssignments: () => call('cmd_list_user_assignments'),
  saveUserAssignment: (input: UserAssignmentInputDto) =>
    call('cmd_save_user_assignment', { input }),
  reviewUserAssignment: (id: string) => call('cmd_review_user_assignment', { id }),
  listAssignmentCandidates: () => call('cmd_list_assignment_candidates'),
  createAssignmentCandidate: (input: UserAssignmentInputDto, sourceUtterance: string) =>
    call('cmd_create_assignment_candidate', { input, sourceUtterance }),
  parseAssignmentCandidate: (utterance: string) =>
    call('cmd_parse_assignment_candidate', { utterance }),
  approveAssignmentCandidate: (id: string) => call('cmd_approve_assignment_candidate', { id }),
  rejectAssignmentCandidate: (id: string) => call('cmd_reject_assignment_candidate', { id }),

  // Chat assistant
  activeChatSession: () => call('cmd_active_chat_session'),
  listChatSessions: () => call('cmd_list_chat_sessions'),
  archiveActiveChatSession: () => call('cmd_archive_active_chat_session'),
  listChatTurns: (sessionId: string) => call('cmd_list_chat_turns', { sessionId }),
  sendChatMessage: (request: ChatMessageRequestDto) => call('cmd_send_chat_message', { request }),
  respondChatConfirmation: (request: ChatConfirmationRequestDto) =>
    call('cmd_respond_chat_confirmation', { request }),
  runChatSuggestedAction: (request: ChatSuggestedActionRequestDto) =>
    call('cmd_run_chat_suggested_action', { request }),

  // Subscriptions of the store
  onSyncProgress: (handler: (payload: Events['sync_progress']) => void) =>
    subscribe(SYNC_PROGRESS_EVENT, handler),
  onMailChanged: (handler: (payload: Events['mail_changed']) => void) =>
    subscribe(MAIL_CHANGED_EVENT, handler),
  onAiProgress: (handler: (payload: Events['ai_progress']) => void) =>
    subscribe(AI_PROGRESS_EVENT, handler),
  onChatTurn: (handler: (payload: Events['chat_turn']) => void) =>
    subscribe(CHAT_TURN_EVENT, handler),
  onConnectionChange: (handler: (lost: string | null) => void) => watchConnection(handler),
};

export type Ipc = typeof ipc;

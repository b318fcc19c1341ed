// The command client: one method per application command, the three progress subscriptions
// and the event names. It keeps no state and hands every result or failure on unchanged.

import { isDesktopShell, loadShellCore, loadShellEvent } from './shell';
import type {
  AgentAskDto,
  AiDiagnosticProbeDto,
  AiProgressDto,
  AiRuntimeStatusDto,
  AppSnapshot,
  AssignmentCandidateDto,
  AttachmentBytesDto,
  AuditEntryDto,
  ChannelDto,
  ChatConfirmationRequestDto,
  ChatMessageRequestDto,
  ChatMessageResponseDto,
  ChatSessionDto,
  ChatSuggestedActionRequestDto,
  ChatTurnDto,
  DashboardOverviewDto,
  DashboardTopItemDto,
  DecisionItemDto,
  DecisionItemHistoryPageDto,
  DecisionItemHistoryQuery,
  DecisionRowDto,
  FirstScanSummaryDto,
  FocusProjectDto,
  FocusProjectInputDto,
  GenerateReplyRequestDto,
  MailboxAccountDto,
  MailboxDraftDto,
  MailboxSyncDto,
  MailboxUpdateDto,
  MemoryCandidateDto,
  MemoryDraftDto,
  NotificationEventDto,
  OutgoingDraftInputDto,
  OutgoingMessageDto,
  RecentHarnessRunDto,
  RefetchSummaryDto,
  RuleCandidateDraftDto,
  RuleCandidateDto,
  RuleDraftDto,
  RuleDto,
  RuleGroupDto,
  SettingsDto,
  SettingsUpdateDto,
  SyncProgressDto,
  ThreadLineDto,
  ThreadRefreshSummaryDto,
  TrendPointDto,
  UserAssignmentDto,
  UserAssignmentInputDto,
} from './types';

export const SYNC_PROGRESS_EVENT = 'sync_progress';
export const AI_PROGRESS_EVENT = 'ai_progress';
export const CHAT_TURN_EVENT = 'chat_turn';
export const BUBBLE_SHOW_EVENT = 'bubble_show';
export const BUBBLE_DISMISS_EVENT = 'bubble_dismiss';
export const BUBBLE_FOCUS_EVENT = 'bubble_focus_event';
export const BUBBLE_FOCUS_ASK_EVENT = 'bubble_focus_ask';

export const OUTSIDE_SHELL_MESSAGE =
  '桌面后端只在坦德尔桌面壳内可用：请用 make run 启动桌面开发版，并打开它打印的地址';

export type Unlisten = () => void;

/** Invokes one application command; outside the shell it fails at once and sends nothing. */
export async function invokeCommand<T>(
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  if (!isDesktopShell()) throw new Error(OUTSIDE_SHELL_MESSAGE);
  const { invoke } = await loadShellCore();
  return invoke<T>(cmd, args);
}

async function subscribe<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  if (!isDesktopShell()) return () => {};
  const { listen } = await loadShellEvent();
  return listen<T>(event, handler);
}

/** The handler runs once when the page loses its channel to the back end; outside the shell never. */
async function watchConnection(handler: (reason: string) => void): Promise<Unlisten> {
  if (!isDesktopShell()) return () => {};
  const core = await loadShellCore();
  return core.onConnectionLost(handler);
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

const call = invokeCommand;

export const ipc = {
  // Snapshot, scanning and AI status
  snapshot: () => call<AppSnapshot>('cmd_snapshot'),
  firstScanSummary: () => call<FirstScanSummaryDto>('cmd_first_scan_summary'),
  setCloudOn: (value: boolean) => call<boolean>('cmd_set_cloud_on', { value }),
  runManualScan: () => call<string>('cmd_run_manual_scan'),
  aiRuntimeStatus: () => call<AiRuntimeStatusDto>('cmd_ai_runtime_status'),
  aiDiagnosticProbe: () => call<AiDiagnosticProbeDto>('cmd_ai_diagnostic_probe'),
  listRecentHarnessRuns: (limit: number = 20) =>
    call<RecentHarnessRunDto[]>('cmd_list_recent_harness_runs', { limit }),
  eventHarnessRuns: (eventId: string) =>
    call<RecentHarnessRunDto[]>('cmd_event_harness_runs', { eventId }),

  // Notifications and the bubble window
  sendTestDelivery: () => call<string>('cmd_send_test_delivery'),
  toggleChannel: (id: string) => call<boolean>('cmd_toggle_channel', { id }),
  retryNotification: (id: string) => call<string>('cmd_retry_notification', { id }),
  listChannels: () => call<ChannelDto[]>('cmd_list_channels'),
  listNotificationEvents: (eventId: string) =>
    call<NotificationEventDto[]>('cmd_list_notification_events', { eventId }),
  bubbleAction: (bubbleId: string, action: string) =>
    call<void>('cmd_bubble_action', { bubbleId, action }),
  bubbleFocusEvent: (bubbleId: string, eventId: string) =>
    call<void>('cmd_bubble_focus_event', { bubbleId, eventId }),
  bubbleOpenAsk: (bubbleId: string, askId: string) =>
    call<void>('cmd_bubble_open_ask', { bubbleId, askId }),
  setBubbleWindowState: (visible: boolean, height: number, stackCount: number) =>
    call<void>('cmd_set_bubble_window_state', {
      visible,
      // Logical pixels, whole and at least 1: the shell sizes the window from it.
      height: Math.max(1, Math.ceil(height)),
      stackCount,
    }),

  // Memory
  listPendingMemoryCandidates: () =>
    call<MemoryCandidateDto[]>('cmd_list_pending_memory_candidates'),
  approveMemoryCandidate: (candidateId: string) =>
    call<void>('cmd_approve_memory_candidate', { candidateId }),
  rejectMemoryCandidate: (candidateId: string) =>
    call<void>('cmd_reject_memory_candidate', { candidateId }),
  archiveMemoryItem: (id: string) => call<void>('cmd_archive_memory_item', { id }),
  addMemoryNote: (draft: MemoryDraftDto) => call<string>('cmd_add_memory_note', { draft }),
  toggleTodo: (id: string) => call<boolean>('cmd_toggle_todo', { id }),

  // Thread lines and decision items
  listThreadLines: () => call<ThreadLineDto[]>('cmd_list_thread_lines'),
  refreshThreadLines: () => call<ThreadRefreshSummaryDto>('cmd_refresh_thread_lines'),
  retryThreadLine: (id: string) => call<ThreadRefreshSummaryDto>('cmd_retry_thread_line', { id }),
  reportThreadLineFeedback: (id: string, reason?: string) =>
    call<MemoryCandidateDto>(
      'cmd_report_thread_line_feedback',
      reason === undefined ? { id } : { id, reason },
    ),
  listDecisionItems: () => call<DecisionItemDto[]>('cmd_list_decision_items'),
  listDecisionItemsHistory: (query: Partial<DecisionItemHistoryQuery> = {}) =>
    call<DecisionItemHistoryPageDto>('cmd_list_decision_items_history', {
      query: historyQuery(query),
    }),
  resolveDecisionItem: (id: string) => call<DecisionItemDto>('cmd_resolve_decision_item', { id }),
  dismissDecisionItem: (id: string) => call<DecisionItemDto>('cmd_dismiss_decision_item', { id }),

  // Mailboxes and mail
  addMailboxAccount: (draft: MailboxDraftDto) =>
    call<MailboxAccountDto>('cmd_add_mailbox_account', { draft }),
  updateMailboxAccount: (input: MailboxUpdateDto) =>
    call<MailboxAccountDto>('cmd_update_mailbox_account', { input }),
  deleteMailboxAccount: (id: string) => call<number>('cmd_delete_mailbox_account', { id }),
  clearMailboxCache: (id: string) => call<number>('cmd_clear_mailbox_cache', { id }),
  toggleMailboxAccount: (id: string) =>
    call<MailboxAccountDto>('cmd_toggle_mailbox_account', { id }),
  syncMailbox: (id: string) => call<MailboxSyncDto>('cmd_sync_mailbox_account', { id }),
  syncAllMailboxes: () => call<MailboxSyncDto[]>('cmd_sync_all_mailboxes'),
  syncMailboxSince: (id: string, since: string) =>
    call<MailboxSyncDto>('cmd_sync_mailbox_since', { id, since }),
  refetchMailboxBodies: (id: string) =>
    call<RefetchSummaryDto>('cmd_refetch_mailbox_bodies', { id }),
  revealEventBody: (eventId: string) => call<boolean>('cmd_reveal_event_body', { eventId }),
  fetchAttachment: (eventId: string, partPath: string) =>
    call<AttachmentBytesDto>('cmd_fetch_attachment', { eventId, partPath }),
  saveAttachment: (eventId: string, partPath: string, suggestedFilename: string) =>
    call<string | null>('cmd_save_attachment', { eventId, partPath, suggestedFilename }),
  processEventWithAi: (id: string) => call<boolean>('cmd_process_event_with_ai', { id }),
  processUnprocessedWithAi: () => call<number>('cmd_process_unprocessed_with_ai'),
  listDecisions: (filter?: string | null) =>
    call<DecisionRowDto[]>('cmd_list_decisions', { filter: filter ?? null }),
  getDecision: (id: string) => call<DecisionRowDto | null>('cmd_get_decision', { id }),

  // Rules
  listRuleGroups: () => call<RuleGroupDto[]>('cmd_list_rule_groups'),
  addRule: (draft: RuleDraftDto) => call<RuleDto>('cmd_add_rule', { draft }),
  importRules: (drafts: RuleDraftDto[]) => call<number>('cmd_import_rules', { drafts }),
  toggleRule: (id: string) => call<boolean>('cmd_toggle_rule', { id }),
  parseRuleUtterance: (utterance: string) =>
    call<RuleCandidateDto>('cmd_parse_rule_utterance', { utterance }),
  approveRuleCandidate: (id: string, edited?: RuleCandidateDraftDto | null) =>
    call<RuleDto>('cmd_approve_rule_candidate', { id, edited: edited ?? null }),
  rejectRuleCandidate: (id: string) => call<RuleCandidateDto>('cmd_reject_rule_candidate', { id }),

  // Audit, settings and dashboard
  listAudit: () => call<AuditEntryDto[]>('cmd_list_audit'),
  settings: () => call<SettingsDto>('cmd_settings'),
  updateSettings: (input: SettingsUpdateDto) => call<SettingsDto>('cmd_update_settings', { input }),
  getDashboardOverview: () => call<DashboardOverviewDto>('cmd_get_dashboard_overview'),
  getDashboardTrend: (metricId: string, range: string) =>
    call<TrendPointDto[]>('cmd_get_dashboard_trend', { metricId, range }),
  getDashboardBreakdown: (metricId: string, range: string, dimension: string) =>
    call<DashboardTopItemDto[]>('cmd_get_dashboard_breakdown', { metricId, range, dimension }),
  exportDashboardCsv: (range: string) => call<string>('cmd_export_dashboard_csv', { range }),

  // Outgoing mail
  generateReplyDraft: (request: GenerateReplyRequestDto) =>
    call<OutgoingMessageDto>('cmd_generate_reply_draft', { request }),
  saveOutgoingDraft: (input: OutgoingDraftInputDto) =>
    call<OutgoingMessageDto>('cmd_save_outgoing_draft', { input }),
  sendOutgoingMessage: (id: string) =>
    call<OutgoingMessageDto>('cmd_send_outgoing_message', { id }),
  listOutgoingMessages: (filter?: string | null) =>
    call<OutgoingMessageDto[]>('cmd_list_outgoing_messages', { filter: filter ?? null }),
  getOutgoingMessage: (id: string) =>
    call<OutgoingMessageDto | null>('cmd_get_outgoing_message', { id }),
  deleteOutgoingMessage: (id: string) => call<void>('cmd_delete_outgoing_message', { id }),

  // Focus projects, agent asks and user assignments
  listFocusProjects: () => call<FocusProjectDto[]>('cmd_list_focus_projects'),
  saveFocusProject: (input: FocusProjectInputDto) =>
    call<FocusProjectDto>('cmd_save_focus_project', { input }),
  archiveFocusProject: (id: string) => call<FocusProjectDto>('cmd_archive_focus_project', { id }),
  listAgentAsks: () => call<AgentAskDto[]>('cmd_list_agent_asks'),
  answerAgentAsk: (id: string, optionKey: string, note?: string | null) =>
    call<AgentAskDto>('cmd_answer_agent_ask', {
      id,
      optionKey,
      note: note ?? null,
      answeredVia: 'sentinel_list',
    }),
  dismissAgentAsk: (id: string) => call<AgentAskDto>('cmd_dismiss_agent_ask', { id }),
  listUserAssignments: () => call<UserAssignmentDto[]>('cmd_list_user_assignments'),
  saveUserAssignment: (input: UserAssignmentInputDto) =>
    call<UserAssignmentDto>('cmd_save_user_assignment', { input }),
  reviewUserAssignment: (id: string) =>
    call<UserAssignmentDto>('cmd_review_user_assignment', { id }),
  listAssignmentCandidates: () => call<AssignmentCandidateDto[]>('cmd_list_assignment_candidates'),
  createAssignmentCandidate: (input: UserAssignmentInputDto, sourceUtterance: string) =>
    call<AssignmentCandidateDto>('cmd_create_assignment_candidate', { input, sourceUtterance }),
  parseAssignmentCandidate: (utterance: string) =>
    call<AssignmentCandidateDto>('cmd_parse_assignment_candidate', { utterance }),
  approveAssignmentCandidate: (id: string) =>
    call<UserAssignmentDto>('cmd_approve_assignment_candidate', { id }),
  rejectAssignmentCandidate: (id: string) =>
    call<AssignmentCandidateDto>('cmd_reject_assignment_candidate', { id }),

  // Chat assistant
  activeChatSession: () => call<ChatSessionDto | null>('cmd_active_chat_session'),
  listChatSessions: () => call<ChatSessionDto[]>('cmd_list_chat_sessions'),
  archiveActiveChatSession: () => call<ChatSessionDto | null>('cmd_archive_active_chat_session'),
  listChatTurns: (sessionId: string) => call<ChatTurnDto[]>('cmd_list_chat_turns', { sessionId }),
  sendChatMessage: (request: ChatMessageRequestDto) =>
    call<ChatMessageResponseDto>('cmd_send_chat_message', { request }),
  respondChatConfirmation: (request: ChatConfirmationRequestDto) =>
    call<ChatMessageResponseDto>('cmd_respond_chat_confirmation', { request }),
  runChatSuggestedAction: (request: ChatSuggestedActionRequestDto) =>
    call<ChatMessageResponseDto>('cmd_run_chat_suggested_action', { request }),

  // Subscriptions of the store
  onSyncProgress: (handler: (payload: SyncProgressDto) => void) =>
    subscribe(SYNC_PROGRESS_EVENT, handler),
  onAiProgress: (handler: (payload: AiProgressDto) => void) =>
    subscribe(AI_PROGRESS_EVENT, handler),
  onChatTurn: (handler: (payload: ChatTurnDto) => void) => subscribe(CHAT_TURN_EVENT, handler),
  onConnectionLost: (handler: (reason: string) => void) => watchConnection(handler),
};

export type Ipc = typeof ipc;

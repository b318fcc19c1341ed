// Generated from the C++ side's command and event signatures and the field tables of the
// records they reach (desktop/commands/wire_types.cpp); do not edit. `make wire-types`
// writes it again, and the desktop tests fail while it differs.
//
// Records reached from an answer or an event are typed as written: every key present, an
// absent value as null (the few keys a hand-written writer leaves out are optional). Records
// only sent by the page are typed as read: optional and defaulted members may be left out.
// A plain enum is its text; an enum with data is {kind, value}. Last, the user settings of a
// first start, which the page's settings form starts from.

/** RFC 3339 UTC time text, e.g. "2026-05-15T08:00:00Z". */
export type UtcTime = string;

export interface AccountDto {
  email: string;
  provider: MailProvider;
  status: MailboxStatus;
  lastSeen: UtcTime | null;
  displayName: string | null;
}

export interface AgentAskDto {
  id: string;
  kind: AskKind;
  urgency: AskUrgency;
  question: string;
  contextRefs: ContextRef[];
  options: AskOption[];
  origin: AskOrigin;
  channelPlan: ChannelPlan;
  status: AskStatus;
  createdAt: UtcTime;
  expiresAt: UtcTime | null;
  bubbleShownAt: UtcTime | null;
  answeredAt: UtcTime | null;
}

export interface AiCostDto {
  byTier: TierCostPairDto;
  cacheSavingsMicros: number;
  degradedRuns: number;
  escalatedRuns: number;
  averageCostPerMailMicros: number;
  estimatedRows: number;
}

export interface AiDiagnosticProbeDto {
  ok: boolean;
  reason: string;
  tierUsed: ProbeTier;
  provider: string;
  modelUsed: string;
}

export interface AiEfficiencyDto {
  important: number;
  generatedTodos: number;
  pendingCandidates: number;
  automationRate: number | null;
}

export interface AiProgressDto {
  eventId: string | null;
  subject: string | null;
  stage: AiProgressStage;
  processed: number;
  total: number;
  done: boolean;
  ok: boolean;
  error: string | null;
}

export type AiProgressStage =
  'queued' | 'processing' | 'succeeded' | 'skipped' | 'failed' | 'completed';

export interface AiRuntimeStatusDto {
  capable: AiTierStatusDto;
  fast: AiTierStatusDto;
  lastClassificationAt: UtcTime | null;
  recentRunsTotal: number;
  recentRunsFallback: number;
  aiDisabledPendingCount: number;
  aiPausedUntil: UtcTime | null;
}

export interface AiSynthesisDto {
  activeThreadLines: number;
  pendingDecisionItems: number;
  threadSuccessRate7d: number | null;
  decisionResponseRate30d: number | null;
}

export interface AiTaskOverrideDto {
  taskType: HarnessTaskType;
  tier: ModelTier;
  allowDegrade: boolean;
  allowEscalate: boolean;
}

export interface AiTierStatusDto {
  provider: string;
  model: string;
  configured: boolean;
  hasKey: boolean;
  circuitOpen: boolean;
  circuitOpensUntil: UtcTime | null;
  lastFailureReason: string | null;
  lastFailureAt: UtcTime | null;
}

export interface AiUsageDto {
  currentMonth: AiUsagePeriodDto;
  cumulative: AiUsagePeriodDto;
  lastCallAt: string | null;
  estimatedRows: number;
  periodLabel: string;
  inputTokens: number;
  outputTokens: number;
  totalTokens: number;
  tokenLimit: number;
  estimatedCostCents: number;
}

export interface AiUsagePeriodDto {
  periodLabel: string;
  byTier: TierCostPairDto;
  cacheSavingsMicros: number;
  degradedRuns: number;
  escalatedRuns: number;
}

export type AnsweredVia = 'bubble' | 'sentinel_list' | 'inline_drawer' | 'chat';

export interface AppSnapshot {
  account: AccountDto;
  mailboxAccounts: MailboxAccountDto[];
  aiUsage: AiUsageDto;
  aiRuntimeStatus: AiRuntimeStatusDto;
  firstScanSummary: FirstScanSummaryDto;
  recentHarnessRuns: RecentHarnessRunDto[];
  memoryMetrics: MemoryMetricsDto;
  stats: StatsDto;
  dashboardOverview: DashboardOverviewDto;
  ruleCandidates: RuleCandidateDto[];
  decisions: DecisionRowDto[];
  ruleGroups: RuleGroupDto[];
  memory: MemoryOverviewDto;
  channels: ChannelDto[];
  notifyHistory: NotifyHistoryItemDto[];
  audit: AuditEntryDto[];
  settings: SettingsDto;
  cloudOn: boolean;
  uptime: string;
  version: string;
  threadLines: ThreadLineDto[];
  decisionItems: DecisionItemDto[];
  outgoingMessages: OutgoingMessageDto[];
  focusProjects: FocusProjectDto[];
  agentAsks: AgentAskDto[];
  userAssignments: UserAssignmentDto[];
  assignmentCandidates: AssignmentCandidateDto[];
  activeChatSession: ChatSessionDto | null;
  settingsLoadIssue: string | null;
  settingsUnreadable: string | null;
}

export type AskKind =
  'clarification' | 'approval' | 'confirmation' | 'nudge' | 'blocking_clarification';

export interface AskOption {
  key: string;
  label: string;
  side_effect: SideEffect;
}

export type AskOrigin =
  | { kind: 'harness_run'; value: string }
  | { kind: 'candidate'; value: string }
  | { kind: 'wakeup'; value: string }
  | { kind: 'assignment'; value: string }
  | { kind: 'manual'; value?: undefined };

export type AskStatus =
  'pending' | 'bubble_shown' | 'answered' | 'dismissed' | 'expired' | 'superseded';

export type AskUrgency = 'now' | 'today' | 'whenever';

export interface AssignmentCandidateDraftDto {
  title: string;
  instruction: string;
  trigger: AssignmentTrigger;
  watchScope: WatchScope;
  successCondition: SuccessCondition;
  onUnmetActions: UnmetAction[];
  priority: AssignmentPriority;
  linkedFocusId: string | null;
  linkedMailboxId: string | null;
  rationale: string;
  sourceUtterance: string;
  parserConfidence: number | null;
}

export interface AssignmentCandidateDto {
  id: string;
  draft: AssignmentCandidateDraftDto;
  status: AssignmentCandidateStatus;
  createdByRunId: string;
  createdAt: UtcTime;
  reviewedAt: UtcTime | null;
}

export type AssignmentCandidateStatus = 'pending' | 'approved' | 'edited' | 'rejected' | 'expired';

export type AssignmentPriority = 'top' | 'normal' | 'low';

export type AssignmentStatus =
  'active' | 'triggered' | 'awaiting_user_response' | 'completed' | 'dismissed' | 'superseded';

export type AssignmentTrigger =
  | { kind: 'at'; value: UtcTime }
  | { kind: 'before'; value: AssignmentTriggerBefore }
  | { kind: 'recurring_until'; value: AssignmentTriggerRecurringUntil }
  | { kind: 'on_event'; value: EventTrigger };

export interface AssignmentTriggerBefore {
  deadline: UtcTime;
  lead_time_seconds: number;
}

export interface AssignmentTriggerRecurringUntil {
  interval_seconds: number;
  until: UtcTime;
}

export interface AttachmentBytesDto {
  filename: string | null;
  mimeType: string;
  dataBase64: string;
}

export interface AttachmentMetadataDto {
  id: string;
  filename: string | null;
  mimeType: string;
  sizeBytes: number;
  partPath: string;
}

export interface AuditEntryDto {
  id: string;
  time: string;
  createdAt: UtcTime;
  category: string;
  action: string;
  emphasis: string;
  target: string;
}

export type AuthType = 'password' | 'app_password' | 'oauth';

export type BodyCachePolicy = 'store_full' | 'store_headers_only';

export interface BubbleActionDto {
  key: string;
  label: string;
}

export interface BubbleFocusAskPayload {
  ask_id: string;
}

export interface BubbleFocusEventPayload {
  event_id: string;
}

export interface BubbleSpecDto {
  bubbleId: string;
  reminderId: string;
  eventId: string;
  askId: string | null;
  mailboxId: string;
  subject: string;
  sender: string;
  senderLabel: string | null;
  aiSummary: string | null;
  importance: Importance | null;
  importanceScore: number | null;
  aiRunId: string | null;
  autoDismissMs: number;
  actions: BubbleActionDto[];
}

export interface ChannelDto {
  id: string;
  icon: string;
  title: string;
  meta: string;
  status: ChannelStatus;
  kind: ChannelKind;
  on: boolean;
}

export type ChannelKind = 'local' | 'cloud';

export type ChannelPlan =
  | { kind: 'bubble_then_sentinel'; value: ChannelPlanBubbleThenSentinel }
  | { kind: 'sentinel_only'; value?: undefined }
  | { kind: 'inline_only'; value?: undefined };

export interface ChannelPlanBubbleThenSentinel {
  bubble_ttl_seconds: number;
}

export type ChannelStatus = '已启用' | '已停用' | '未配置' | '未启用' | '无法连接';

export type ChatAttachment =
  | { kind: 'deep_link'; value: ChatAttachmentDeepLink }
  | { kind: 'rich_card'; value: ChatAttachmentRichCard }
  | { kind: 'draft_preview'; value: ChatAttachmentDraftPreview }
  | { kind: 'suggested_action'; value: ChatAttachmentSuggestedAction };

export interface ChatAttachmentDeepLink {
  route: string;
  label: string;
}

export interface ChatAttachmentDraftPreview {
  draft_id: string;
  subject: string;
  body_text: string;
  recipients_to: string[];
}

export interface ChatAttachmentRichCard {
  kind: RichCardKind;
  target_id: string;
  snippet: string;
}

export interface ChatAttachmentSuggestedAction {
  label: string;
  suggested_tool_call: ToolCallSpec;
}

export interface ChatConfirmationRequestDto {
  sessionId: string;
  turnId: string;
  accept: boolean;
}

export type ChatContent =
  | { kind: 'user_text'; value: ChatContentUserText }
  | { kind: 'assistant_text'; value: ChatContentAssistantText }
  | { kind: 'tool_call'; value: ChatContentToolCall }
  | { kind: 'tool_result'; value: ChatContentToolResult }
  | { kind: 'confirmation'; value: ChatContentConfirmation }
  | { kind: 'system'; value: ChatContentSystem };

export interface ChatContentAssistantText {
  text: string;
  cites_run_ids: string[];
  attachments: ChatAttachment[];
}

export interface ChatContentConfirmation {
  action_description: string;
  pending_tool_call: ToolCallSpec;
  decision: ConfirmationDecision | null;
  decided_at: UtcTime | null;
}

export interface ChatContentSystem {
  kind: SystemMessageKind;
  text: string;
}

export interface ChatContentToolCall {
  tool: ToolName;
  args: unknown;
  run_id: string;
}

export interface ChatContentToolResult {
  tool: ToolName;
  run_id: string;
  outcome: ToolOutcome;
}

export interface ChatContentUserText {
  text: string;
}

export interface ChatMessageRequestDto {
  sessionId?: string | null;
  text: string;
}

export interface ChatMessageResponseDto {
  session: ChatSessionDto;
  turns: ChatTurnDto[];
}

export type ChatRole =
  'user' | 'assistant' | 'tool_call' | 'tool_result' | 'confirmation' | 'system';

export interface ChatSessionDto {
  id: string;
  status: ChatSessionStatus;
  startedAt: UtcTime;
  lastActivityAt: UtcTime;
  archivedAt: UtcTime | null;
  title: string | null;
  turnCount: number;
}

export type ChatSessionStatus = 'active' | 'archived';

export interface ChatSuggestedActionRequestDto {
  sessionId: string;
  tool: ToolName;
  args?: unknown;
  label?: string | null;
}

export interface ChatTurnCost {
  model: string;
  totalTokens: number;
}

export interface ChatTurnDto {
  id: string;
  sessionId: string;
  seq: number;
  role: ChatRole;
  content: ChatContent;
  originRunId: string | null;
  cost: ChatTurnCost | null;
  createdAt: UtcTime;
}

export interface CloudDeviceCodeDto {
  deviceCode: string;
  userCode: string;
  verificationUri: string;
  verificationUriComplete: string;
  intervalSecs: number;
  expiresInSecs: number;
}

export interface CloudDeviceDto {
  userId: string;
  deviceId: string;
  name: string;
  platform: string;
  appVersion: string;
}

export interface CloudMeDto {
  id: string;
  nickname: string;
  avatarUrl: string;
  role: string;
  adminLevel: string;
}

export interface CloudPkceStartDto {
  sessionId: string;
  authorizeUrl: string;
  redirectUri: string;
}

export interface CloudStatusDto {
  featureCompiled: boolean;
  enabled: boolean;
  baseUrl: string;
  accountUrl: string;
  deviceId: string;
}

export interface CloudSyncKindDto {
  kind: SyncKind;
  skipped: boolean;
  pushed: number;
  pulled: number;
}

export interface CloudSyncReportDto {
  state: CloudSyncState;
  kinds: CloudSyncKindDto[];
  lastSyncedMs: number | null;
  error: string | null;
}

export type CloudSyncState = 'synced' | 'stale' | 'disconnected' | 'idle';

export interface CommitmentDto {
  id: string;
  text: string;
  due: string;
}

export type ConfirmationDecision = 'pending' | 'accepted' | 'rejected';

export interface ContactDto {
  name: string;
  initial: string;
  role: string;
  lastSeen: string;
}

export type ContextKind =
  | 'event'
  | 'sender'
  | 'thread'
  | 'decision'
  | 'focus'
  | 'candidate'
  | 'wakeup'
  | 'assignment'
  | 'outgoing_message';

export interface ContextRef {
  kind: ContextKind;
  id: string;
  label: string | null;
}

export interface DashboardOverviewDto {
  periodToday: DashboardPeriodDto;
  periodMonth: DashboardPeriodDto;
  periodTotal: DashboardPeriodDto;
  lastUpdatedAt: UtcTime;
}

export interface DashboardPeriodDto {
  label: string;
  startsAt: UtcTime | null;
  endsAt: UtcTime | null;
  comparison: PeriodComparisonDto;
  privacy: PrivacyPillarDto;
  aiEfficiency: AiEfficiencyDto;
  aiSynthesis: AiSynthesisDto;
  memoryLoop: MemoryLoopDto;
  aiCost: AiCostDto | null;
  ruleAuthoring: RuleAuthoringDto;
  systemHealth: SystemHealthDto;
  notifyResponse: NotifyResponseDto;
}

export interface DashboardTopItemDto {
  id: string;
  label: string;
  value: number;
}

export type DeadlineSource = 'mail_text' | 'focus_project' | 'user_provided';

export interface DecisionItemDto {
  id: string;
  eventId: string;
  askText: string;
  deadline: UtcTime | null;
  deadlineSource: DeadlineSource | null;
  urgency: DecisionUrgency;
  evidenceExcerpt: string;
  focusHits: FocusHitDto[];
  sourceRunId: string;
  status: DecisionStatus;
  resolvedAt: UtcTime | null;
  createdAt: UtcTime;
  subject: string | null;
  from: string | null;
  mailboxEmail: string | null;
}

export interface DecisionItemHistoryPageDto {
  total: number;
  items: DecisionItemDto[];
  limit: number;
  offset: number;
}

export interface DecisionItemHistoryQuery {
  statuses?: string[];
  search?: string;
  offset?: number;
  limit?: number;
}

export interface DecisionRowDto {
  id: string;
  mailboxId: string;
  mailboxEmail: string;
  receivedAt: UtcTime;
  createdAt: UtcTime;
  time: string;
  from: string;
  fromName: string;
  subject: string;
  rule: RuleResult;
  ruleSrc: string;
  verdict: DecisionVerdict;
  notified: string[];
  protectedNote: string | null;
  blockNote: string | null;
  aiSummary: string | null;
  aiTodos: TodoDto[];
  aiMemory: string | null;
  preview: string | null;
  bodyText: string | null;
  bodyHtml: string | null;
  recipientsTo: string[];
  recipientsCc: string[];
  bodyAttachments: AttachmentMetadataDto[];
  bodyNotes: string[];
  usedMemoryIds: string[];
  usedMemory: string[];
  aiProcessed: boolean;
  aiPending: boolean;
  aiProcessedAt: UtcTime | null;
  aiTierUsed: string | null;
  aiModelUsed: string | null;
  aiDegradedFromTier: string | null;
  aiDegradeReason: string | null;
  aiFailed: boolean;
  aiError: string | null;
  matchedRuleId: string | null;
}

export type DecisionStatus = 'pending' | 'resolved' | 'dismissed';

export type DecisionUrgency = 'low' | 'normal' | 'urgent';

export type DecisionVerdict = 'important' | 'reminder' | 'low' | 'none';

export type DeliveryChannel = '桌面气泡' | 'OS 原生通知' | '本地 Webhook';

export type DeliveryStatus = '待投递' | '已送达' | '投递失败' | '已忽略';

export type DismissScope = 'single' | 'sender';

export type EventTrigger =
  | { kind: 'email_received_from_sender'; value: string }
  | { kind: 'decision_item_resolved'; value: string }
  | { kind: 'focus_project_due_at'; value: string };

export interface FirstScanSummaryDto {
  accountId: string | null;
  scannedCount: number;
  topSenders: TopSenderDto[];
  deadlineHintCount: number;
  billOrOtpCount: number;
  maybeMissed: string[];
  generatedAt: UtcTime;
}

export interface FocusHitDto {
  focusId: string;
  priority: FocusPriority;
  hitKind: HitKind;
  matchedTerm: string | null;
}

export type FocusPriority = 'top' | 'normal';

export interface FocusProjectDto {
  id: string;
  title: string;
  waitingOn: WaitingOn;
  desiredOutcome: string | null;
  dueAt: UtcTime | null;
  priority: FocusPriority;
  status: FocusStatus;
  keywords: string[];
  mailboxScope: string | null;
  createdAt: UtcTime;
  updatedAt: UtcTime;
  archivedAt: UtcTime | null;
}

export interface FocusProjectInputDto {
  id?: string | null;
  title: string;
  waitingOn: WaitingOn;
  desiredOutcome?: string | null;
  dueAt?: UtcTime | null;
  priority: FocusPriority;
  status: FocusStatus;
  keywords?: string[];
  mailboxScope?: string | null;
}

export type FocusStatus = 'active' | 'paused' | 'archived';

export interface GenerateReplyRequestDto {
  eventId: string;
  instructions?: string | null;
  language?: string | null;
}

export type HarnessRunStatus =
  'queued' | 'running' | 'succeeded' | 'failed' | 'skipped' | 'cancelled';

export type HarnessTaskType =
  | 'retrieve_memory'
  | 'classify_importance'
  | 'extract_action'
  | 'create_reminder'
  | 'propose_memory'
  | 'parse_rule'
  | 'send_notification'
  | 'extract_decision_item'
  | 'synthesize_thread_line'
  | 'compose_reply'
  | 'review_active_items'
  | 'review_sender_pattern'
  | 'review_focus_project'
  | 'parse_assignment'
  | 'review_assignment'
  | 'chat_plan_turn'
  | 'chat_tool_call';

export type HitKind = 'keyword' | 'ai_semantic';

export type Importance = 'important' | 'normal' | 'unknown';

export type MailChangeCause = 'sync' | 'ai_run' | 'delivery';

export interface MailChangedDto {
  mailboxId: string;
  error: string | null;
  cause: MailChangeCause;
  eventId: string | null;
}

export type MailPrivacyMode = 'standard' | 'S3' | 'S4' | 'S5';

export type MailProvider = 'imap' | 'gmail' | 'outlook' | 'custom';

export interface MailboxAccountDto {
  id: string;
  email: string;
  provider: MailProvider;
  displayName: string | null;
  imapHost: string | null;
  imapPort: number | null;
  authType: AuthType;
  credentialRef: string | null;
  status: MailboxStatus;
  lastSeenUid: string | null;
  bodyCachePolicy: BodyCachePolicy;
  updatedAt: UtcTime;
  smtpHost: string | null;
  smtpPort: number | null;
  smtpSecurity: SmtpSecurity;
  smtpHasDedicatedCredential: boolean;
  mailLeftOnServer: number | null;
}

export interface MailboxDraftDto {
  provider: MailProvider;
  email: string;
  displayName?: string | null;
  imapHost?: string | null;
  imapPort?: number | null;
  authType: AuthType;
  credentialRef?: string | null;
  bodyCachePolicy?: BodyCachePolicy;
  smtpHost?: string | null;
  smtpPort?: number | null;
  smtpSecurity?: SmtpSecurity;
  smtpCredential?: string | null;
}

export type MailboxStatus = 'connected' | 'error' | 'paused';

export interface MailboxSyncDto {
  mailboxId: string;
  mailboxEmail: string;
  ok: boolean;
  fetched: number;
  imported: number;
  skipped: number;
  message: string;
}

export type MailboxSyncStage =
  | 'queued'
  | 'connecting'
  | 'tls'
  | 'authenticating'
  | 'identifying'
  | 'opening_inbox'
  | 'searching'
  | 'fetching'
  | 'processing'
  | 'completed'
  | 'failed'
  | 'skipped';

export interface MailboxUpdateDto {
  id: string;
  provider: MailProvider;
  email: string;
  displayName?: string | null;
  imapHost?: string | null;
  imapPort?: number | null;
  authType: AuthType;
  credentialRef?: string | null;
  bodyCachePolicy?: BodyCachePolicy;
  smtpHost?: string | null;
  smtpPort?: number | null;
  smtpSecurity?: SmtpSecurity;
  smtpCredential?: string | null;
}

export type ManualMemoryKind = 'contact' | 'project' | 'commitment' | 'todo' | 'risk';

export interface MemoryCandidateDto {
  id: string;
  eventId: string;
  kind: MemoryKind;
  title: string;
  summary: string;
  proposedAction: MemoryProposedAction;
  confidence: number | null;
  status: MemoryCandidateStatus;
  createdByRunId: string;
  createdAt: string;
  reviewedAt: string | null;
  sourceSubject: string | null;
  sourceSender: string | null;
}

export type MemoryCandidateStatus = 'pending' | 'approved' | 'edited' | 'rejected' | 'expired';

export interface MemoryDraftDto {
  kind: ManualMemoryKind;
  title: string;
  detail?: string | null;
  due?: string | null;
}

export interface MemoryHintDto {
  id: string;
  kind: MemoryKind;
  title: string;
  summary: string;
  updatedAt: string;
}

export type MemoryKind =
  | 'contact'
  | 'project'
  | 'commitment'
  | 'todo'
  | 'risk'
  | 'preference'
  | 'rule_hint'
  | 'focus_link_correction';

export interface MemoryLoopDto {
  activeMemory: number;
  retrieveHitRate: number | null;
  averageRetrievedMemory: number | null;
  candidatesApproved: number;
  candidatesRejected: number;
  candidatesExpired: number;
  topMemory: DashboardTopItemDto[];
}

export interface MemoryMetricsDto {
  retrieveHitRate: number | null;
  retrieveCalls: number;
  averageInputTokens: number | null;
  averageRetrievedMemory: number | null;
  candidatesExpired: number;
  candidatesApproved: number;
  candidatesRejected: number;
  candidatesPending: number;
}

export interface MemoryOverviewDto {
  contacts: ContactDto[];
  projects: ProjectDto[];
  todos: TodoDto[];
  completedTodos: TodoDto[];
  commitments: CommitmentDto[];
  risks: RiskItemDto[];
  hints: MemoryHintDto[];
}

export type MemoryProposedAction = 'remember' | 'create_task' | 'create_rule_hint' | 'ignore';

export type ModelTier = 'capable' | 'fast';

export interface NotificationEventDto {
  id: string;
  reminderId: string;
  eventId: string;
  mailboxId: string;
  sender: string;
  channel: string;
  shownAt: string;
  respondedAt: string | null;
  userAction: NotificationUserAction | null;
  aiRunId: string | null;
  aiScore: number | null;
  aiImportance: Importance | null;
  aiSummary: string | null;
}

export type NotificationUserAction = 'opened' | 'dismissed' | 'snoozed' | 'timeout';

export interface NotifyHistoryItemDto {
  id: string;
  time: string;
  at: UtcTime;
  channel: DeliveryChannel;
  subject: string;
  status: DeliveryStatus;
  detail: string | null;
  retryCount: number;
  canRetry: boolean;
  nextTryAt: UtcTime | null;
}

export interface NotifyResponseDto {
  shown: number;
  opened: number;
  dismissed: number;
  snoozed: number;
  timeout: number;
  pending: number;
  openRate: number | null;
  dismissRate: number | null;
  timeoutRate: number | null;
  topEngagedSenders: DashboardTopItemDto[];
  topIgnoredSenders: DashboardTopItemDto[];
}

export interface OutgoingAttachmentDto {
  id: string;
  filename: string;
  contentType: string;
  sizeBytes: number;
  dataBase64: string;
}

export interface OutgoingDraftInputDto {
  id?: string | null;
  mailboxId: string;
  sourceEventId?: string | null;
  sourceRunId?: string | null;
  sourceAssignmentId?: string | null;
  subject: string;
  bodyText: string;
  bodyHtml?: string | null;
  recipientsTo: string[];
  recipientsCc?: string[];
  recipientsBcc?: string[];
  inReplyTo?: string | null;
  references?: string[];
  language?: string | null;
  attachments?: OutgoingAttachmentDto[];
}

export interface OutgoingMessageDto {
  id: string;
  mailboxId: string;
  mailboxEmail: string;
  sourceEventId: string | null;
  sourceRunId: string | null;
  sourceAssignmentId: string | null;
  subject: string;
  bodyText: string;
  bodyHtml: string | null;
  recipientsTo: string[];
  recipientsCc: string[];
  recipientsBcc: string[];
  inReplyTo: string | null;
  references: string[];
  language: string | null;
  attachments: OutgoingAttachmentDto[];
  status: OutgoingStatus;
  lastError: string | null;
  retryCount: number;
  createdAt: UtcTime;
  updatedAt: UtcTime;
  sentAt: UtcTime | null;
  sentArchiveStatus: SentArchiveStatus;
  sentArchiveMailbox: string | null;
  sentArchiveError: string | null;
  sentArchivedAt: UtcTime | null;
}

export type OutgoingStatus = 'draft' | 'sending' | 'sent' | 'failed';

export interface PeriodComparisonDto {
  previousLabel: string;
  previousScanned: number;
  previousAiUntouched: number;
  previousRuleHits: number;
  previousCostMicros: number;
  scannedDeltaRatio: number | null;
  aiUntouchedDeltaRatio: number | null;
  ruleHitsDeltaRatio: number | null;
  costDeltaRatio: number | null;
  yearOverYearScannedDeltaRatio: number | null;
  previousYearScanned: number;
}

export interface PrivacyPillarDto {
  scanned: number;
  aiUntouched: number;
  aiTouched: number;
  aiWaiting: number;
  blocked: number;
  protected: number;
  interceptionRate: number | null;
}

export type ProbeTier = 'capable' | 'fast' | 'local_heuristic';

export interface ProjectDto {
  name: string;
  initial: string;
  members: number;
  active: string;
}

export interface RecentHarnessRunDto {
  id: string;
  eventId: string;
  taskType: HarnessTaskType;
  tierUsed: ModelTier;
  modelUsed: string;
  tokens: number;
  inputTokensUncached: number;
  inputTokensCacheRead: number;
  inputTokensCacheWrite: number;
  outputTokens: number;
  priceMicros: number;
  usageSource: UsageSource;
  durationMs: number | null;
  status: HarnessRunStatus;
  startedAt: UtcTime | null;
  degradedFromTier: ModelTier | null;
  degradeReason: string | null;
  errorCode: string | null;
  retryCount: number;
  focusHits: FocusHitDto[];
}

export interface RefetchSummaryDto {
  mailboxId: string;
  mailboxEmail: string;
  scanned: number;
  updated: number;
  skipped: number;
  ok: boolean;
  message: string;
}

export type RichCardKind =
  | 'email_summary'
  | 'thread_line'
  | 'decision_item'
  | 'assignment'
  | 'focus_project'
  | 'agent_ask'
  | 'memory_item'
  | 'draft_message';

export interface RiskItemDto {
  id: string;
  text: string;
  source: string;
}

export interface RuleAuthoringDto {
  ruleCount: number;
  ruleHits: number;
  ruleHits30d: number;
  nlRuleCount: number;
  nlRuleRatio: number | null;
  candidatesPending: number;
  candidatesApproved: number;
  candidatesEdited: number;
  candidatesRejected: number;
  candidatesExpired: number;
  topRules: DashboardTopItemDto[];
}

export interface RuleCandidateDraftDto {
  predicate: RulePredicateDto;
  result: RuleResult;
  action: RuleDraftAction;
  priority: number;
  rationale: string;
  sourceUtterance: string;
  parserConfidence: number | null;
}

export interface RuleCandidateDto {
  id: string;
  draft: RuleCandidateDraftDto;
  status: RuleCandidateViewStatus;
  createdByRunId: string;
  createdAt: UtcTime;
  reviewedAt: UtcTime | null;
}

export type RuleCandidateViewStatus = 'Pending' | 'Approved' | 'Edited' | 'Rejected' | 'Expired';

export type RuleDraftAction =
  'skip' | 'notify_only' | 'ai_judge' | 'create_task' | 'notify' | 'ai' | 'task';

export interface RuleDraftDto {
  kind: RuleKind;
  value: string;
  result: string;
  note?: string | null;
}

export interface RuleDto {
  id: string;
  kind: RuleKind;
  value: string;
  result: RuleResult;
  hits: number;
  enabled: boolean;
  note: string | null;
  predicate: RulePredicateDto;
  sourceUtterance: string | null;
  sourceCandidateId: string | null;
}

export interface RuleGroupDto {
  title: string;
  id: string;
  result: RuleResult;
  rules: RuleDto[];
}

export type RuleKind =
  '邮箱' | '联系人' | '域名' | '关键词' | '项目' | '类别' | '启发式' | '自定义';

export interface RulePredicateDto {
  sender: string | null;
  senderDomain: string | null;
  subjectContains: string[];
  mailboxId: string | null;
}

export type RuleResult = 'allow' | 'block' | 'protect';

export type SentArchiveStatus = 'not_attempted' | 'archived' | 'failed';

export interface SettingsDto {
  email: string;
  imapHost: string;
  imapPort: number;
  pollSeconds: number;
  aiProvider: string;
  aiBaseUrl: string;
  aiModel: string;
  aiCapableProvider: string;
  aiCapableBaseUrl: string;
  aiCapableModel: string;
  aiCapableKeyMasked: string;
  aiFastProvider: string;
  aiFastBaseUrl: string;
  aiFastModel: string;
  aiFastKeyMasked: string;
  aiVisionProvider: string;
  aiVisionBaseUrl: string;
  aiVisionModel: string;
  aiKeyMasked: string;
  aiVisionKeyMasked: string;
  aiEnabled: boolean;
  imageRecognitionEnabled: boolean;
  cloudOn: boolean;
  scanWindowDays: number;
  privacyLevel: MailPrivacyMode;
  bodyCachePolicy: BodyCachePolicy;
  aiTaskOverrides: AiTaskOverrideDto[];
  capableAvailable: boolean;
  webhookKind: WebhookKind;
  webhookUrlMasked: string;
  webhookSecretMasked: string;
  webhookMentionMobiles: string[];
  webhookEnabled: boolean;
  webhookConfigured: boolean;
  languagePreference: string;
  selfIntroduction: string;
  autoGenerateOnReply: boolean;
  bubbleForNudges: boolean;
  nudgeLeadTimeNowThresholdMinutes: number;
  nudgeLeadTimeTodayThresholdMinutes: number;
  bubbleTtlSecondsNow: number;
  bubbleTtlSecondsToday: number;
  autoArchiveAnsweredAfterDays: number;
}

export interface SettingsUpdateDto {
  email: string;
  imapHost: string;
  imapPort: number;
  pollSeconds: number;
  aiProvider: string;
  aiBaseUrl: string;
  aiModel: string;
  aiCapableProvider?: string;
  aiCapableBaseUrl?: string;
  aiCapableModel?: string;
  aiCapableApiKey?: string | null;
  aiFastProvider?: string;
  aiFastBaseUrl?: string;
  aiFastModel?: string;
  aiFastApiKey?: string | null;
  aiVisionProvider: string;
  aiVisionBaseUrl: string;
  aiVisionModel: string;
  aiApiKey?: string | null;
  aiVisionApiKey?: string | null;
  aiEnabled: boolean;
  imageRecognitionEnabled: boolean;
  cloudOn: boolean;
  scanWindowDays: number;
  privacyLevel: MailPrivacyMode;
  bodyCachePolicy?: BodyCachePolicy;
  aiTaskOverrides?: AiTaskOverrideDto[];
  webhookKind?: WebhookKind;
  webhookUrl?: string | null;
  webhookSecret?: string | null;
  webhookMentionMobiles?: string[];
  webhookEnabled?: boolean;
  languagePreference?: string;
  selfIntroduction?: string;
  autoGenerateOnReply?: boolean;
  bubbleForNudges?: boolean;
  nudgeLeadTimeNowThresholdMinutes?: number;
  nudgeLeadTimeTodayThresholdMinutes?: number;
  bubbleTtlSecondsNow?: number;
  bubbleTtlSecondsToday?: number;
  autoArchiveAnsweredAfterDays?: number;
}

export type SideEffect =
  | { kind: 'none'; value?: undefined }
  | { kind: 'approve_candidate'; value: SideEffectApproveCandidate }
  | { kind: 'dismiss_candidate'; value: SideEffectDismissCandidate }
  | { kind: 'resolve_decision_item'; value: SideEffectResolveDecisionItem }
  | { kind: 'dismiss_decision_item'; value: SideEffectDismissDecisionItem }
  | { kind: 'snooze_wakeup'; value: SideEffectSnoozeWakeup }
  | { kind: 'open_deep_link'; value: SideEffectOpenDeepLink }
  | { kind: 'complete_assignment'; value: SideEffectCompleteAssignment }
  | { kind: 'reschedule_assignment'; value: SideEffectRescheduleAssignment }
  | { kind: 'dismiss_assignment'; value: SideEffectDismissAssignment }
  | { kind: 'grant_body_access_once'; value: SideEffectGrantBodyAccessOnce }
  | { kind: 'grant_body_access_always'; value: SideEffectGrantBodyAccessAlways };

export interface SideEffectApproveCandidate {
  candidate_id: string;
}

export interface SideEffectCompleteAssignment {
  id: string;
}

export interface SideEffectDismissAssignment {
  id: string;
}

export interface SideEffectDismissCandidate {
  candidate_id: string;
}

export interface SideEffectDismissDecisionItem {
  decision_id: string;
  scope: DismissScope;
}

export interface SideEffectGrantBodyAccessAlways {
  session_id: string;
  scope: string;
  target: string;
}

export interface SideEffectGrantBodyAccessOnce {
  session_id: string;
  scope: string;
  target: string;
}

export interface SideEffectOpenDeepLink {
  route: string;
}

export interface SideEffectRescheduleAssignment {
  id: string;
  until: UtcTime;
}

export interface SideEffectResolveDecisionItem {
  decision_id: string;
}

export interface SideEffectSnoozeWakeup {
  wakeup_id: string;
  until: UtcTime;
}

export type SmtpSecurity = 'tls' | 'start_tls' | 'none';

export interface SnapshotRows {
  tag: string;
  from: number;
  rows: DecisionRowDto[];
}

export interface SnapshotUpdate {
  base: string | null;
  tag: string;
  rows: number[];
  rest: number;
  snapshot: AppSnapshot;
}

export interface StatsDto {
  scannedToday: number;
  allowed: number;
  protected: number;
  blocked: number;
  generatedTodos: number;
  spark: number[];
}

export type SuccessCondition =
  | { kind: 'reply_received'; value?: undefined }
  | { kind: 'manual_mark'; value?: undefined }
  | { kind: 'ai_judged_satisfied'; value: SuccessConditionAiJudgedSatisfied }
  | { kind: 'deadline_passed'; value?: undefined }
  | { kind: 'any'; value: SuccessCondition[] }
  | { kind: 'all'; value: SuccessCondition[] };

export interface SuccessConditionAiJudgedSatisfied {
  user_description: string;
}

export type SyncKind = 'settings' | 'rule' | 'reminder' | 'memory' | 'mail_event';

export interface SyncProgressDto {
  mailboxId: string;
  mailboxEmail: string;
  stage: MailboxSyncStage;
  label: string;
  detail: string | null;
  done: boolean;
  ok: boolean;
}

export interface SystemHealthDto {
  mailboxSuccessRate: number | null;
  harnessSuccessRate: number | null;
  notifySuccessRate: number | null;
  lastSyncAt: UtcTime | null;
  averageSyncDelaySeconds: number;
  degradedRunsRecent: number;
  wakeupFireCount7d: number;
  reviewFailureRate: number | null;
  catchUpCollapsedCount: number;
  backstopSuccessRate: number | null;
  activeAssignmentMissingWakeups: number;
}

export type SystemMessageKind =
  | 'tool_limit_reached'
  | 'clarification_required'
  | 'needs_body_access'
  | 'session_started'
  | 'plan_failed'
  | 'unknown_tool_rejected';

export interface ThreadLineDto {
  id: string;
  title: string;
  statusSummary: string;
  waitingOn: string | null;
  lastProgress: string | null;
  nextStep: string | null;
  urgency: ThreadUrgency;
  memberEventIds: string[];
  focusHits: FocusHitDto[];
  sourceRunId: string;
  state: ThreadLineState;
  createdAt: UtcTime;
  updatedAt: UtcTime;
  errorCode?: string;
  errorMessage?: string;
  retryCount?: number;
  retryable?: boolean;
  noThreadLineReason?: string;
  resolution?: string;
  sampleSubject?: string;
  sampleSender?: string;
}

export type ThreadLineState = 'active' | 'archived' | 'no_thread_line' | 'extraction_failed';

export interface ThreadRefreshSummaryDto {
  archivedCount: number;
  clusterTotal: number;
  succeededCount: number;
  failedCount: number;
  noThreadLineCount: number;
  lastError: string | null;
}

export type ThreadUrgency = 'calm' | 'watch' | 'urgent';

export interface TierCostDto {
  uncachedIn: number;
  cacheRead: number;
  cacheWrite: number;
  output: number;
  costMicros: number;
  totalTokens: number;
}

export interface TierCostPairDto {
  capable: TierCostDto;
  fast: TierCostDto;
}

export interface TodoDto {
  id: string;
  text: string;
  from: string | null;
  due: string;
  priority: string;
  done: boolean;
}

export interface ToolCallSpec {
  tool: ToolName;
  args: unknown;
}

export type ToolName =
  | 'list_thread_lines'
  | 'get_thread_detail'
  | 'list_decision_items'
  | 'list_focus_projects'
  | 'list_assignments'
  | 'search_emails'
  | 'get_mail_event_detail'
  | 'get_audit_trail'
  | 'summarize_recent_inbox'
  | 'trigger_synthesize_threads'
  | 'trigger_review_assignment'
  | 'trigger_extract_decision'
  | 'create_assignment'
  | 'edit_assignment'
  | 'create_focus_project'
  | 'edit_focus_project'
  | 'propose_rule'
  | 'propose_memory_item'
  | 'draft_reply'
  | 'draft_fresh_email'
  | 'update_user_preference'
  | 'cancel_assignment'
  | 'dismiss_decision_item'
  | 'archive_focus_project'
  | 'delete_memory_item'
  | 'dismiss_agent_ask'
  | 'list_memory_items'
  | 'retrieve_memory'
  | 'request_body_access'
  | 'propose_actions';

export type ToolOutcome =
  { kind: 'success'; value: unknown } | { kind: 'error'; value: ToolOutcomeError };

export interface ToolOutcomeError {
  code: string;
  message: string;
}

export interface TopSenderDto {
  sender: string;
  count: number;
  lastSeen: UtcTime;
}

export interface TrendPointDto {
  label: string;
  value: number;
}

export type UnmetAction =
  | { kind: 'notify_user'; value: UnmetActionNotifyUser }
  | { kind: 'draft_follow_up'; value: UnmetActionDraftFollowUp }
  | { kind: 'reschedule'; value: UnmetActionReschedule }
  | { kind: 'escalate'; value: UnmetAction };

export interface UnmetActionDraftFollowUp {
  to: string[];
  cc: string[];
  context_hint: string | null;
}

export interface UnmetActionNotifyUser {
  urgency: AskUrgency;
  message: string | null;
}

export interface UnmetActionReschedule {
  lead_time_seconds: number;
  max_reschedule_count: number | null;
}

export type UsageSource = 'provider' | 'estimated';

export interface UserAssignmentDto {
  id: string;
  title: string;
  instruction: string;
  trigger: AssignmentTrigger;
  watchScope: WatchScope;
  successCondition: SuccessCondition;
  onUnmetActions: UnmetAction[];
  priority: AssignmentPriority;
  status: AssignmentStatus;
  linkedFocusId: string | null;
  linkedMailboxId: string | null;
  createdAt: UtcTime;
  updatedAt: UtcTime;
  lastCheckAt: UtcTime | null;
  lastCheckRunId: string | null;
  completedAt: UtcTime | null;
  historyLen: number;
}

export interface UserAssignmentInputDto {
  id?: string | null;
  title: string;
  instruction: string;
  trigger: AssignmentTrigger;
  watchScope: WatchScope;
  successCondition: SuccessCondition;
  onUnmetActions?: UnmetAction[];
  priority: AssignmentPriority;
  linkedFocusId?: string | null;
  linkedMailboxId?: string | null;
}

export type WaitingOn =
  | { kind: 'self_'; value?: undefined }
  | { kind: 'person'; value: string }
  | { kind: 'external'; value: string }
  | { kind: 'nothing'; value?: undefined };

export type WatchScope =
  | { kind: 'from_sender'; value: string }
  | { kind: 'sender_domain'; value: string }
  | { kind: 'keyword_match'; value: string[] }
  | { kind: 'focus_project'; value: string }
  | { kind: 'thread_line'; value: string }
  | { kind: 'all'; value: WatchScope[] }
  | { kind: 'any'; value: WatchScope[] };

export type WebhookKind = 'dingtalk' | 'wecom_bot';

/** Every command: the argument object it reads and what it answers (void: null). */
export interface Commands {
  cmd_snapshot: {
    args: Record<string, never>;
    result: AppSnapshot;
  };
  cmd_snapshot_update: {
    args: { since?: string | null; settingsHeld?: boolean | null };
    result: SnapshotUpdate;
  };
  cmd_snapshot_rows: {
    args: { tag: string; from: number };
    result: SnapshotRows;
  };
  cmd_settings: {
    args: Record<string, never>;
    result: SettingsDto;
  };
  cmd_update_settings: {
    args: { input: SettingsUpdateDto };
    result: SettingsDto;
  };
  cmd_ai_runtime_status: {
    args: Record<string, never>;
    result: AiRuntimeStatusDto;
  };
  cmd_list_recent_harness_runs: {
    args: { limit?: number | null };
    result: RecentHarnessRunDto[];
  };
  cmd_open_devtools: {
    args: Record<string, never>;
    result: void;
  };
  cmd_open_external_url: {
    args: { url: string };
    result: void;
  };
  cmd_save_text_file: {
    args: { suggestedFilename: string; content: string };
    result: string | null;
  };
  cmd_process_event_with_ai: {
    args: { id: string };
    result: boolean;
  };
  cmd_process_unprocessed_with_ai: {
    args: Record<string, never>;
    result: number;
  };
  cmd_ai_diagnostic_probe: {
    args: { form?: SettingsUpdateDto | null };
    result: AiDiagnosticProbeDto;
  };
  cmd_event_harness_runs: {
    args: { eventId: string };
    result: RecentHarnessRunDto[];
  };
  cmd_get_dashboard_overview: {
    args: Record<string, never>;
    result: DashboardOverviewDto;
  };
  cmd_get_dashboard_trend: {
    args: { metricId: string; range: string };
    result: TrendPointDto[];
  };
  cmd_get_dashboard_breakdown: {
    args: { metricId: string; range: string; dimension: string };
    result: DashboardTopItemDto[];
  };
  cmd_export_dashboard_csv: {
    args: { range: string };
    result: string;
  };
  cmd_list_audit: {
    args: Record<string, never>;
    result: AuditEntryDto[];
  };
  cmd_list_decisions: {
    args: { filter?: string | null };
    result: DecisionRowDto[];
  };
  cmd_get_decision: {
    args: { id: string };
    result: DecisionRowDto | null;
  };
  cmd_add_mailbox_account: {
    args: { draft: MailboxDraftDto };
    result: MailboxAccountDto;
  };
  cmd_update_mailbox_account: {
    args: { input: MailboxUpdateDto };
    result: MailboxAccountDto;
  };
  cmd_toggle_mailbox_account: {
    args: { id: string };
    result: MailboxAccountDto;
  };
  cmd_delete_mailbox_account: {
    args: { id: string };
    result: number;
  };
  cmd_clear_mailbox_cache: {
    args: { id: string };
    result: number;
  };
  cmd_first_scan_summary: {
    args: Record<string, never>;
    result: FirstScanSummaryDto;
  };
  cmd_run_manual_scan: {
    args: Record<string, never>;
    result: string;
  };
  cmd_sync_mailbox_account: {
    args: { id: string };
    result: MailboxSyncDto;
  };
  cmd_sync_mailbox_since: {
    args: { id: string; since: string };
    result: MailboxSyncDto;
  };
  cmd_sync_all_mailboxes: {
    args: Record<string, never>;
    result: MailboxSyncDto[];
  };
  cmd_reveal_event_body: {
    args: { eventId: string };
    result: boolean;
  };
  cmd_refetch_mailbox_bodies: {
    args: { id: string };
    result: RefetchSummaryDto;
  };
  cmd_fetch_attachment: {
    args: { eventId: string; partPath: string };
    result: AttachmentBytesDto;
  };
  cmd_save_attachment: {
    args: { eventId: string; partPath: string; suggestedFilename: string };
    result: string | null;
  };
  cmd_add_rule: {
    args: { draft: RuleDraftDto };
    result: RuleDto;
  };
  cmd_import_rules: {
    args: { drafts: RuleDraftDto[] };
    result: number;
  };
  cmd_toggle_rule: {
    args: { id: string };
    result: boolean;
  };
  cmd_list_rule_groups: {
    args: Record<string, never>;
    result: RuleGroupDto[];
  };
  cmd_parse_rule_utterance: {
    args: { utterance: string };
    result: RuleCandidateDto;
  };
  cmd_approve_rule_candidate: {
    args: { id: string; edited?: RuleCandidateDraftDto | null };
    result: RuleDto;
  };
  cmd_reject_rule_candidate: {
    args: { id: string };
    result: RuleCandidateDto;
  };
  cmd_add_memory_note: {
    args: { draft: MemoryDraftDto };
    result: string;
  };
  cmd_toggle_todo: {
    args: { id: string };
    result: boolean;
  };
  cmd_archive_memory_item: {
    args: { id: string };
    result: void;
  };
  cmd_list_pending_memory_candidates: {
    args: Record<string, never>;
    result: MemoryCandidateDto[];
  };
  cmd_approve_memory_candidate: {
    args: { candidateId: string };
    result: void;
  };
  cmd_reject_memory_candidate: {
    args: { candidateId: string };
    result: void;
  };
  cmd_list_decision_items: {
    args: Record<string, never>;
    result: DecisionItemDto[];
  };
  cmd_list_decision_items_history: {
    args: { query: DecisionItemHistoryQuery };
    result: DecisionItemHistoryPageDto;
  };
  cmd_resolve_decision_item: {
    args: { id: string };
    result: DecisionItemDto;
  };
  cmd_dismiss_decision_item: {
    args: { id: string };
    result: DecisionItemDto;
  };
  cmd_list_thread_lines: {
    args: Record<string, never>;
    result: ThreadLineDto[];
  };
  cmd_refresh_thread_lines: {
    args: Record<string, never>;
    result: ThreadRefreshSummaryDto;
  };
  cmd_retry_thread_line: {
    args: { id: string };
    result: ThreadRefreshSummaryDto;
  };
  cmd_report_thread_line_feedback: {
    args: { id: string; reason?: string | null };
    result: MemoryCandidateDto;
  };
  cmd_generate_reply_draft: {
    args: { request: GenerateReplyRequestDto };
    result: OutgoingMessageDto;
  };
  cmd_save_outgoing_draft: {
    args: { input: OutgoingDraftInputDto; baseUpdatedAt?: string | null };
    result: OutgoingMessageDto;
  };
  cmd_get_outgoing_message: {
    args: { id: string };
    result: OutgoingMessageDto | null;
  };
  cmd_list_outgoing_messages: {
    args: { filter?: string | null };
    result: OutgoingMessageDto[];
  };
  cmd_delete_outgoing_message: {
    args: { id: string };
    result: void;
  };
  cmd_send_outgoing_message: {
    args: { id: string };
    result: OutgoingMessageDto;
  };
  cmd_list_agent_asks: {
    args: Record<string, never>;
    result: AgentAskDto[];
  };
  cmd_answer_agent_ask: {
    args: { id: string; optionKey: string; note?: string | null; answeredVia: AnsweredVia };
    result: AgentAskDto;
  };
  cmd_dismiss_agent_ask: {
    args: { id: string };
    result: AgentAskDto;
  };
  cmd_list_assignment_candidates: {
    args: Record<string, never>;
    result: AssignmentCandidateDto[];
  };
  cmd_create_assignment_candidate: {
    args: { input: UserAssignmentInputDto; sourceUtterance: string };
    result: AssignmentCandidateDto;
  };
  cmd_parse_assignment_candidate: {
    args: { utterance: string };
    result: AssignmentCandidateDto;
  };
  cmd_approve_assignment_candidate: {
    args: { id: string };
    result: UserAssignmentDto;
  };
  cmd_reject_assignment_candidate: {
    args: { id: string };
    result: AssignmentCandidateDto;
  };
  cmd_save_user_assignment: {
    args: { input: UserAssignmentInputDto };
    result: UserAssignmentDto;
  };
  cmd_list_user_assignments: {
    args: Record<string, never>;
    result: UserAssignmentDto[];
  };
  cmd_review_user_assignment: {
    args: { id: string };
    result: UserAssignmentDto;
  };
  cmd_save_focus_project: {
    args: { input: FocusProjectInputDto };
    result: FocusProjectDto;
  };
  cmd_list_focus_projects: {
    args: Record<string, never>;
    result: FocusProjectDto[];
  };
  cmd_archive_focus_project: {
    args: { id: string };
    result: FocusProjectDto;
  };
  cmd_list_channels: {
    args: Record<string, never>;
    result: ChannelDto[];
  };
  cmd_toggle_channel: {
    args: { id: string };
    result: boolean;
  };
  cmd_send_test_delivery: {
    args: Record<string, never>;
    result: string;
  };
  cmd_retry_notification: {
    args: { id: string };
    result: string;
  };
  cmd_list_notification_events: {
    args: { eventId: string };
    result: NotificationEventDto[];
  };
  cmd_set_cloud_on: {
    args: { value: boolean };
    result: boolean;
  };
  cmd_active_chat_session: {
    args: Record<string, never>;
    result: ChatSessionDto | null;
  };
  cmd_list_chat_sessions: {
    args: Record<string, never>;
    result: ChatSessionDto[];
  };
  cmd_archive_active_chat_session: {
    args: Record<string, never>;
    result: ChatSessionDto | null;
  };
  cmd_list_chat_turns: {
    args: { sessionId: string };
    result: ChatTurnDto[];
  };
  cmd_send_chat_message: {
    args: { request: ChatMessageRequestDto };
    result: ChatMessageResponseDto;
  };
  cmd_respond_chat_confirmation: {
    args: { request: ChatConfirmationRequestDto };
    result: ChatMessageResponseDto;
  };
  cmd_run_chat_suggested_action: {
    args: { request: ChatSuggestedActionRequestDto };
    result: ChatMessageResponseDto;
  };
  cmd_cloud_status: {
    args: Record<string, never>;
    result: CloudStatusDto;
  };
  cmd_cloud_register_device: {
    args: { name: string; platform: string; appVersion: string };
    result: CloudDeviceDto;
  };
  cmd_cloud_sync_status: {
    args: Record<string, never>;
    result: CloudSyncReportDto;
  };
  cmd_cloud_sync_now: {
    args: { enabledKinds: SyncKind[] };
    result: CloudSyncReportDto;
  };
  cmd_cloud_start_pkce: {
    args: Record<string, never>;
    result: CloudPkceStartDto;
  };
  cmd_cloud_wait_pkce: {
    args: { sessionId: string; deadlineSecs: number };
    result: void;
  };
  cmd_cloud_start_device_code: {
    args: Record<string, never>;
    result: CloudDeviceCodeDto;
  };
  cmd_cloud_wait_authorized: {
    args: { deviceCode: string; intervalSecs: number; deadlineSecs: number };
    result: void;
  };
  cmd_cloud_refresh: {
    args: Record<string, never>;
    result: void;
  };
  cmd_cloud_me: {
    args: Record<string, never>;
    result: CloudMeDto;
  };
  cmd_bubble_action: {
    args: { bubbleId: string; action: string };
    result: void;
  };
  cmd_bubble_focus_event: {
    args: { bubbleId: string; eventId: string };
    result: void;
  };
  cmd_bubble_open_ask: {
    args: { bubbleId: string; askId: string };
    result: void;
  };
  cmd_set_bubble_window_state: {
    args: { visible: boolean; height: number; stackCount: number; shownBubbleIds?: string[] | null };
    result: void;
  };
}

/** The name of every command, in the order of the C++ list. */
export const COMMAND_NAMES = [
  'cmd_snapshot',
  'cmd_snapshot_update',
  'cmd_snapshot_rows',
  'cmd_settings',
  'cmd_update_settings',
  'cmd_ai_runtime_status',
  'cmd_list_recent_harness_runs',
  'cmd_open_devtools',
  'cmd_open_external_url',
  'cmd_save_text_file',
  'cmd_process_event_with_ai',
  'cmd_process_unprocessed_with_ai',
  'cmd_ai_diagnostic_probe',
  'cmd_event_harness_runs',
  'cmd_get_dashboard_overview',
  'cmd_get_dashboard_trend',
  'cmd_get_dashboard_breakdown',
  'cmd_export_dashboard_csv',
  'cmd_list_audit',
  'cmd_list_decisions',
  'cmd_get_decision',
  'cmd_add_mailbox_account',
  'cmd_update_mailbox_account',
  'cmd_toggle_mailbox_account',
  'cmd_delete_mailbox_account',
  'cmd_clear_mailbox_cache',
  'cmd_first_scan_summary',
  'cmd_run_manual_scan',
  'cmd_sync_mailbox_account',
  'cmd_sync_mailbox_since',
  'cmd_sync_all_mailboxes',
  'cmd_reveal_event_body',
  'cmd_refetch_mailbox_bodies',
  'cmd_fetch_attachment',
  'cmd_save_attachment',
  'cmd_add_rule',
  'cmd_import_rules',
  'cmd_toggle_rule',
  'cmd_list_rule_groups',
  'cmd_parse_rule_utterance',
  'cmd_approve_rule_candidate',
  'cmd_reject_rule_candidate',
  'cmd_add_memory_note',
  'cmd_toggle_todo',
  'cmd_archive_memory_item',
  'cmd_list_pending_memory_candidates',
  'cmd_approve_memory_candidate',
  'cmd_reject_memory_candidate',
  'cmd_list_decision_items',
  'cmd_list_decision_items_history',
  'cmd_resolve_decision_item',
  'cmd_dismiss_decision_item',
  'cmd_list_thread_lines',
  'cmd_refresh_thread_lines',
  'cmd_retry_thread_line',
  'cmd_report_thread_line_feedback',
  'cmd_generate_reply_draft',
  'cmd_save_outgoing_draft',
  'cmd_get_outgoing_message',
  'cmd_list_outgoing_messages',
  'cmd_delete_outgoing_message',
  'cmd_send_outgoing_message',
  'cmd_list_agent_asks',
  'cmd_answer_agent_ask',
  'cmd_dismiss_agent_ask',
  'cmd_list_assignment_candidates',
  'cmd_create_assignment_candidate',
  'cmd_parse_assignment_candidate',
  'cmd_approve_assignment_candidate',
  'cmd_reject_assignment_candidate',
  'cmd_save_user_assignment',
  'cmd_list_user_assignments',
  'cmd_review_user_assignment',
  'cmd_save_focus_project',
  'cmd_list_focus_projects',
  'cmd_archive_focus_project',
  'cmd_list_channels',
  'cmd_toggle_channel',
  'cmd_send_test_delivery',
  'cmd_retry_notification',
  'cmd_list_notification_events',
  'cmd_set_cloud_on',
  'cmd_active_chat_session',
  'cmd_list_chat_sessions',
  'cmd_archive_active_chat_session',
  'cmd_list_chat_turns',
  'cmd_send_chat_message',
  'cmd_respond_chat_confirmation',
  'cmd_run_chat_suggested_action',
  'cmd_cloud_status',
  'cmd_cloud_register_device',
  'cmd_cloud_sync_status',
  'cmd_cloud_sync_now',
  'cmd_cloud_start_pkce',
  'cmd_cloud_wait_pkce',
  'cmd_cloud_start_device_code',
  'cmd_cloud_wait_authorized',
  'cmd_cloud_refresh',
  'cmd_cloud_me',
  'cmd_bubble_action',
  'cmd_bubble_focus_event',
  'cmd_bubble_open_ask',
  'cmd_set_bubble_window_state',
] as const;

/** Every event the native side sends, with its payload. */
export interface Events {
  sync_progress: SyncProgressDto;
  mail_changed: MailChangedDto;
  ai_progress: AiProgressDto;
  chat_turn: ChatTurnDto;
  bubble_show: BubbleSpecDto;
  bubble_focus_event: BubbleFocusEventPayload;
  bubble_focus_ask: BubbleFocusAskPayload;
}

/** The name of every event. */
export const EVENT_NAMES = [
  'sync_progress',
  'mail_changed',
  'ai_progress',
  'chat_turn',
  'bubble_show',
  'bubble_focus_event',
  'bubble_focus_ask',
] as const;

/** The user settings of a first start: the page's settings form starts from them. */
export const USER_SETTINGS_DEFAULTS: Pick<
  SettingsDto,
  | 'autoArchiveAnsweredAfterDays'
  | 'autoGenerateOnReply'
  | 'bodyCachePolicy'
  | 'bubbleForNudges'
  | 'bubbleTtlSecondsNow'
  | 'bubbleTtlSecondsToday'
  | 'email'
  | 'imapHost'
  | 'imapPort'
  | 'languagePreference'
  | 'nudgeLeadTimeNowThresholdMinutes'
  | 'nudgeLeadTimeTodayThresholdMinutes'
  | 'pollSeconds'
  | 'privacyLevel'
  | 'scanWindowDays'
  | 'selfIntroduction'
> = {
  autoArchiveAnsweredAfterDays: 30,
  autoGenerateOnReply: false,
  bodyCachePolicy: 'store_full',
  bubbleForNudges: true,
  bubbleTtlSecondsNow: 120,
  bubbleTtlSecondsToday: 600,
  email: '',
  imapHost: '',
  imapPort: 993,
  languagePreference: 'zh-CN',
  nudgeLeadTimeNowThresholdMinutes: 60,
  nudgeLeadTimeTodayThresholdMinutes: 1440,
  pollSeconds: 60,
  privacyLevel: 'standard',
  scanWindowDays: 30,
  selfIntroduction: '',
};

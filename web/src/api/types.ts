// The records exchanged with the native side. Result records arrive as camelCase JSON with
// every key present (an absent optional value is null, a list is never null); the one
// exception is the trailing optional group of ThreadLineDto, whose keys are left out when
// absent. Enums shared with the core records keep their own JSON form: a plain enum is its
// snake_case text and an enum with data is {kind, value}, whose inner keys stay snake_case.

/** RFC 3339 UTC time text, e.g. "2026-05-15T08:00:00Z". */
export type UtcTime = string;

/** A core enum with data: {kind} for a kind without data, {kind, value} otherwise. */
export interface Tagged<K extends string = string, V = unknown> {
  kind: K;
  value?: V;
}

// ---------------------------------------------------------------- cloud

export interface CloudStatusDto {
  featureCompiled: boolean;
  enabled: boolean;
  baseUrl: string;
  accountUrl: string;
  deviceId: string;
}

export interface CloudDeviceCodeDto {
  deviceCode: string;
  userCode: string;
  verificationUri: string;
  verificationUriComplete: string;
  intervalSecs: number;
  expiresInSecs: number;
}

export interface CloudPkceStartDto {
  sessionId: string;
  authorizeUrl: string;
  redirectUri: string;
}

export interface CloudMeDto {
  id: string;
  nickname: string;
  avatarUrl: string;
  role: string;
  adminLevel: string;
}

export interface CloudDeviceDto {
  userId: string;
  deviceId: string;
  name: string;
  platform: string;
  appVersion: string;
}

export type CloudSyncKind = 'rule' | 'reminder' | 'settings' | 'memory' | 'mail_event';
export type CloudSyncState = 'synced' | 'stale' | 'disconnected' | 'idle';

export interface CloudSyncKindDto {
  kind: CloudSyncKind | string;
  skipped: boolean;
  pushed: number;
  pulled: number;
}

export interface CloudSyncReportDto {
  state: CloudSyncState | string;
  kinds: CloudSyncKindDto[];
  lastSyncedMs: number | null;
  error: string | null;
}

// ---------------------------------------------------------------- mail rows and decisions

export type RuleResult = 'allow' | 'block' | 'protect';
export type DecisionVerdict = 'important' | 'reminder' | 'low' | 'none';

export interface TodoDto {
  id: string;
  text: string;
  from: string | null;
  due: string;
  priority: string;
  done: boolean;
}

export interface AttachmentMetadataDto {
  id: string;
  filename: string | null;
  mimeType: string;
  sizeBytes: number;
  partPath: string;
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
  rule: RuleResult | string;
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
  usedMemoryIds: string[];
  usedMemory: string[];
  aiProcessed: boolean;
  aiProcessedAt: UtcTime | null;
  aiTierUsed: string | null;
  aiModelUsed: string | null;
  aiDegradedFromTier: string | null;
  aiDegradeReason: string | null;
  // The automatic AI passes gave up on this mail; it is processed again only on request.
  aiFailed: boolean;
  // Why its last AI pass failed, while it still awaits AI processing.
  aiError: string | null;
}

export interface FocusHitDto {
  focusId: string;
  priority: string;
  hitKind: string;
  matchedTerm: string | null;
}

export interface DecisionItemDto {
  id: string;
  eventId: string;
  askText: string;
  deadline: UtcTime | null;
  deadlineSource: string | null;
  urgency: string;
  evidenceExcerpt: string;
  focusHits: FocusHitDto[];
  sourceRunId: string;
  status: string;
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

export interface AttachmentBytesDto {
  filename: string | null;
  mimeType: string;
  dataBase64: string;
}

// ---------------------------------------------------------------- mailboxes and outgoing mail

export type MailboxStatus = 'connected' | 'error' | 'paused';

export interface MailboxAccountDto {
  id: string;
  email: string;
  provider: string;
  displayName: string | null;
  imapHost: string | null;
  imapPort: number | null;
  authType: string;
  credentialRef: string | null;
  status: MailboxStatus | string;
  lastSeenUid: string | null;
  bodyCachePolicy: string;
  updatedAt: UtcTime;
  smtpHost: string | null;
  smtpPort: number | null;
  smtpSecurity: string;
  smtpHasDedicatedCredential: boolean;
}

export interface MailboxSyncDto {
  mailboxId: string;
  mailboxEmail: string;
  ok: boolean;
  fetched: number;
  imported: number;
  skipped: number;
  message: string;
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

export interface OutgoingAttachmentDto {
  id: string;
  filename: string;
  contentType: string;
  sizeBytes: number;
  dataBase64: string;
}

export type OutgoingStatus = 'draft' | 'sending' | 'sent' | 'failed';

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
  status: OutgoingStatus | string;
  lastError: string | null;
  retryCount: number;
  createdAt: UtcTime;
  updatedAt: UtcTime;
  sentAt: UtcTime | null;
  sentArchiveStatus: string;
  sentArchiveMailbox: string | null;
  sentArchiveError: string | null;
  sentArchivedAt: UtcTime | null;
}

// ---------------------------------------------------------------- thread lines, focus, assignments, asks

export type ThreadLineState = 'active' | 'archived' | 'no_thread_line' | 'extraction_failed';

export interface ThreadLineDto {
  id: string;
  title: string;
  statusSummary: string;
  waitingOn: string | null;
  lastProgress: string | null;
  nextStep: string | null;
  urgency: string;
  memberEventIds: string[];
  focusHits: FocusHitDto[];
  sourceRunId: string;
  state: ThreadLineState | string;
  createdAt: UtcTime;
  updatedAt: UtcTime;
  // Present only when they have a value.
  errorCode?: string;
  errorMessage?: string;
  retryCount?: number;
  retryable?: boolean;
  noThreadLineReason?: string;
  resolution?: string;
  sampleSubject?: string;
  sampleSender?: string;
}

export interface ThreadRefreshSummaryDto {
  archivedCount: number;
  clusterTotal: number;
  succeededCount: number;
  failedCount: number;
  noThreadLineCount: number;
  lastError: string | null;
}

export type WaitingOn = Tagged<'self_' | 'person' | 'external' | 'nothing', string>;

export interface FocusProjectDto {
  id: string;
  title: string;
  waitingOn: WaitingOn;
  desiredOutcome: string | null;
  dueAt: UtcTime | null;
  priority: string;
  status: string;
  keywords: string[];
  mailboxScope: string | null;
  createdAt: UtcTime;
  updatedAt: UtcTime;
  archivedAt: UtcTime | null;
}

export interface UserAssignmentDto {
  id: string;
  title: string;
  instruction: string;
  trigger: Tagged;
  watchScope: Tagged;
  successCondition: Tagged;
  onUnmetActions: Tagged[];
  priority: string;
  status: string;
  linkedFocusId: string | null;
  linkedMailboxId: string | null;
  createdAt: UtcTime;
  updatedAt: UtcTime;
  lastCheckAt: UtcTime | null;
  lastCheckRunId: string | null;
  completedAt: UtcTime | null;
  historyLen: number;
}

export interface AssignmentCandidateDraftDto {
  title: string;
  instruction: string;
  trigger: Tagged;
  watchScope: Tagged;
  successCondition: Tagged;
  onUnmetActions: Tagged[];
  priority: string;
  linkedFocusId: string | null;
  linkedMailboxId: string | null;
  rationale: string;
  sourceUtterance: string;
  parserConfidence: number | null;
}

export interface AssignmentCandidateDto {
  id: string;
  draft: AssignmentCandidateDraftDto;
  status: string;
  createdByRunId: string;
  createdAt: UtcTime;
  reviewedAt: UtcTime | null;
}

export interface ContextRef {
  kind: string;
  id: string;
  label: string | null;
}

export interface AskOption {
  key: string;
  label: string;
  side_effect: unknown;
}

export interface AgentAskDto {
  id: string;
  kind: string;
  urgency: string;
  question: string;
  contextRefs: ContextRef[];
  options: AskOption[];
  origin: Tagged;
  channelPlan: Tagged;
  status: string;
  createdAt: UtcTime;
  expiresAt: UtcTime | null;
  bubbleShownAt: UtcTime | null;
  answeredAt: UtcTime | null;
}

// ---------------------------------------------------------------- rules and memory candidates

export interface RulePredicateDto {
  sender: string | null;
  senderDomain: string | null;
  subjectContains: string[];
  mailboxId: string | null;
}

export interface RuleDto {
  id: string;
  kind: string;
  value: string;
  result: RuleResult | string;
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
  result: string;
  rules: RuleDto[];
}

export interface RuleCandidateDraftDto {
  predicate: RulePredicateDto;
  result: string;
  action: string;
  priority: number;
  rationale: string;
  sourceUtterance: string;
  parserConfidence: number | null;
}

export interface RuleCandidateDto {
  id: string;
  draft: RuleCandidateDraftDto;
  /** Capitalised: "Pending", "Approved", "Edited", "Rejected" or "Expired". */
  status: string;
  createdByRunId: string;
  createdAt: UtcTime;
  reviewedAt: UtcTime | null;
}

export interface MemoryCandidateDto {
  id: string;
  eventId: string;
  kind: string;
  title: string;
  summary: string;
  proposedAction: string;
  confidence: number | null;
  status: string;
  createdByRunId: string;
  /** RFC 3339 with "+00:00", formed by the native view. */
  createdAt: string;
  reviewedAt: string | null;
  sourceSubject: string | null;
  sourceSender: string | null;
}

// ---------------------------------------------------------------- AI status and harness runs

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

export interface AiRuntimeStatusDto {
  capable: AiTierStatusDto;
  fast: AiTierStatusDto;
  lastClassificationAt: UtcTime | null;
  recentRunsTotal: number;
  recentRunsFallback: number;
  aiDisabledPendingCount: number;
}

export interface AiDiagnosticProbeDto {
  ok: boolean;
  reason: string;
  tierUsed: string;
  provider: string;
  modelUsed: string;
}

export interface RecentHarnessRunDto {
  id: string;
  eventId: string;
  taskType: string;
  tierUsed: string;
  modelUsed: string;
  tokens: number;
  inputTokensUncached: number;
  inputTokensCacheRead: number;
  inputTokensCacheWrite: number;
  outputTokens: number;
  priceMicros: number;
  usageSource: string;
  durationMs: number | null;
  status: string;
  startedAt: UtcTime | null;
  degradedFromTier: string | null;
  degradeReason: string | null;
  errorCode: string | null;
  retryCount: number;
  focusHits: FocusHitDto[];
}

export interface AiTaskOverrideDto {
  taskType: string;
  tier: string;
  allowDegrade: boolean;
  allowEscalate: boolean;
}

// ---------------------------------------------------------------- settings, channels, audit, notifications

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
  privacyLevel: string;
  bodyCachePolicy: string;
  aiTaskOverrides: AiTaskOverrideDto[];
  capableAvailable: boolean;
  webhookKind: string;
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

export interface ChannelDto {
  id: string;
  icon: string;
  title: string;
  meta: string;
  status: string;
  kind: string;
  on: boolean;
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

export interface NotificationEventDto {
  id: string;
  reminderId: string;
  eventId: string;
  mailboxId: string;
  sender: string;
  channel: string;
  shownAt: string;
  respondedAt: string | null;
  userAction: string | null;
  aiRunId: string | null;
  aiScore: number | null;
  aiImportance: string | null;
  aiSummary: string | null;
}

// ---------------------------------------------------------------- chat

export interface ChatSessionDto {
  id: string;
  status: string;
  startedAt: UtcTime;
  lastActivityAt: UtcTime;
  archivedAt: UtcTime | null;
  title: string | null;
  turnCount: number;
}

export type ChatRole =
  'user' | 'assistant' | 'tool_call' | 'tool_result' | 'confirmation' | 'system';
export type ChatContentKind =
  'user_text' | 'assistant_text' | 'tool_call' | 'tool_result' | 'confirmation' | 'system';

export interface ChatTurnDto {
  id: string;
  sessionId: string;
  seq: number;
  role: ChatRole | string;
  content: { kind: ChatContentKind | string; value: Record<string, unknown> | null };
  originRunId: string | null;
  cost: { model: string; totalTokens: number } | null;
  createdAt: UtcTime;
}

export interface ChatMessageResponseDto {
  session: ChatSessionDto;
  turns: ChatTurnDto[];
}

// ---------------------------------------------------------------- event payloads

export interface SyncProgressDto {
  mailboxId: string;
  mailboxEmail: string;
  stage: string;
  label: string;
  detail: string | null;
  done: boolean;
  ok: boolean;
}

export interface AiProgressDto {
  eventId: string | null;
  subject: string | null;
  stage: string;
  processed: number;
  total: number;
  done: boolean;
  ok: boolean;
  error: string | null;
}

export interface BubbleActionDto {
  key: string;
  label: string;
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
  importance: 'important' | 'normal' | 'unknown' | null;
  importanceScore: number | null;
  aiRunId: string | null;
  autoDismissMs: number;
  actions: BubbleActionDto[];
}

// ---------------------------------------------------------------- dashboard

export interface DashboardTopItemDto {
  id: string;
  label: string;
  value: number;
}

export interface TrendPointDto {
  label: string;
  value: number;
}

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
}

export interface PrivacyPillarDto {
  scanned: number;
  aiUntouched: number;
  aiTouched: number;
  blocked: number;
  protected: number;
  interceptionRate: number | null;
}

export interface AiEfficiencyDto {
  important: number;
  generatedTodos: number;
  pendingCandidates: number;
  automationRate: number | null;
}

export interface AiSynthesisDto {
  activeThreadLines: number;
  pendingDecisionItems: number;
  threadSuccessRate7d: number | null;
  decisionResponseRate30d: number | null;
}

export interface MemoryLoopDto {
  activeMemory: number;
  retrieveHitRate: number | null;
  averageRetrievedMemory: number | null;
  candidatesApproved: number;
  candidatesRejected: number;
  candidatesExpired: number;
  topMemory: DashboardTopItemDto[];
}

export interface TierCostDto {
  uncachedIn: number;
  cacheRead: number;
  cacheWrite: number;
  output: number;
  costMicros: number;
}

export interface TierCostPairDto {
  capable: TierCostDto;
  fast: TierCostDto;
}

export interface AiCostDto {
  byTier: TierCostPairDto;
  cacheSavingsMicros: number;
  degradedRuns: number;
  escalatedRuns: number;
  averageCostPerMailMicros: number;
  estimatedRows: number;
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

export interface DashboardPeriodDto {
  label: string;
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

export interface DashboardOverviewDto {
  periodToday: DashboardPeriodDto;
  periodMonth: DashboardPeriodDto;
  periodTotal: DashboardPeriodDto;
  lastUpdatedAt: UtcTime;
}

// ---------------------------------------------------------------- the snapshot

export interface AccountDto {
  email: string;
  provider: string;
  status: string;
  lastSeen: UtcTime | null;
  displayName: string | null;
}

export interface AiUsagePeriodDto {
  periodLabel: string;
  byTier: TierCostPairDto;
  cacheSavingsMicros: number;
  degradedRuns: number;
  escalatedRuns: number;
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

export interface MemoryMetricsDto {
  retrieveHitRate: number | null;
  retrieveCalls: number;
  averageInputTokens: number | null;
  averageRetrievedMemory: number | null;
  candidatesExpired: number;
  candidatesApproved: number;
  candidatesRejected: number;
}

export interface StatsDto {
  scannedToday: number;
  allowed: number;
  protected: number;
  blocked: number;
  generatedTodos: number;
  spark: number[];
}

export interface ContactDto {
  name: string;
  initial: string;
  role: string;
  lastSeen: string;
}

export interface ProjectDto {
  name: string;
  initial: string;
  members: number;
  /** Display text of the last activity, not a flag. */
  active: string;
}

export interface CommitmentDto {
  id: string;
  text: string;
  due: string;
}

export interface RiskItemDto {
  id: string;
  text: string;
  source: string;
}

export interface MemoryHintDto {
  id: string;
  kind: string;
  title: string;
  summary: string;
  updatedAt: string;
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

export interface NotifyHistoryItemDto {
  id: string;
  time: string;
  channel: string;
  subject: string;
  /** "待投递", "已送达", "投递失败" or "已忽略". */
  status: string;
  detail: string | null;
  retryCount: number;
  canRetry: boolean;
}

export interface TopSenderDto {
  sender: string;
  count: number;
  lastSeen: UtcTime;
}

export interface FirstScanSummaryDto {
  accountId: string | null;
  scannedCount: number;
  topSenders: TopSenderDto[];
  deadlineHintCount: number;
  billOrOtpCount: number;
  maybeMissed: string[];
  generatedAt: UtcTime;
}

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
  /** The audit action of this run's failed settings load; null when they loaded or were absent. */
  settingsLoadIssue: string | null;
  /** While the stored settings cannot be read (a locked keyring): the notice to show. */
  settingsUnreadable: string | null;
}

// ---------------------------------------------------------------- input records

export interface MailboxDraftDto {
  provider: string;
  email: string;
  displayName: string | null;
  imapHost: string | null;
  imapPort: number | null;
  authType: string;
  credentialRef: string | null;
  bodyCachePolicy?: string;
  smtpHost?: string | null;
  smtpPort?: number | null;
  smtpSecurity?: string;
  smtpCredential?: string | null;
}

export interface MailboxUpdateDto extends MailboxDraftDto {
  id: string;
}

export interface MemoryDraftDto {
  kind: string;
  title: string;
  detail: string | null;
  due: string | null;
}

export interface OutgoingDraftInputDto {
  id: string | null;
  mailboxId: string;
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
}

export interface GenerateReplyRequestDto {
  eventId: string;
  instructions: string | null;
  language?: string | null;
}

export interface ChatMessageRequestDto {
  sessionId: string | null;
  text: string;
}

export interface ChatConfirmationRequestDto {
  sessionId: string;
  turnId: string;
  accept: boolean;
}

export interface ChatSuggestedActionRequestDto {
  sessionId: string;
  tool: string;
  args?: unknown;
  label?: string | null;
}

export interface RuleDraftDto {
  kind: string;
  value: string;
  result: string;
  note: string | null;
}

export interface UserAssignmentInputDto {
  id: string | null;
  title: string;
  instruction: string;
  trigger: Tagged;
  watchScope: Tagged;
  successCondition: Tagged;
  onUnmetActions: Tagged[];
  priority: string;
  linkedFocusId: string | null;
  linkedMailboxId: string | null;
}

export interface FocusProjectInputDto {
  id: string | null;
  title: string;
  waitingOn: WaitingOn;
  desiredOutcome: string | null;
  dueAt: UtcTime | null;
  priority: string;
  status: string;
  keywords: string[];
  mailboxScope: string | null;
}

export interface DecisionItemHistoryQuery {
  statuses: string[];
  search: string;
  offset: number;
  limit: number;
}

export interface SettingsUpdateDto {
  email?: string;
  imapHost?: string;
  imapPort?: number;
  pollSeconds?: number;
  aiProvider?: string;
  aiBaseUrl?: string;
  aiModel?: string;
  aiCapableProvider?: string;
  aiCapableBaseUrl?: string;
  aiCapableModel?: string;
  aiCapableApiKey?: string | null;
  aiFastProvider?: string;
  aiFastBaseUrl?: string;
  aiFastModel?: string;
  aiFastApiKey?: string | null;
  aiVisionProvider?: string;
  aiVisionBaseUrl?: string;
  aiVisionModel?: string;
  aiApiKey?: string | null;
  aiVisionApiKey?: string | null;
  aiEnabled?: boolean;
  imageRecognitionEnabled?: boolean;
  cloudOn?: boolean;
  scanWindowDays?: number;
  privacyLevel?: string;
  bodyCachePolicy?: string;
  aiTaskOverrides?: AiTaskOverrideDto[];
  webhookKind?: string;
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

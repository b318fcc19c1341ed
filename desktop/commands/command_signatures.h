// The signature of every command the pages may call: its name, the arguments it reads (in the
// order it reads them, so the first bad one is the one reported) and the type it answers with.
// The command groups register each command through its signature (command_support.h), the
// command table test checks that this list and the table hold the same names, and the front
// end's command list and record types are generated from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/shell/core/wire_contract.h"

// The records are only named here: a file that registers a command includes what its body
// reads and answers, and the writer of the front end's types includes them all.
namespace tandrel {
// With no base given, the underlying type is int, and the definition has to agree. It stands
// beside Text in the `answeredVia` argument of cmd_answer_agent_ask.
enum class AnsweredVia;
// The definition must repeat uint8_t, or the two declarations conflict. The body of
// cmd_cloud_sync_now still takes its kinds as plain strings, not as values of this enum.
enum class SyncKind : uint8_t;
// Listing answers many; answering or dismissing an ask answers that one record type again, not
// void.
struct AgentAskDto;
// The probe takes an optional `form` of the type that saves settings, so values can come with the
// call.
struct AiDiagnosticProbeDto;
// Read straight from AiService by a synchronous command without arguments.
struct AiRuntimeStatusDto;
// The full read. SnapshotUpdate and SnapshotRows are the answers of the two reads that build on
// it.
struct AppSnapshot;
// Creating, parsing, listing and rejecting answer this type; approving answers a UserAssignmentDto
// instead.
struct AssignmentCandidateDto;
// Fetching brings the bytes to the page. cmd_save_attachment names the part by the same `eventId`
// and `partPath` but answers only an optional text.
struct AttachmentBytesDto;
// The list command takes no filter or page argument, so narrowing the timeline is left to the
// caller.
struct AuditEntryDto;
// Only the list answers this record; cmd_toggle_channel answers a bare bool.
struct ChannelEntry;
// Handed to ChatService with the turn sink, from an asynchronous body.
struct ChatConfirmationRequestDto;
// The whole message travels as one `request` argument, so a new field here leaves the signature as
// it is.
struct ChatMessageRequestDto;
// Shared by all three exchanges, so a changed field affects each of them. The turns sent as events
// come in addition to this answer.
struct ChatMessageResponseDto;
// Optional when reading or archiving the active session, so the page must accept null from both;
// the session list holds it plain.
struct ChatSessionDto;
// Same path as the other two exchange requests, but with a failure text of its own.
struct ChatSuggestedActionRequestDto;
// Reaches the page by two routes: as an element of cmd_list_chat_turns and through the sink while
// an exchange runs. A change has to suit both.
struct ChatTurnDto;
// Starts the device code sign-in. The wait that follows reads `deviceCode`, `intervalSecs` and
// `deadlineSecs` as separate arguments, in that order, not as this record.
struct CloudDeviceCodeDto;
// The registration takes name, platform and app version, all three Text, so swapping them in the
// body would still compile.
struct CloudDeviceDto;
// Read through with_cloud, so a shell without cloud state answers an error text before cloud_me is
// called.
struct CloudMeDto;
// Starts the browser sign-in; the matching wait is a second command that takes a `sessionId` and a
// deadline.
struct CloudPkceStartDto;
// Worked out from the configuration alone, which may be empty, so a run without cloud addresses
// still gets as far as cloud_status.
struct CloudStatusDto;
// Answer of both the synchronous status and the asynchronous run. with_service_and_cloud names it
// as its return type, so a command with another answer cannot use that helper.
struct CloudSyncReportDto;
// Takes no `range`, unlike the trend, the breakdown and the CSV export.
struct DashboardOverviewDto;
// One entry of a breakdown, chosen by `metricId`, `range` and `dimension`. With both a bad
// `metricId` and a bad `range`, the error names `metricId`.
struct DashboardTopItemDto;
// Resolving and dismissing answer the item too. Not to be confused with DecisionRowDto, which
// cmd_list_decisions and cmd_get_decision answer.
struct DecisionItemDto;
// The history answers one page record, where cmd_list_decision_items answers a plain list.
struct DecisionItemHistoryPageDto;
// All search terms travel inside the one `query` argument, so a new term belongs here and not in
// the signature.
struct DecisionItemHistoryQuery;
// cmd_get_decision wraps it in Maybe, so its caller must handle null; the list holds it plain.
struct DecisionRowDto;
// A single record, read without arguments, so it cannot be asked for one account.
struct FirstScanSummaryDto;
// Saving and archiving both answer the project, so neither call leaves the page with an empty
// answer.
struct FocusProjectDto;
// Used for saving only; archiving needs no more than the id.
struct FocusProjectInputDto;
// The request for a generated reply, which is answered as an OutgoingMessageDto like any saved
// draft.
struct GenerateReplyRequestDto;
// Adding, updating and toggling answer the account; deleting it or clearing its cache answers a
// Count.
struct MailboxAccountDto;
// Input for adding an account; changes to an existing one use MailboxUpdateDto.
struct MailboxDraftDto;
// One per synced account: a single record for the two commands that take an id, a list for
// cmd_sync_all_mailboxes.
struct MailboxSyncDto;
// The update command has no separate id argument, so this record is the only place that can say
// which account is meant.
struct MailboxUpdateDto;
// Also answered by cmd_report_thread_line_feedback. Approving and rejecting name the candidate by
// `candidateId`, not `id`, and answer void.
struct MemoryCandidateDto;
// Input of cmd_add_memory_note, which answers a Text and not a record.
struct MemoryDraftDto;
// Read by the `eventId` of a mail through AskService, although the other channel commands use
// NotifyService.
struct NotificationEventDto;
// The content of an edit. The timestamp it began from travels beside it as `baseUpdatedAt`,
// outside this record.
struct OutgoingDraftInputDto;
// Common to generated, saved and sent mail. Only cmd_get_outgoing_message makes it optional, and
// deleting answers void.
struct OutgoingMessageDto;
// Two lists share it: the recent runs, cut at a limit, and the runs of one event, which take no
// limit.
struct RecentHarnessRunDto;
// Answers a refetch for one mailbox id; cmd_reveal_event_body, for one event, answers just a bool.
struct RefetchSummaryDto;
// The `edited` argument of an approval is optional, so the body must also deal with a candidate
// approved without edits.
struct RuleCandidateDraftDto;
// Comes from parsing an utterance and from rejecting; an approval answers the resulting RuleDto.
struct RuleCandidateDto;
// Taken singly by cmd_add_rule and as a list by cmd_import_rules, which answers a Count instead of
// the rules.
struct RuleDraftDto;
// Answered both when a rule is added directly and when a candidate is approved; toggling answers a
// bool.
struct RuleDto;
// Answered only as a list, by a command that takes no arguments.
struct RuleGroupDto;
// Reading and saving answer the same type, so the page can keep the view a save returned and pass
// `settingsHeld` on its next re-read.
struct SettingsDto;
// Serves two commands: the save, where it is required, and the diagnostic probe, where it is
// optional.
struct SettingsUpdateDto;
// Rows of the answer named by `tag`, starting at `from`; both are required, unlike the arguments
// of the re-read.
struct SnapshotRows;
// Both arguments of its command may be absent: `since` is passed on as empty, `settingsHeld`
// becomes false.
struct SnapshotUpdate;
// Listed without arguments; refreshing and retrying answer a summary instead of the lines.
struct ThreadLineDto;
// Shared by the refresh, which takes no arguments, and the retry of one line by id.
struct ThreadRefreshSummaryDto;
// One point of a trend. Its command reads `metricId` before `range`, and both are Text, so the
// body must keep that order.
struct TrendPointDto;
// The answer of a direct save, of a review and of an approved candidate alike.
struct UserAssignmentDto;
// Feeds two paths: cmd_save_user_assignment takes it alone, cmd_create_assignment_candidate takes
// it together with the `sourceUtterance`.
struct UserAssignmentInputDto;
}  // namespace tandrel

namespace tandrel::desktop::sig {

using Id = Arg<"id", std::string>;
using EventId = Arg<"eventId", std::string>;
using Text = std::string;
using Count = uint64_t;
// Only another name for the vector, so a body may spell the type either way: sync_now takes
// std::vector<Text> for a List<Text> argument.
template <class T>
using List = std::vector<T>;
// As an answer it allows null, as when the save dialog is cancelled. As an argument it may be
// absent, and the body picks the default: no `limit` means 20 recent runs.
template <class T>
using Maybe = std::optional<T>;

// The snapshot, settings, the AI runtime and the shell's own.
using Snapshot = CommandSignature<"cmd_snapshot", AppSnapshot>;
// The page's re-read: the snapshot less the mail rows of the answer it holds (`since`, its tag),
// and less the settings view when the page holds the one a save just returned (`settingsHeld`).
using SnapshotReread =
    CommandSignature<"cmd_snapshot_update", ::tandrel::SnapshotUpdate, Arg<"since", Maybe<Text>>,
                     Arg<"settingsHeld", Maybe<bool>>>;
// The rows a first read left for pieces: those of the answer `tag` from `from` on.
using SnapshotRowsRead = CommandSignature<"cmd_snapshot_rows", ::tandrel::SnapshotRows,
                                          Arg<"tag", Text>, Arg<"from", Count>>;
using Settings = CommandSignature<"cmd_settings", SettingsDto>;
using UpdateSettings =
    CommandSignature<"cmd_update_settings", SettingsDto, Arg<"input", SettingsUpdateDto>>;
using AiRuntimeStatus = CommandSignature<"cmd_ai_runtime_status", AiRuntimeStatusDto>;
using ListRecentHarnessRuns =
    CommandSignature<"cmd_list_recent_harness_runs", List<RecentHarnessRunDto>,
                     Arg<"limit", Maybe<Count>>>;
using OpenDevtools = CommandSignature<"cmd_open_devtools", void>;
using OpenExternalUrl = CommandSignature<"cmd_open_external_url", void, Arg<"url", Text>>;
// A file the page made (an export), written where the user picks in the save dialog: the saved
// path, or null when the dialog was cancelled.
using SaveTextFile = CommandSignature<"cmd_save_text_file", Maybe<Text>,
                                      Arg<"suggestedFilename", Text>, Arg<"content", Text>>;

// AI processing by hand.
using ProcessEventWithAi = CommandSignature<"cmd_process_event_with_ai", bool, Id>;
using ProcessUnprocessedWithAi = CommandSignature<"cmd_process_unprocessed_with_ai", Count>;
using AiDiagnosticProbe = CommandSignature<"cmd_ai_diagnostic_probe", AiDiagnosticProbeDto,
                                           Arg<"form", Maybe<SettingsUpdateDto>>>;
using EventHarnessRuns =
    CommandSignature<"cmd_event_harness_runs", List<RecentHarnessRunDto>, EventId>;

// The read-only views.
using GetDashboardOverview = CommandSignature<"cmd_get_dashboard_overview", DashboardOverviewDto>;
using GetDashboardTrend = CommandSignature<"cmd_get_dashboard_trend", List<TrendPointDto>,
                                           Arg<"metricId", Text>, Arg<"range", Text>>;
using GetDashboardBreakdown =
    CommandSignature<"cmd_get_dashboard_breakdown", List<DashboardTopItemDto>,
                     Arg<"metricId", Text>, Arg<"range", Text>, Arg<"dimension", Text>>;
using ExportDashboardCsv = CommandSignature<"cmd_export_dashboard_csv", Text, Arg<"range", Text>>;
using ListAudit = CommandSignature<"cmd_list_audit", List<AuditEntryDto>>;
using ListDecisions =
    CommandSignature<"cmd_list_decisions", List<DecisionRowDto>, Arg<"filter", Maybe<Text>>>;
using GetDecision = CommandSignature<"cmd_get_decision", Maybe<DecisionRowDto>, Id>;

// Mailboxes and their syncs.
using AddMailboxAccount =
    CommandSignature<"cmd_add_mailbox_account", MailboxAccountDto, Arg<"draft", MailboxDraftDto>>;
using UpdateMailboxAccount = CommandSignature<"cmd_update_mailbox_account", MailboxAccountDto,
                                              Arg<"input", MailboxUpdateDto>>;
using ToggleMailboxAccount = CommandSignature<"cmd_toggle_mailbox_account", MailboxAccountDto, Id>;
using DeleteMailboxAccount = CommandSignature<"cmd_delete_mailbox_account", Count, Id>;
using ClearMailboxCache = CommandSignature<"cmd_clear_mailbox_cache", Count, Id>;
using FirstScanSummary = CommandSignature<"cmd_first_scan_summary", FirstScanSummaryDto>;
using RunManualScan = CommandSignature<"cmd_run_manual_scan", Text>;
using SyncMailboxAccount = CommandSignature<"cmd_sync_mailbox_account", MailboxSyncDto, Id>;
using SyncMailboxSince =
    CommandSignature<"cmd_sync_mailbox_since", MailboxSyncDto, Id, Arg<"since", Text>>;
using SyncAllMailboxes = CommandSignature<"cmd_sync_all_mailboxes", List<MailboxSyncDto>>;

// Mail bodies and attachments fetched back.
using RevealEventBody = CommandSignature<"cmd_reveal_event_body", bool, EventId>;
using RefetchMailboxBodies = CommandSignature<"cmd_refetch_mailbox_bodies", RefetchSummaryDto, Id>;
using FetchAttachment =
    CommandSignature<"cmd_fetch_attachment", AttachmentBytesDto, EventId, Arg<"partPath", Text>>;
using SaveAttachment = CommandSignature<"cmd_save_attachment", Maybe<Text>, EventId,
                                        Arg<"partPath", Text>, Arg<"suggestedFilename", Text>>;

// Rules and memory.
using AddRule = CommandSignature<"cmd_add_rule", RuleDto, Arg<"draft", RuleDraftDto>>;
using ImportRules = CommandSignature<"cmd_import_rules", Count, Arg<"drafts", List<RuleDraftDto>>>;
using ToggleRule = CommandSignature<"cmd_toggle_rule", bool, Id>;
using ListRuleGroups = CommandSignature<"cmd_list_rule_groups", List<RuleGroupDto>>;
using ParseRuleUtterance =
    CommandSignature<"cmd_parse_rule_utterance", RuleCandidateDto, Arg<"utterance", Text>>;
using ApproveRuleCandidate = CommandSignature<"cmd_approve_rule_candidate", RuleDto, Id,
                                              Arg<"edited", Maybe<RuleCandidateDraftDto>>>;
using RejectRuleCandidate = CommandSignature<"cmd_reject_rule_candidate", RuleCandidateDto, Id>;
using AddMemoryNote = CommandSignature<"cmd_add_memory_note", Text, Arg<"draft", MemoryDraftDto>>;
using ToggleTodo = CommandSignature<"cmd_toggle_todo", bool, Id>;
using ArchiveMemoryItem = CommandSignature<"cmd_archive_memory_item", void, Id>;
using ListPendingMemoryCandidates =
    CommandSignature<"cmd_list_pending_memory_candidates", List<MemoryCandidateDto>>;
using ApproveMemoryCandidate =
    CommandSignature<"cmd_approve_memory_candidate", void, Arg<"candidateId", Text>>;
using RejectMemoryCandidate =
    CommandSignature<"cmd_reject_memory_candidate", void, Arg<"candidateId", Text>>;

// Decision items, thread lines and outgoing mail.
using ListDecisionItems = CommandSignature<"cmd_list_decision_items", List<DecisionItemDto>>;
using ListDecisionItemsHistory =
    CommandSignature<"cmd_list_decision_items_history", DecisionItemHistoryPageDto,
                     Arg<"query", DecisionItemHistoryQuery>>;
using ResolveDecisionItem = CommandSignature<"cmd_resolve_decision_item", DecisionItemDto, Id>;
using DismissDecisionItem = CommandSignature<"cmd_dismiss_decision_item", DecisionItemDto, Id>;
using ListThreadLines = CommandSignature<"cmd_list_thread_lines", List<ThreadLineDto>>;
using RefreshThreadLines = CommandSignature<"cmd_refresh_thread_lines", ThreadRefreshSummaryDto>;
using RetryThreadLine = CommandSignature<"cmd_retry_thread_line", ThreadRefreshSummaryDto, Id>;
using ReportThreadLineFeedback =
    CommandSignature<"cmd_report_thread_line_feedback", MemoryCandidateDto, Id,
                     Arg<"reason", Maybe<Text>>>;
using GenerateReplyDraft = CommandSignature<"cmd_generate_reply_draft", OutgoingMessageDto,
                                            Arg<"request", GenerateReplyRequestDto>>;
// baseUpdatedAt: the updatedAt of the stored draft the edit began from (none for a new mail).
using SaveOutgoingDraft =
    CommandSignature<"cmd_save_outgoing_draft", OutgoingMessageDto,
                     Arg<"input", OutgoingDraftInputDto>, Arg<"baseUpdatedAt", Maybe<Text>>>;
using GetOutgoingMessage =
    CommandSignature<"cmd_get_outgoing_message", Maybe<OutgoingMessageDto>, Id>;
using ListOutgoingMessages = CommandSignature<"cmd_list_outgoing_messages",
                                              List<OutgoingMessageDto>, Arg<"filter", Maybe<Text>>>;
using DeleteOutgoingMessage = CommandSignature<"cmd_delete_outgoing_message", void, Id>;
using SendOutgoingMessage = CommandSignature<"cmd_send_outgoing_message", OutgoingMessageDto, Id>;

// Agent asks, assignments and focus projects.
using ListAgentAsks = CommandSignature<"cmd_list_agent_asks", List<AgentAskDto>>;
using AnswerAgentAsk =
    CommandSignature<"cmd_answer_agent_ask", AgentAskDto, Id, Arg<"optionKey", Text>,
                     Arg<"note", Maybe<Text>>, Arg<"answeredVia", Text, AnsweredVia>>;
using DismissAgentAsk = CommandSignature<"cmd_dismiss_agent_ask", AgentAskDto, Id>;
using ListAssignmentCandidates =
    CommandSignature<"cmd_list_assignment_candidates", List<AssignmentCandidateDto>>;
using CreateAssignmentCandidate =
    CommandSignature<"cmd_create_assignment_candidate", AssignmentCandidateDto,
                     Arg<"input", UserAssignmentInputDto>, Arg<"sourceUtterance", Text>>;
using ParseAssignmentCandidate = CommandSignature<"cmd_parse_assignment_candidate",
                                                  AssignmentCandidateDto, Arg<"utterance", Text>>;
using ApproveAssignmentCandidate =
    CommandSignature<"cmd_approve_assignment_candidate", UserAssignmentDto, Id>;
using RejectAssignmentCandidate =
    CommandSignature<"cmd_reject_assignment_candidate", AssignmentCandidateDto, Id>;
using SaveUserAssignment = CommandSignature<"cmd_save_user_assignment", UserAssignmentDto,
                                            Arg<"input", UserAssignmentInputDto>>;
using ListUserAssignments = CommandSignature<"cmd_list_user_assignments", List<UserAssignmentDto>>;
using ReviewUserAssignment = CommandSignature<"cmd_review_user_assignment", UserAssignmentDto, Id>;
using SaveFocusProject =
    CommandSignature<"cmd_save_focus_project", FocusProjectDto, Arg<"input", FocusProjectInputDto>>;
using ListFocusProjects = CommandSignature<"cmd_list_focus_projects", List<FocusProjectDto>>;
using ArchiveFocusProject = CommandSignature<"cmd_archive_focus_project", FocusProjectDto, Id>;

// Notification channels.
using ListChannels = CommandSignature<"cmd_list_channels", List<ChannelEntry>>;
using ToggleChannel = CommandSignature<"cmd_toggle_channel", bool, Id>;
using SendTestDelivery = CommandSignature<"cmd_send_test_delivery", Text>;
using RetryNotification = CommandSignature<"cmd_retry_notification", Text, Id>;
using ListNotificationEvents =
    CommandSignature<"cmd_list_notification_events", List<NotificationEventDto>, EventId>;
using SetCloudOn = CommandSignature<"cmd_set_cloud_on", bool, Arg<"value", bool>>;

// Chat.
using ActiveChatSession = CommandSignature<"cmd_active_chat_session", Maybe<ChatSessionDto>>;
using ListChatSessions = CommandSignature<"cmd_list_chat_sessions", List<ChatSessionDto>>;
using ArchiveActiveChatSession =
    CommandSignature<"cmd_archive_active_chat_session", Maybe<ChatSessionDto>>;
using ListChatTurns =
    CommandSignature<"cmd_list_chat_turns", List<ChatTurnDto>, Arg<"sessionId", Text>>;
using SendChatMessage = CommandSignature<"cmd_send_chat_message", ChatMessageResponseDto,
                                         Arg<"request", ChatMessageRequestDto>>;
using RespondChatConfirmation =
    CommandSignature<"cmd_respond_chat_confirmation", ChatMessageResponseDto,
                     Arg<"request", ChatConfirmationRequestDto>>;
using RunChatSuggestedAction =
    CommandSignature<"cmd_run_chat_suggested_action", ChatMessageResponseDto,
                     Arg<"request", ChatSuggestedActionRequestDto>>;

// The cloud account and sync.
using CloudStatus = CommandSignature<"cmd_cloud_status", CloudStatusDto>;
using CloudRegisterDevice =
    CommandSignature<"cmd_cloud_register_device", CloudDeviceDto, Arg<"name", Text>,
                     Arg<"platform", Text>, Arg<"appVersion", Text>>;
using CloudSyncStatus = CommandSignature<"cmd_cloud_sync_status", CloudSyncReportDto>;
using CloudSyncNow = CommandSignature<"cmd_cloud_sync_now", CloudSyncReportDto,
                                      Arg<"enabledKinds", List<Text>, List<SyncKind>>>;
using CloudStartPkce = CommandSignature<"cmd_cloud_start_pkce", CloudPkceStartDto>;
using CloudWaitPkce = CommandSignature<"cmd_cloud_wait_pkce", void, Arg<"sessionId", Text>,
                                       Arg<"deadlineSecs", Count>>;
using CloudStartDeviceCode = CommandSignature<"cmd_cloud_start_device_code", CloudDeviceCodeDto>;
using CloudWaitAuthorized =
    CommandSignature<"cmd_cloud_wait_authorized", void, Arg<"deviceCode", Text>,
                     Arg<"intervalSecs", Count>, Arg<"deadlineSecs", Count>>;
using CloudRefresh = CommandSignature<"cmd_cloud_refresh", void>;
using CloudMe = CommandSignature<"cmd_cloud_me", CloudMeDto>;

// The bubble window.
using BubbleAction =
    CommandSignature<"cmd_bubble_action", void, Arg<"bubbleId", Text>, Arg<"action", Text>>;
using BubbleFocusEvent =
    CommandSignature<"cmd_bubble_focus_event", void, Arg<"bubbleId", Text>, EventId>;
using BubbleOpenAsk =
    CommandSignature<"cmd_bubble_open_ask", void, Arg<"bubbleId", Text>, Arg<"askId", Text>>;
// `shownBubbleIds`: the bubbles the page put on its stack (or refreshed) since its last report;
// none from a page that does not say.
using SetBubbleWindowState =
    CommandSignature<"cmd_set_bubble_window_state", void, Arg<"visible", bool>,
                     Arg<"height", double>, Arg<"stackCount", uint32_t>,
                     Arg<"shownBubbleIds", Maybe<List<Text>>>>;

// Every command, in the order of the groups above.
using All = TypeList<
    Snapshot, SnapshotReread, SnapshotRowsRead, Settings, UpdateSettings, AiRuntimeStatus,
    ListRecentHarnessRuns, OpenDevtools, OpenExternalUrl, SaveTextFile, ProcessEventWithAi,
    ProcessUnprocessedWithAi, AiDiagnosticProbe, EventHarnessRuns, GetDashboardOverview,
    GetDashboardTrend, GetDashboardBreakdown, ExportDashboardCsv, ListAudit, ListDecisions,
    GetDecision, AddMailboxAccount, UpdateMailboxAccount, ToggleMailboxAccount,
    DeleteMailboxAccount, ClearMailboxCache, FirstScanSummary, RunManualScan, SyncMailboxAccount,
    SyncMailboxSince, SyncAllMailboxes, RevealEventBody, RefetchMailboxBodies, FetchAttachment,
    SaveAttachment, AddRule, ImportRules, ToggleRule, ListRuleGroups, ParseRuleUtterance,
    ApproveRuleCandidate, RejectRuleCandidate, AddMemoryNote, ToggleTodo, ArchiveMemoryItem,
    ListPendingMemoryCandidates, ApproveMemoryCandidate, RejectMemoryCandidate, ListDecisionItems,
    ListDecisionItemsHistory, ResolveDecisionItem, DismissDecisionItem, ListThreadLines,
    RefreshThreadLines, RetryThreadLine, ReportThreadLineFeedback, GenerateReplyDraft,
    SaveOutgoingDraft, GetOutgoingMessage, ListOutgoingMessages, DeleteOutgoingMessage,
    SendOutgoingMessage, ListAgentAsks, AnswerAgentAsk, DismissAgentAsk, ListAssignmentCandidates,
    CreateAssignmentCandidate, ParseAssignmentCandidate, ApproveAssignmentCandidate,
    RejectAssignmentCandidate, SaveUserAssignment, ListUserAssignments, ReviewUserAssignment,
    SaveFocusProject, ListFocusProjects, ArchiveFocusProject, ListChannels, ToggleChannel,
    SendTestDelivery, RetryNotification, ListNotificationEvents, SetCloudOn, ActiveChatSession,
    ListChatSessions, ArchiveActiveChatSession, ListChatTurns, SendChatMessage,
    RespondChatConfirmation, RunChatSuggestedAction, CloudStatus, CloudRegisterDevice,
    CloudSyncStatus, CloudSyncNow, CloudStartPkce, CloudWaitPkce, CloudStartDeviceCode,
    CloudWaitAuthorized, CloudRefresh, CloudMe, BubbleAction, BubbleFocusEvent, BubbleOpenAsk,
    SetBubbleWindowState>;

}  // namespace tandrel::desktop::sig

// The narrowing helpers the service's operations share once they have read a whole record list:
// filters that keep records in input order, first-match finders, pending-candidate cursors, the
// latest-mail picker, and the cleaners of short text lists (user input, model output, mail
// headers) that run before the texts are stored or sent. None touches the store, a lock or the
// clock; none fails unless it says so. Trimmed means Unicode White_Space removed at both ends,
// blank means empty after trimming, and texts compare byte for byte unless a comment says
// otherwise.
//
// Helpers of the same family that live with their one feature: keep_active_focus_corrections,
// find_thread_line_for_run and memory_item_keys (app/threads/thread_lines.h),
// find_draft_for_event (app/mail/reply_drafting.h), events_in_watch_scope
// (app/agent/watch_scope.h), count_recent_ignored_notifications
// (app/agent/agent_asks.h), filter_decision_item_history (app/views/core_views.h),
// latest_thread_synthesis_run (app/util/text_utils.h), collect_unique_addresses
// (core/text/text_helpers.h), trim_string_list
// (app/views/text_rules.h), normalize_keywords and focus_hit_keys
// (core/records/focus_project.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/error.h"
#include "core/json/value.h"
#include "core/records/agent_ask.h"
#include "core/records/chat.h"
#include "core/records/mail_event.h"
#include "core/records/memory.h"
#include "core/records/thread_line.h"
#include "core/time/utc_time.h"

namespace tandrel {

struct MailRule;
struct RuleCandidate;

// --- filters: records kept in input order ---

// Mail received at or after `since` that is important or has a non-blank AI summary.
std::vector<MailEvent> keep_events_since(std::vector<MailEvent> events, UtcTime since);
// Mail whose id is in the set; an empty set keeps nothing.
std::vector<MailEvent> keep_events_in_set(std::vector<MailEvent> events,
                                          const std::unordered_set<std::string>& ids);
// Mail of the mailbox with no text body, no preview and no image.
std::vector<MailEvent> keep_events_missing_body(std::vector<MailEvent> events,
                                                std::string_view mailbox_id);
// Thread lines in any state but archived.
std::vector<ThreadLine> drop_archived_thread_lines(std::vector<ThreadLine> lines);
// Memory items with status active.
std::vector<MemoryItem> keep_active_memory_items(std::vector<MemoryItem> items);
// Rich cards of kind email_summary.
std::vector<ChatAttachment> keep_email_summary_cards(std::vector<ChatAttachment> attachments);

// --- finders: the first match in list order, or none ---

std::optional<MailEvent> find_mail_event(std::vector<MailEvent> events, std::string_view id);
std::optional<ChatSession> find_chat_session(std::vector<ChatSession> sessions,
                                             std::string_view id);
// The pending candidate created by that run.
std::optional<MemoryCandidate> find_pending_memory_candidate_by_run(
    std::vector<MemoryCandidate> candidates, std::string_view run_id);
// The outcome of the first tool-result turn of that run.
std::optional<ToolOutcome> find_tool_result_outcome(std::vector<ChatTurn> turns,
                                                    std::string_view run_id);
// The first pending or shown ask that refers to (kind, id) and offers a body-access grant (once
// or always); a matching ask without such an option is passed over.
std::optional<AgentAsk> find_open_ask_for_context(std::vector<AgentAsk> asks, ContextKind kind,
                                                  std::string_view id);

// --- pending cursors: each call moves `cursor` past the candidates that are not pending and
// hands out (moved from the list) the next pending one, or none at the end ---

std::optional<MemoryCandidate> next_pending_memory_candidate(
    std::vector<MemoryCandidate>& candidates, size_t& cursor);
std::optional<RuleCandidate> next_pending_rule_candidate(std::vector<RuleCandidate>& candidates,
                                                         size_t& cursor);

// The mail received last; of equal times the one later in the list. None for no mail.
std::optional<MailEvent> latest_mail_event(std::vector<MailEvent> events);

// --- text lists ---

// The string elements of a JSON array value, trimmed, blanks dropped; other elements skipped.
// No value, or a value that is not an array, gives an empty list.
std::vector<std::string> collect_json_strings(const JsonValue* value);
// The elements of an array argument, trimmed. The first element that is not a string, or is
// blank, fails with AppError::Validation "{name} 必须是字符串数组".
AppResult<std::vector<std::string>> collect_string_array_arg(const std::vector<JsonValue>& elements,
                                                             std::string_view name);
// The present texts that are not blank, untrimmed, in order.
std::vector<std::string> collect_non_blank_texts(
    const std::vector<std::optional<std::string>>& texts);
// The entries that are not blank, untrimmed, in the set's iteration order.
std::vector<std::string> collect_non_blank_set_entries(std::unordered_set<std::string> entries);
// Message ids without their angle brackets: each trimmed, then every leading "<" and every
// trailing ">" removed; ids left empty are dropped.
std::vector<std::string> clean_message_ids(const std::vector<std::string>& ids);
// The non-empty address entries of every header text (split_address_list), text after text.
std::vector<std::string> flatten_address_lists(std::vector<std::string> header_texts);
// Appends to `out` the run of ASCII letters and digits that starts `input`, lower-cased.
void lowercase_leading_alphanumerics(std::string& out, std::string_view input);

}  // namespace tandrel

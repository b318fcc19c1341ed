// The narrowing helpers the service's operations share once they have read a whole record list:
// filters that keep records in input order, first-match finders, pending-candidate cursors and
// the latest-mail picker. None touches the store, a lock or the clock; none fails. Blank means
// empty after trimming Unicode White_Space, and texts compare byte for byte.
//
// Helpers of the same family that live with their one feature: keep_active_focus_corrections,
// find_thread_line_for_run, memory_item_keys and latest_thread_synthesis_run
// (app/threads/thread_lines.h), find_draft_for_event (app/mail/reply_drafting.h),
// events_in_watch_scope (app/assignments/watch_scope.h), count_recent_ignored_notifications
// (app/asks/agent_asks.h), filter_decision_item_history (app/wire/core_views.h),
// normalize_keywords and focus_hit_keys (core/records/focus_project.h); the cleaners of short
// text and address lists are in core/text (text_helpers.h, address.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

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

}  // namespace tandrel

/*
 * Narrows record lists that callers have already read. Three templates do the work: keep_if
 * filters, find_first picks one record, and next_pending walks a list across several calls; most
 * public functions just supply the test. Lists come in by value, so a caller that moves its list
 * in avoids copying the records, and one that passes an lvalue keeps its own list intact. The
 * pending cursors differ: they take the caller's list by reference and move records out of it, so
 * list and cursor must stay paired between calls.
 */
#include "app/record_lists.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "core/records/ask_effects.h"
#include "core/records/mail_rule.h"
#include "core/text/text_helpers.h"

namespace tandrel {

namespace {

template <class T, class Keep>
std::vector<T> keep_if(std::vector<T> records, Keep keep) {
  // erase_if removes what its test accepts, hence the negation; survivors close up in place
  // without changing order.
  std::erase_if(records, [&](const T& r) { return !keep(r); });
  return records;
}

template <class T, class Match>
std::optional<T> find_first(std::vector<T> records, Match match) {
  const auto it = std::find_if(records.begin(), records.end(), match);
  if (it == records.end()) return std::nullopt;
  // The list is this function's own, so the match can be moved out; returning *it plainly would
  // copy the whole record.
  return std::move(*it);
}

// The cursor advances before the status test, so a skipped or handed-out slot is not visited
// again. With statuses done, pending, pending and cursor 0, the calls return index 1 (cursor 2),
// then index 2 (cursor 3), then none. Records are moved from but not erased, which keeps later
// indexes valid. Don't set the cursor back: a moved-from slot may still read as pending.
template <class T, class Status>
std::optional<T> next_pending(std::vector<T>& candidates, size_t& cursor, Status pending) {
  while (cursor < candidates.size()) {
    T& candidate = candidates[cursor++];
    if (candidate.status == pending) return std::move(candidate);
  }
  return std::nullopt;
}

bool grants_body_access(const AskOption& option) {
  return std::holds_alternative<SideEffect::GrantBodyAccessOnce>(option.side_effect.v) ||
         std::holds_alternative<SideEffect::GrantBodyAccessAlways>(option.side_effect.v);
}

}  // namespace

std::vector<MailEvent> keep_events_since(std::vector<MailEvent> events, UtcTime since) {
  return keep_if(std::move(events), [&](const MailEvent& e) {
    // The time bound applies to both alternatives, so old important mail is dropped too. The
    // summary is tested for presence before it is dereferenced.
    return e.received_at >= since &&
           (e.decision == MailDecision::Important || (e.ai_summary && !is_blank(*e.ai_summary)));
  });
}

std::vector<MailEvent> keep_events_in_set(std::vector<MailEvent> events,
                                          const std::unordered_set<std::string>& ids) {
  return keep_if(std::move(events), [&](const MailEvent& e) { return ids.contains(e.id); });
}

std::vector<MailEvent> keep_events_missing_body(std::vector<MailEvent> events,
                                                std::string_view mailbox_id) {
  return keep_if(std::move(events), [&](const MailEvent& e) {
    // These test whether a body was set, not whether it is blank: a text that is present but empty
    // still counts as a body.
    return e.mailbox_id == mailbox_id && !e.body_text && !e.body_preview && e.body_images.empty();
  });
}

std::vector<ThreadLine> drop_archived_thread_lines(std::vector<ThreadLine> lines) {
  return keep_if(std::move(lines),
                 [](const ThreadLine& l) { return l.state != ThreadLineState::Archived; });
}

std::vector<MemoryItem> keep_active_memory_items(std::vector<MemoryItem> items) {
  return keep_if(std::move(items),
                 [](const MemoryItem& m) { return m.status == MemoryStatus::Active; });
}

std::vector<ChatAttachment> keep_email_summary_cards(std::vector<ChatAttachment> attachments) {
  return keep_if(std::move(attachments), [](const ChatAttachment& a) {
    // get_if gives null for any other kind of attachment, so the pointer must be checked before
    // kind is read.
    const auto* card = std::get_if<ChatAttachment::RichCard>(&a.v);
    return card && card->kind == RichCardKind::EmailSummary;
  });
}

std::optional<MailEvent> find_mail_event(std::vector<MailEvent> events, std::string_view id) {
  return find_first(std::move(events), [&](const MailEvent& e) { return e.id == id; });
}

std::optional<ChatSession> find_chat_session(std::vector<ChatSession> sessions,
                                             std::string_view id) {
  return find_first(std::move(sessions), [&](const ChatSession& s) { return s.id == id; });
}

std::optional<MemoryCandidate> find_pending_memory_candidate_by_run(
    std::vector<MemoryCandidate> candidates, std::string_view run_id) {
  return find_first(std::move(candidates), [&](const MemoryCandidate& c) {
    // Both conditions sit in one test, so a reviewed candidate of the same run doesn't hide a
    // pending one further down.
    return c.created_by_run_id == run_id && c.status == MemoryCandidateStatus::Pending;
  });
}

std::optional<ToolOutcome> find_tool_result_outcome(std::vector<ChatTurn> turns,
                                                    std::string_view run_id) {
  // Written as a loop because the result is a part of the turn, not the turn itself. The turns are
  // non-const so that the outcome can be moved out.
  for (ChatTurn& turn : turns) {
    auto* result = std::get_if<ChatContent::ToolResult>(&turn.content.v);
    if (result && result->run_id == run_id) return std::move(result->outcome);
  }
  return std::nullopt;
}

std::optional<AgentAsk> find_open_ask_for_context(std::vector<AgentAsk> asks, ContextKind kind,
                                                  std::string_view id) {
  return find_first(std::move(asks), [&](const AgentAsk& ask) {
    if (ask.status != AskStatus::Pending && ask.status != AskStatus::BubbleShown) return false;
    // Kind and id must match within the same reference: an ask that refers to (A, 1) and (B, 2) is
    // no match for (A, 2).
    const bool refers =
        std::any_of(ask.context_refs.begin(), ask.context_refs.end(),
                    [&](const ContextRef& r) { return r.kind == kind && r.id == id; });
    return refers && std::any_of(ask.options.begin(), ask.options.end(), grants_body_access);
  });
}

std::optional<MemoryCandidate> next_pending_memory_candidate(
    std::vector<MemoryCandidate>& candidates, size_t& cursor) {
  return next_pending(candidates, cursor, MemoryCandidateStatus::Pending);
}

std::optional<RuleCandidate> next_pending_rule_candidate(std::vector<RuleCandidate>& candidates,
                                                         size_t& cursor) {
  return next_pending(candidates, cursor, RuleCandidateStatus::Pending);
}

std::optional<MailEvent> latest_mail_event(std::vector<MailEvent> events) {
  if (events.empty()) return std::nullopt;
  auto latest = events.begin();
  for (auto it = events.begin(); it != events.end(); ++it) {
    // "Not earlier than" lets an equal time replace the current pick: for times 5, 9, 9, 7 the
    // result is index 2. A plain "later than" would stop at index 1.
    if (!(it->received_at < latest->received_at)) latest = it;
  }
  return std::move(*latest);
}

}  // namespace tandrel

// The user's report that a thread line is wrong: one memory candidate to review, correcting
// either the line's synthesis or its focus attribution; never a change to the line itself.
#include <fmt/format.h>

#include <utility>

#include "app/audit_note.h"
#include "app/service_context.h"
#include "app/threads/thread_lines.h"
#include "app/threads/thread_service.h"
#include "app/wire/memory_views.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr std::string_view kDefaultFeedbackReason = "用户标记这条主线不准确";
constexpr float kFeedbackConfidence = 0.7f;

// The result points into the given vector, so it must not outlive it. It is null when no event has
// the id.
const MailEvent* find_listed_event(const std::vector<MailEvent>& events, const std::string& id) {
  for (const MailEvent& e : events) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

}  // namespace

// The Chinese words are searched as written, and "focus" in any ASCII case. A match inside a
// longer word counts too, so "Refocus" is focus feedback.
bool is_focus_feedback(std::string_view reason) {
  for (const std::string_view word : {"焦点", "归属", "归到"}) {
    if (reason.find(word) != std::string_view::npos) return true;
  }
  return ascii_lowercase(trim_unicode_whitespace(reason)).find("focus") != std::string::npos;
}

AppResult<MemoryCandidateDto> ThreadService::report_thread_line_feedback(
    const std::string& id, const std::optional<std::string>& reason) {
  SqliteStore& store = *context_->core->store();
  auto found = store.get_thread_line(id);
  // Two layers are unpacked here: an error means the store failed, while an empty optional means
  // there is no such line.
  if (!found) return unexpected(AppError::Core(std::move(found).error()));
  if (!*found) return unexpected(AppError::NotFound("thread line " + id));
  const ThreadLine& line = **found;
  if (line.state != ThreadLineState::Active) {
    return unexpected(AppError::Validation("只有活跃主线可以提交纠错反馈"));
  }
  const std::string key = "thread_feedback:" + id;
  auto events = store.list_mail_events();
  if (!events) return unexpected(AppError::Core(std::move(events).error()));
  auto candidates = store.list_memory_candidates();
  if (!candidates) return unexpected(AppError::Core(std::move(candidates).error()));
  // The key in created_by_run_id ties a candidate to its line. A repeated report returns the
  // pending candidate and ignores the new reason; once that one is no longer pending, a report
  // creates another.
  for (const MemoryCandidate& c : *candidates) {
    if (c.created_by_run_id == key && c.status == MemoryCandidateStatus::Pending) {
      return MemoryCandidateDto::from_record(c, find_listed_event(*events, c.event_id));
    }
  }

  // The first member event stands for the line. A line without members uses its own id, and the
  // event lookup at the end then gives null unless an event has that id.
  const std::string event_id =
      line.member_event_ids.empty() ? line.id : line.member_event_ids.front();
  std::string_view why = reason ? trim_unicode_whitespace(*reason) : std::string_view();
  // A blank reason counts as none. The default text contains none of the focus words, so such a
  // report becomes a Preference candidate.
  if (why.empty()) why = kDefaultFeedbackReason;
  const bool focus = is_focus_feedback(why);
  const std::string_view title = trim_unicode_whitespace(line.title);

  ModelMemoryCandidate proposal;
  proposal.kind = focus ? MemoryKind::FocusLinkCorrection : MemoryKind::Preference;
  if (focus) {
    proposal.title = fmt::format("修正焦点归属：{}", title);
    proposal.summary = fmt::format(
        "用户反馈主线焦点归属不准确：{}。后续综合命中焦点的主线时，应重新检查焦点链接与 "
        "next_step 回引。",
        why);
  } else {
    proposal.title = fmt::format("修正主线：{}", title);
    proposal.summary = fmt::format(
        "用户反馈主线综合不准确：{}。后续处理同一批证据邮件时，应重新检查聚类、标题和状态摘要。",
        why);
  }
  // Replaces either title built above, which would otherwise end in a colon with nothing after it.
  if (title.empty()) proposal.title = "修正主线综合";
  proposal.proposed_action = MemoryProposedAction::Remember;
  proposal.confidence = kFeedbackConfidence;
  const MemoryCandidate candidate = MemoryCandidate::create(event_id, key, std::move(proposal));
  if (auto r = store.insert_memory_candidate(candidate); !r) {
    return unexpected(AppError::Core(std::move(r).error()));
  }
  if (auto r = record_audit_note(store, "note", "主线反馈生成候选", candidate.title, candidate.id);
      !r) {
    return unexpected(std::move(r).error());
  }
  // Runs after the insert, so the new candidate is already in the store.
  if (auto derived = ports_.derive_candidate_asks(); !derived) {
    return unexpected(std::move(derived).error());
  }
  return MemoryCandidateDto::from_record(candidate, find_listed_event(*events, candidate.event_id));
}

}  // namespace tandrel

/*
 * Writes the backlog notice's text and rewrites it from the store before it leaves the machine.
 * Both ways end in ai_backlog_body, so they share wording and limits. The draft's summary links
 * them: it keeps the judged count and mail ids from which the body is made again.
 */
#include "core/reminder/backlog_notice.h"

#include <fmt/format.h>

#include <utility>

#include "core/records/mail_event.h"
#include "core/store/store.h"
#include "core/text/text_helpers.h"

namespace tandrel {

std::string ai_backlog_body(uint64_t judged, const std::vector<std::string>& important_subjects) {
  std::string subjects;
  for (size_t i = 0; i < important_subjects.size() && i < kAiBacklogSubjects; ++i) {
    subjects +=
        "「" +
        truncate_chars(trim_unicode_whitespace(important_subjects[i]), kAiBacklogSubjectChars) +
        "」";
  }
  if (important_subjects.size() > kAiBacklogSubjects) subjects += "等";
  // The count covers all important subjects, not just those shown: with 5, three are quoted, "等"
  // follows and the text says 5.
  return fmt::format(kAiBacklogBody, judged, important_subjects.size(), subjects);
}

ReminderDraft ai_backlog_notice(uint64_t judged, std::vector<std::string> important_ids,
                                const std::vector<std::string>& important_subjects) {
  ReminderDraft draft = ReminderDraft::bubble_now(std::string(kAiBacklogTitle),
                                                  ai_backlog_body(judged, important_subjects));
  draft.summary = ReminderSummary{judged, std::move(important_ids)};
  return draft;
}

CoreResult<std::optional<std::string>> backlog_body_as_it_may_leave(
    Store& store, const ReminderSummary& summary,
    const std::function<bool(const MailEvent&)>& may_name) {
  std::vector<std::string> subjects;
  for (const std::string& id : summary.event_ids) {
    auto mail = store.get_mail_event(id);
    if (!mail) return unexpected(std::move(mail).error());
    // A mail no longer stored cannot be judged, so it is not named.
    if (*mail && may_name(**mail)) subjects.push_back((*mail)->subject);
  }
  if (subjects.empty()) return std::optional<std::string>();
  // The judged count stays, but the important count is that of the mails let through: 4 ids with
  // one refused give 3.
  return std::optional<std::string>(ai_backlog_body(summary.judged, subjects));
}

}  // namespace tandrel

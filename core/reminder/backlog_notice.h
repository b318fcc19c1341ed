// The one notice about the mail that arrived while the AI was off and was judged once it was on:
// its texts, and its body as it may leave this machine (a group robot, the cloud), where each
// mail it names is judged again as it is then, like the mail of any other reminder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/core_error.h"
#include "core/records/reminder_task.h"

namespace tandrel {

class Store;
struct MailEvent;

// The notice's title and body: the number judged, the number of important ones and their
// subjects (at most kAiBacklogSubjects, each cut to kAiBacklogSubjectChars, in 「」, "等" after
// them when there are more).
inline constexpr std::string_view kAiBacklogTitle = "AI 已分诊开启前收到的邮件";
inline constexpr std::string_view kAiBacklogBody = "{} 封邮件已分诊，其中 {} 封重要：{}";
inline constexpr size_t kAiBacklogSubjects = 3;
inline constexpr size_t kAiBacklogSubjectChars = 30;

// The body of that notice.
std::string ai_backlog_body(uint64_t judged, const std::vector<std::string>& important_subjects);

// The notice on the bubble, due now: the body of `judged` and the important mails' subjects, and
// the summary naming those mails (`important_ids`, in the same order).
ReminderDraft ai_backlog_notice(uint64_t judged, std::vector<std::string> important_ids,
                                const std::vector<std::string>& important_subjects);

// The body as it may leave now: written again from the named mails that are still stored and
// that `may_name` lets through, with their subjects as stored now; none when it lets none
// through. The store's error.
CoreResult<std::optional<std::string>> backlog_body_as_it_may_leave(
    Store& store, const ReminderSummary& summary,
    const std::function<bool(const MailEvent&)>& may_name);

}  // namespace tandrel

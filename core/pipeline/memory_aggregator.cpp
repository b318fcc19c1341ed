/*
 * Turns uniform reactions to a sender's notifications into pending memory candidates. One pass
 * over the notifications fills a tally per mailbox and sender; each tally is then judged by fixed
 * thresholds, and a finding is stored unless a pending candidate covers it already. The stored
 * candidates are read once, before the first insert, so that check compares with the state before
 * this run.
 */
#include "core/pipeline/memory_aggregator.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "core/records/record_id.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

struct Tally {
  std::string mailbox_id;
  std::string sender;
  uint64_t total = 0;
  uint64_t opened = 0;
  uint64_t dismissed = 0;
  uint64_t snoozed = 0;
  uint64_t timeout = 0;
  uint64_t unanswered = 0;
  // Notifications arrive newest first, so the last one added is the earliest shown.
  std::string event_id;
};

void count(Tally& t, const std::optional<NotificationUserAction>& action) {
  ++t.total;
  if (!action) {
    ++t.unanswered;
    return;
  }
  switch (*action) {
    case NotificationUserAction::Opened:
      ++t.opened;
      break;
    case NotificationUserAction::Dismissed:
      ++t.dismissed;
      break;
    case NotificationUserAction::Snoozed:
      ++t.snoozed;
      break;
    case NotificationUserAction::Timeout:
      ++t.timeout;
      break;
  }
}

// The finding of a uniform group, or none.
std::optional<AggregateFinding> judge(const Tally& t, const AggregatorConfig& config, float cap) {
  // Unanswered notifications count towards total but not towards responded. With 10 shown, 4
  // opened and 6 unanswered, the group has responded = 4 and still passes as all opened with n =
  // 4, provided 10 reaches min_events_per_sender.
  const uint64_t responded = t.opened + t.dismissed + t.snoozed + t.timeout;
  const uint64_t ignored = t.dismissed + t.timeout;
  if (t.total < config.min_events_per_sender || responded == 0) return std::nullopt;
  AggregateFinding f;
  uint64_t n = 0;
  // The "30" of both summaries is fixed text, whatever the window.
  if (t.opened == 0 && t.snoozed == 0 && ignored >= 3) {
    n = ignored;
    f.kind = MemoryKind::RuleHint;
    f.proposed_action = MemoryProposedAction::CreateRuleHint;
    f.title = fmt::format("建议屏蔽 / 降权：{}", t.sender);
    f.summary =
        fmt::format("近 30 天内对此发件人的提醒被连续忽略 {} 次（dismissed {} + timeout {}）。",
                    ignored, t.dismissed, t.timeout);
  } else if (t.opened >= 3 && t.opened == responded) {
    n = t.opened;
    f.kind = MemoryKind::Preference;
    f.proposed_action = MemoryProposedAction::Remember;
    f.title = fmt::format("用户即时处理：{}", t.sender);
    f.summary = fmt::format("近 30 天内对此发件人的提醒全部被立即打开（共 {} 次）。", t.opened);
  } else {
    return std::nullopt;
  }
  // Confidence grows by 0.01 per reaction and stops growing at 20: 5 reactions give 0.60, 20 or
  // more give 0.75. A smaller cap lowers the result.
  const float grown = 0.55f + 0.01f * static_cast<float>(std::min<uint64_t>(n, 20));
  f.confidence = std::fmin(cap, grown);
  return f;
}

// The sender is searched for inside the title, where judge puts it, so a title format without the
// sender would let repeats through. Candidates that are no longer pending do not count, so a
// sender can be proposed again after a review.
bool already_pending(const std::vector<MemoryCandidate>& existing, MemoryKind kind,
                     const std::string& sender) {
  return std::any_of(existing.begin(), existing.end(), [&](const MemoryCandidate& c) {
    return c.status == MemoryCandidateStatus::Pending && c.kind == kind &&
           c.created_by_run_id.starts_with(kNotifyResponseSourcePrefix) &&
           c.title.find(sender) != std::string::npos;
  });
}

}  // namespace

MemoryCandidate memory_candidate_from_aggregate(std::string event_id, std::string source,
                                                AggregateFinding finding) {
  return MemoryCandidate::create(
      std::move(event_id), std::move(source),
      ModelMemoryCandidate{finding.kind, std::move(finding.title), std::move(finding.summary),
                           finding.proposed_action, finding.confidence});
}

CoreResult<AggregateCounts> aggregate_notify_responses(Store& store, const AggregatorConfig& config,
                                                       UtcTime now) {
  // A window of 7 days gives 604800 seconds; zero or negative days give 0, so that since never
  // lies after now.
  const int64_t window_seconds = config.window_days > 0 ? config.window_days * 86400 : int64_t{0};
  const UtcTime since{now.seconds - window_seconds, now.nanos};
  auto notifications = store.list_notification_events_since(since);
  if (!notifications) return unexpected(std::move(notifications).error());
  if (notifications->empty()) return AggregateCounts{};

  // Groups in the order they first appear; the order carries no meaning.
  std::vector<Tally> groups;
  // Holds positions in groups and not pointers, because a growing vector may move its tallies. For
  // the same reason the reference t below is taken only after emplace_back.
  std::map<std::pair<std::string, std::string>, size_t> index;
  for (const NotificationEvent& n : *notifications) {
    if (trim_unicode_whitespace(n.sender).empty()) continue;
    // groups.size() is the position the new tally is about to get; for a known key try_emplace
    // leaves the stored position alone.
    auto [it, inserted] = index.try_emplace({n.mailbox_id, n.sender}, groups.size());
    if (inserted) {
      groups.emplace_back();
      groups.back().mailbox_id = n.mailbox_id;
      groups.back().sender = n.sender;
    }
    Tally& t = groups[it->second];
    count(t, n.user_action);
    t.event_id = n.event_id;
  }

  auto existing = store.list_memory_candidates();
  if (!existing) return unexpected(std::move(existing).error());

  const float cap = std::clamp(config.confidence_cap, 0.0f, 1.0f);
  AggregateCounts counts;
  counts.scanned = groups.size();
  for (const Tally& t : groups) {
    auto finding = judge(t, config, cap);
    if (!finding || already_pending(*existing, finding->kind, t.sender)) continue;
    auto candidate =
        memory_candidate_from_aggregate(t.event_id, config.source, std::move(*finding));
    if (auto r = store.insert_memory_candidate(candidate); !r) return unexpected(r.error());
    ++counts.created;
  }
  return counts;
}

}  // namespace tandrel

/*
 * Builds wake-up records and turns a decision item's deadline into a set of them.
 * plan_deadline_wakeups filters out items that are not pending or have no deadline, then
 * collect_deadline_wakeups runs each plan step through make_deadline_wakeup, which places the time
 * with offset_wake_time and drops steps that are past or cannot be stored. Nothing is saved here;
 * the caller receives plain values.
 */
#include "core/records/agent_wakeup.h"

#include "core/json/codec_impl.h"
#include "core/records/record_id.h"

namespace tandrel {

AgentWakeup AgentWakeup::create(WakeupKind kind, WakeupTargetKind target_kind,
                                std::string target_id, UtcTime wake_at, std::string reason,
                                uint32_t min_gap_seconds) {
  AgentWakeup w;
  w.id = make_prefixed_id("wakeup");
  w.kind = kind;
  w.target_kind = target_kind;
  w.target_id = std::move(target_id);
  w.wake_at = wake_at;
  w.reason = std::move(reason);
  w.min_gap_seconds = min_gap_seconds;
  // The source is fixed here, so a wake-up suggested by a model needs this field changed after
  // creation.
  w.source = WakeupSource::Deterministic;
  w.status = WakeupStatus::Pending;
  w.created_at = now_utc();
  return w;
}

void AgentWakeup::mark_fired(UtcTime at) {
  status = WakeupStatus::Fired;
  fired_at = at;
  last_error.reset();
}

bool is_storable_wake_time(UtcTime t) {
  // 0000-01-01T00:00:00Z and 10000-01-01T00:00:00Z in seconds since 1970.
  constexpr int64_t kFirst = -62'167'219'200;
  constexpr int64_t kPastLast = 253'402'300'800;
  // The range is half-open: 253402300799, the last second of year 9999, passes and the next one
  // does not.
  return t.seconds >= kFirst && t.seconds < kPastLast;
}

std::optional<UtcTime> offset_wake_time(UtcTime base, int64_t offset_seconds) {
  int64_t seconds = 0;
  // Signed overflow is undefined in C++, so the sum is checked before use.
  if (__builtin_add_overflow(base.seconds, offset_seconds, &seconds)) return std::nullopt;
  const UtcTime t{seconds, base.nanos};
  if (!is_storable_wake_time(t)) return std::nullopt;
  return t;
}

std::optional<AgentWakeup> make_deadline_wakeup(UtcTime deadline, UtcTime now,
                                                const DecisionItem& item,
                                                const DeadlineWakeupEntry& entry) {
  // A deadline comes from model output and may lie anywhere in the seconds counter's range.
  const auto wake_at = offset_wake_time(deadline, entry.offset_seconds);
  // With now at 20000 and a deadline at 100000, the steps fall at -159200, 13600 and 96400, and
  // only the last is kept.
  if (!wake_at || !(*wake_at > now)) return std::nullopt;
  // Repeats are spaced by 21600 seconds, which is six hours.
  return AgentWakeup::create(WakeupKind::DeadlineCheck, WakeupTargetKind::DecisionItem, item.id,
                             *wake_at, std::string(entry.reason), 21600);
}

std::vector<AgentWakeup> collect_deadline_wakeups(std::span<const DeadlineWakeupEntry> entries,
                                                  UtcTime deadline, UtcTime now,
                                                  const DecisionItem& item) {
  std::vector<AgentWakeup> out;
  for (const auto& entry : entries) {
    if (auto w = make_deadline_wakeup(deadline, now, item, entry)) out.push_back(std::move(*w));
  }
  return out;
}

std::vector<AgentWakeup> plan_deadline_wakeups(const DecisionItem& item, UtcTime now) {
  if (item.status != DecisionStatus::Pending || !item.deadline) return {};
  return collect_deadline_wakeups(kDeadlineWakeupEntries, *item.deadline, now, item);
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(AgentWakeup);

}  // namespace tandrel

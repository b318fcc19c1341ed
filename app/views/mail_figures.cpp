#include "app/views/mail_figures.h"

#include "app/ai/ai_processing.h"
#include "app/views/dashboard.h"
#include "core/records/mail_event.h"

namespace tandrel {

namespace {

void add_to(MailFigures::Counts& c, const MailEvent& e, int64_t sign) {
  const auto step = static_cast<uint64_t>(sign);
  c.scanned += step;
  if (e.decision == MailDecision::Ignored) c.ignored += step;
  if (e.decision == MailDecision::Protected) c.protected_decision += step;
  if (e.decision == MailDecision::Important) c.important += step;
  if (e.decision == MailDecision::Normal) c.normal += step;
  switch (mail_reach(e)) {
    case MailReach::Touched:
      c.ai_touched += step;
      break;
    case MailReach::Blocked:
      c.ai_blocked += step;
      break;
    case MailReach::Protected:
      c.ai_protected += step;
      break;
    case MailReach::Waiting:
      c.ai_waiting += step;
      break;
  }
  if (e.processed_at) c.processed += step;
}

void add_counts(MailFigures::Counts& to, const MailFigures::Counts& c) {
  to.scanned += c.scanned;
  to.ignored += c.ignored;
  to.protected_decision += c.protected_decision;
  to.important += c.important;
  to.normal += c.normal;
  to.ai_touched += c.ai_touched;
  to.ai_blocked += c.ai_blocked;
  to.ai_protected += c.ai_protected;
  to.ai_waiting += c.ai_waiting;
  to.processed += c.processed;
}

}  // namespace

MailFigures MailFigures::of(const std::vector<MailEvent>& events) {
  MailFigures f;
  for (const MailEvent& e : events) f.count(e, 1);
  return f;
}

void MailFigures::count(const MailEvent& e, int64_t sign) {
  add_to(all_, e, sign);
  if (awaits_ai_processing(e)) awaiting_ai_ += static_cast<uint64_t>(sign);
  auto it = times_.try_emplace(e.received_at).first;
  add_to(it->second, e, sign);
  if (it->second.scanned == 0) times_.erase(it);
}

void MailFigures::apply(std::span<const MailEvent* const> gone,
                        std::span<const MailEvent* const> came) {
  for (const MailEvent* e : gone) count(*e, -1);
  for (const MailEvent* e : came) count(*e, 1);
}

MailFigures::Counts MailFigures::in_span(const TimeSpan& span) const {
  Counts sum;
  for (auto it = times_.lower_bound(span.from); it != times_.end() && it->first < span.until;
       ++it) {
    add_counts(sum, it->second);
  }
  return sum;
}

std::array<uint64_t, 8> MailFigures::hours_of_age(UtcTime now) const {
  // Only mail from nine hours before `now` to two after can be 0 to 7 whole hours old.
  std::array<uint64_t, 8> slots{};
  const auto from = times_.lower_bound(UtcTime{now.seconds - 9 * 3600, now.nanos});
  const auto until = times_.lower_bound(UtcTime{now.seconds + 2 * 3600, now.nanos});
  for (auto it = from; it != until; ++it) {
    const int64_t hours = whole_seconds_between(it->first, now) / 3600;
    if (hours >= 0 && hours <= 7) slots[static_cast<size_t>(7 - hours)] += it->second.scanned;
  }
  return slots;
}

}  // namespace tandrel

#include "app/views/mail_figures.h"

#include <algorithm>
#include <iterator>

#include "app/ai/ai_processing.h"
#include "app/views/dashboard.h"
#include "core/records/mail_event.h"

namespace tandrel {

namespace {

// How many mails given at once are put in the list of times one at a time, each moving the
// times after its own; more are sorted and merged with the list in one pass.
constexpr size_t kFewTimes = 8;

template <class C>
void add_to(C& c, const MailEvent& e, int64_t sign) {
  using Count = decltype(c.scanned);
  const auto step = static_cast<Count>(sign);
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

template <class To, class From>
void add_counts(To& to, const From& c) {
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
  std::vector<const MailEvent*> all;
  all.reserve(events.size());
  for (const MailEvent& e : events) all.push_back(&e);
  MailFigures f;
  f.apply({}, all);
  return f;
}

void MailFigures::count_all(const MailEvent& e, int64_t sign) {
  add_to(all_, e, sign);
  if (awaits_ai_processing(e)) awaiting_ai_ += static_cast<uint64_t>(sign);
}

std::vector<MailFigures::TimeCounts>::iterator MailFigures::time_at(UtcTime at) {
  return std::lower_bound(times_.begin(), times_.end(), at,
                          [](const TimeCounts& t, UtcTime a) { return t.at < a; });
}

std::vector<MailFigures::TimeCounts>::const_iterator MailFigures::time_at(UtcTime at) const {
  return std::lower_bound(times_.begin(), times_.end(), at,
                          [](const TimeCounts& t, UtcTime a) { return t.at < a; });
}

std::vector<MailFigures::TimeCounts>::iterator MailFigures::put_time(
    std::vector<TimeCounts>::iterator where, UtcTime at) {
  if (times_.size() == times_.capacity()) {
    const auto offset = where - times_.begin();
    times_.reserve(times_.size() + times_.size() / 8 + 16);
    where = times_.begin() + offset;
  }
  return times_.insert(where, TimeCounts{.at = at, .counts = {}});
}

void MailFigures::apply(std::span<const MailEvent* const> gone,
                        std::span<const MailEvent* const> came) {
  // The mail that came is added first and that which went taken away after, so that a changed
  // mail's time, held by both, is neither taken out of the list nor put in again.
  std::vector<TimeCounts> fresh;
  for (const MailEvent* e : came) {
    count_all(*e, 1);
    auto it = time_at(e->received_at);
    if (it != times_.end() && it->at == e->received_at) {
      add_to(it->counts, *e, 1);
    } else if (came.size() <= kFewTimes) {
      add_to(put_time(it, e->received_at)->counts, *e, 1);
    } else {
      fresh.push_back(TimeCounts{.at = e->received_at, .counts = {}});
      add_to(fresh.back().counts, *e, 1);
    }
  }
  if (!fresh.empty()) {
    std::stable_sort(fresh.begin(), fresh.end(),
                     [](const TimeCounts& a, const TimeCounts& b) { return a.at < b.at; });
    // Mails of one time, none of them in the list before, as one slot.
    size_t kept = 0;
    for (size_t i = 0; i < fresh.size(); ++i) {
      if (kept > 0 && fresh[kept - 1].at == fresh[i].at) {
        add_counts(fresh[kept - 1].counts, fresh[i].counts);
      } else {
        fresh[kept++] = fresh[i];
      }
    }
    fresh.resize(kept);
    std::vector<TimeCounts> merged;
    merged.reserve(times_.size() + fresh.size());
    std::merge(times_.begin(), times_.end(), fresh.begin(), fresh.end(), std::back_inserter(merged),
               [](const TimeCounts& a, const TimeCounts& b) { return a.at < b.at; });
    times_ = std::move(merged);
  }
  bool emptied = false;
  for (const MailEvent* e : gone) {
    count_all(*e, -1);
    auto it = time_at(e->received_at);
    if (it == times_.end() || it->at != e->received_at) it = put_time(it, e->received_at);
    add_to(it->counts, *e, -1);
    emptied = emptied || it->counts.scanned == 0;
  }
  if (emptied) std::erase_if(times_, [](const TimeCounts& t) { return t.counts.scanned == 0; });
}

MailFigures::Counts MailFigures::in_span(const TimeSpan& span) const {
  Counts sum;
  for (auto it = time_at(span.from); it != times_.end() && it->at < span.until; ++it) {
    add_counts(sum, it->counts);
  }
  return sum;
}

std::array<uint64_t, 8> MailFigures::hours_of_age(UtcTime now) const {
  // Only mail from nine hours before `now` to two after can be 0 to 7 whole hours old.
  std::array<uint64_t, 8> slots{};
  const auto from = time_at(UtcTime{now.seconds - 9 * 3600, now.nanos});
  const auto until = time_at(UtcTime{now.seconds + 2 * 3600, now.nanos});
  for (auto it = from; it != until; ++it) {
    const int64_t hours = whole_seconds_between(it->at, now) / 3600;
    if (hours >= 0 && hours <= 7) slots[static_cast<size_t>(7 - hours)] += it->counts.scanned;
  }
  return slots;
}

}  // namespace tandrel

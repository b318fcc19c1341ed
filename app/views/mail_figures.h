// What the stored mail adds up to for the snapshot's counters and the dashboard's mail figures:
// the decision counts, where the mail stands with the AI, the mail waiting for AI processing, and
// the mail of each received time. Kept as sums over the mails, so that a change to a few mails
// moves them by what those mails take away and add (MailFigures::apply) instead of a count over
// every stored mail on each read; a list read whole gives them with MailFigures::of. Every figure
// that reads them reads nothing else of the mail, so a kept sum and one made from the list give the
// same figures.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "app/views/local_calendar.h"
#include "core/time/utc_time.h"

namespace tandrel {

struct MailEvent;

class MailFigures {
 public:
  // The mail of one period: received in it, by decision, by where it stands with the AI
  // (mail_reach) and decided (processed_at).
  template <class N>
  struct CountsIn {
    N scanned = 0;
    N ignored = 0;
    N protected_decision = 0;
    N important = 0;
    N normal = 0;
    N ai_touched = 0;
    N ai_blocked = 0;
    N ai_protected = 0;
    N ai_waiting = 0;
    N processed = 0;

    bool operator==(const CountsIn&) const = default;
  };
  using Counts = CountsIn<uint64_t>;

  // The sums of every event of the list.
  static MailFigures of(const std::vector<MailEvent>& events);

  // Takes the mails of `gone` away and adds those of `came` (each mail as it was counted: a
  // changed mail is its old head in `gone` and its new one in `came`).
  void apply(std::span<const MailEvent* const> gone, std::span<const MailEvent* const> came);

  // Every mail, and the mail waiting for the AI (awaits_ai_processing).
  const Counts& all() const { return all_; }
  uint64_t awaiting_ai() const { return awaiting_ai_; }
  // The mail received in the span.
  Counts in_span(const TimeSpan& span) const;
  // The mail per hour of age at `now` over the last 8 hours, slot 7 the latest: the whole
  // seconds from its received time to `now`, divided by 3600 toward zero, is 7 - slot.
  std::array<uint64_t, 8> hours_of_age(UtcTime now) const;

  bool operator==(const MailFigures&) const = default;

 private:
  // The mail of one received time, in 32 bits: a single time holds far fewer mails than that.
  struct TimeCounts {
    UtcTime at;
    CountsIn<uint32_t> counts;

    bool operator==(const TimeCounts&) const = default;
  };

  void count_all(const MailEvent& e, int64_t sign);
  // The first time not before `at`.
  std::vector<TimeCounts>::iterator time_at(UtcTime at);
  std::vector<TimeCounts>::const_iterator time_at(UtcTime at) const;
  // A slot for `at` put before `where`, growing the list by an eighth when it is full: a list of
  // every received time is held for as long as the mail, and doubling would leave up to half of
  // it unused.
  std::vector<TimeCounts>::iterator put_time(std::vector<TimeCounts>::iterator where, UtcTime at);

  Counts all_;
  uint64_t awaiting_ai_ = 0;
  // Only times that hold mail, ascending: a node per time in a tree costs more than twice the
  // counts it holds, and each mail has a time of its own as often as not.
  std::vector<TimeCounts> times_;
};

}  // namespace tandrel

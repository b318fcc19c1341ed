// The first-scan digest of the stored mail (FirstScanSummaryDto) as sums over the mails: the
// mail per sender with its latest time, the deadline and bill-or-code hints (a deadline hint is a
// deadline word, or a deadline the decision extraction found in the mail), and the hinted mail of
// repeat senders that no AI processing has looked at yet. A change to a few mails moves the
// sums by what those mails take away and add (FirstScanCounts::apply), so the digest of a store
// of any size is had without looking at every mail again; FirstScanCounts::of counts a list
// whole, and both give the same digest.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/mail/sync_dtos.h"
#include "core/time/utc_time.h"

namespace tandrel {

struct DecisionItem;
struct MailEvent;

// Which hint words a mail's subject and preview hold (ASCII letters in any case): a deadline
// word, a bill-or-code word. Either one is the signal the first-scan rule suggestions look for.
struct FirstScanHints {
  bool deadline = false;
  bool bill = false;
};
// Found in one pass over the texts; `scratch` is the caller's buffer, kept from mail to mail.
FirstScanHints first_scan_hints(const MailEvent& e, std::string& scratch);

class FirstScanCounts {
 public:
  // The ids of the mail a decision item found a deadline in.
  static std::unordered_set<std::string> found_deadlines(
      const std::vector<DecisionItem>& decisions);

  // The sums of these mails, with the ids of the mail a deadline was found in.
  static FirstScanCounts of(std::span<const MailEvent* const> events,
                            std::unordered_set<std::string> found_deadlines);

  // The ids of the mail a deadline was found in become `ids`: the counted mail whose id came
  // into the set or left it (`event` gives it by id, none when it is not counted) is counted
  // again.
  void set_found_deadlines(std::unordered_set<std::string> ids,
                           const std::function<const MailEvent*(std::string_view id)>& event);

  // Takes the mails of `gone` away and adds those of `came` (a changed mail is its old head in
  // `gone` and its new one in `came`).
  void apply(std::span<const MailEvent* const> gone, std::span<const MailEvent* const> came);

  // The digest, stamped `now`: the mail counted, the 5 senders with the most mail (the later
  // latest mail first among equals, then the sender key in byte order), the hint counts and the
  // ids of at most 12 hinted mails from senders with two mails or more that no AI processing
  // looked at, ascending by bytes. Counts saturate at 2^32 - 1.
  FirstScanSummaryDto summary(const std::optional<std::string>& account_id, UtcTime now) const;

 private:
  // What a mail's own texts tell: its sender key and hints (a deadline word).
  struct Seen {
    std::string sender;
    bool deadline = false;
    bool bill = false;
  };
  struct Sender {
    uint64_t count = 0;
    // Its mails' received times, to know the latest when one goes.
    std::map<UtcTime, uint64_t> times;
    // Its hinted mails that no AI processing looked at.
    std::set<std::string> hinted;
  };
  // The order of the senders in the digest.
  struct Rank {
    uint64_t count;
    UtcTime last_seen;
    std::string sender;
    bool operator<(const Rank& o) const;
  };

  static std::vector<Seen> seen_of(std::span<const MailEvent* const> events);
  void count(const MailEvent& e, const Seen& seen, int64_t sign);

  std::unordered_set<std::string> found_deadlines_;
  uint64_t scanned_ = 0;
  uint64_t deadline_hints_ = 0;
  uint64_t bill_hints_ = 0;
  std::unordered_map<std::string, Sender> senders_;
  std::set<Rank> ranks_;
  // The hinted mails of senders with two mails or more.
  std::set<std::string> maybe_missed_;
};

}  // namespace tandrel

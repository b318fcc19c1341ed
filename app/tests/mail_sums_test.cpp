// The sums the snapshot keeps of the mail (MailFigures, FirstScanCounts) moved by what changed
// equal those counted from the whole list, after every one of many random changes: mails added,
// removed and changed (their old head taken away, the new one added), senders whose mail count
// crosses two, equal received times, hints, AI marks and deadlines found by the decision
// extraction coming and going.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "app/mail/first_scan_counts.h"
#include "app/tests/utc_test_support.h"
#include "app/views/local_calendar.h"
#include "app/views/mail_figures.h"
#include "core/records/mail_event.h"

namespace tandrel {
namespace {

class RandomMail {
 public:
  explicit RandomMail(uint32_t seed) : rng_(seed) {}

  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  MailEvent make() {
    static const char* kSenders[] = {"Alice <alice@example.com>",
                                     "ALICE <Alice@Example.com>",
                                     "billing@acme.test",
                                     "陈伟 <chen.wei@公司.cn>",
                                     "one@once.test",
                                     "two@twice.test"};
    static const char* kSubjects[] = {"Invoice 7", "hello",    "验证码 1234",
                                      "周报",      "Deadline", "lunch"};
    static const MailDecision kDecisions[] = {MailDecision::Pending, MailDecision::Normal,
                                              MailDecision::Important, MailDecision::Ignored,
                                              MailDecision::Protected};
    MailEvent e;
    e.id = "e" + std::to_string(++made_);
    e.mailbox_id = "mbx";
    // Some senders with much mail, many with one or two, whose counts cross two.
    e.sender = pick(0, 2) == 0 ? std::string(kSenders[pick(0, 5)])
                               : "Someone <s" + std::to_string(pick(0, 29)) + "@Rare.test>";
    e.subject = kSubjects[pick(0, 5)];
    if (pick(0, 1) == 0) e.body_preview = pick(0, 1) == 0 ? "due before Friday" : "nothing";
    e.received_at = UtcTime{1'760'000'000 + 3'600 * pick(-60, 10), pick(0, 1) == 0 ? 0u : 7u};
    e.decision = kDecisions[pick(0, 4)];
    e.privacy_level = pick(0, 1) == 0 ? PrivacyLevel::S3MailHeader : PrivacyLevel::S4MailBody;
    if (pick(0, 2) == 0) e.ai_processed_at = e.received_at;
    if (pick(0, 2) == 0) e.processed_at = e.received_at;
    return e;
  }

  // The same mail changed as the pipeline changes one: decided, read by the AI, its subject.
  MailEvent changed(MailEvent e) {
    MailEvent other = make();
    e.decision = other.decision;
    e.ai_processed_at = other.ai_processed_at;
    if (pick(0, 2) == 0) e.subject = other.subject;
    if (pick(0, 3) == 0) e.received_at = other.received_at;
    return e;
  }

 private:
  std::mt19937 rng_;
  int made_ = 0;
};

std::vector<const MailEvent*> pointers(const std::vector<MailEvent>& events) {
  std::vector<const MailEvent*> out;
  for (const MailEvent& e : events) out.push_back(&e);
  return out;
}

TEST(MailSums, KeptByChangesTheyEqualTheSumsOfTheWholeList) {
  // Local days that are not UTC days.
  const testing_support::ScopedTimeZone zone(testing_support::kShanghai);
  RandomMail mail(1'234);
  std::vector<MailEvent> stored;
  MailFigures figures;
  FirstScanCounts scan;
  std::unordered_set<std::string> found;
  const UtcTime now{1'760'000'000, 500};
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    // A deadline found in a stored mail, or in one not stored (yet), or one no longer found.
    if (mail.pick(0, 3) == 0) {
      std::unordered_set<std::string> ids = found;
      const std::string id = "e" + std::to_string(mail.pick(1, 60));
      if (!ids.erase(id)) ids.insert(id);
      found = ids;
      scan.set_found_deadlines(std::move(ids), [&](std::string_view want) -> const MailEvent* {
        for (const MailEvent& e : stored) {
          if (e.id == want) return &e;
        }
        return nullptr;
      });
    }
    // What goes and what comes stay alive until they are taken away and added.
    std::vector<MailEvent> gone, came;
    // Mail comes a little more often than it goes, so the list grows to some tens.
    const int what = mail.pick(0, 4);
    for (int n = mail.pick(1, 4); n > 0; --n) {
      if (what <= 1 || stored.empty()) {
        came.push_back(mail.make());
        continue;
      }
      const size_t at = static_cast<size_t>(mail.pick(0, static_cast<int>(stored.size()) - 1));
      gone.push_back(stored[at]);
      if (what >= 3) came.push_back(mail.changed(stored[at]));
      stored.erase(stored.begin() + static_cast<std::ptrdiff_t>(at));
    }
    for (const MailEvent& e : came) stored.push_back(e);
    figures.apply(pointers(gone), pointers(came));
    scan.apply(pointers(gone), pointers(came));

    const MailFigures whole = MailFigures::of(stored);
    ASSERT_EQ(figures, whole);
    for (int64_t day = local_day(now) - 3; day <= local_day(now) + 1; ++day) {
      ASSERT_EQ(figures.in_span(local_day_span(day)), whole.in_span(local_day_span(day)));
    }
    ASSERT_EQ(figures.hours_of_age(now), whole.hours_of_age(now));
    ASSERT_EQ(scan.summary(std::nullopt, now),
              FirstScanCounts::of(pointers(stored), found).summary(std::nullopt, now));
  }
  EXPECT_GT(stored.size(), 20u);
}

// The hours of age and the local day and month counts, against a count mail by mail.
TEST(MailSums, HoursOfAgeDaysAndMonthsCountEachMailOnce) {
  const testing_support::ScopedTimeZone zone(testing_support::kNewYork);
  const UtcTime now{1'760'000'000, 400'000'000};
  std::vector<MailEvent> events;
  for (int64_t s : {-4'000, -3'599, -1, 0, 1, 3'599, 3'600, 7 * 3'600, 8 * 3'600 - 1, 8 * 3'600,
                    86'400, 40 * 86'400}) {
    for (uint32_t nanos : {0u, 400'000'000u, 900'000'000u}) {
      MailEvent e;
      e.received_at = UtcTime{now.seconds - s, nanos};
      events.push_back(e);
    }
  }
  const MailFigures figures = MailFigures::of(events);
  std::array<uint64_t, 8> expected{};
  for (const MailEvent& e : events) {
    const int64_t hours = whole_seconds_between(e.received_at, now) / 3600;
    if (hours >= 0 && hours <= 7) ++expected[static_cast<size_t>(7 - hours)];
  }
  EXPECT_EQ(figures.hours_of_age(now), expected);
  uint64_t today = 0, month = 0;
  for (const MailEvent& e : events) {
    if (local_day(e.received_at) == local_day(now)) ++today;
    if (local_year_month(e.received_at) == local_year_month(now)) ++month;
  }
  EXPECT_EQ(figures.in_span(local_day_span(local_day(now))).scanned, today);
  EXPECT_EQ(figures.in_span(local_month_span(local_year_month(now))).scanned, month);
  EXPECT_EQ(figures.all().scanned, events.size());
}

}  // namespace
}  // namespace tandrel

// The notification-response aggregator: which reaction patterns become candidates, at what
// confidence, and what keeps a sender from being proposed twice.
#include "core/pipeline/memory_aggregator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

// A fixed clock, used both for the notifications' ages and for the aggregator's window, so the
// results do not depend on when the tests run.
constexpr UtcTime kMemoryAggregatorNow{1'700'000'000, 0};
using Action = std::optional<NotificationUserAction>;
constexpr Action kOpened = NotificationUserAction::Opened;
constexpr Action kDismissed = NotificationUserAction::Dismissed;
constexpr Action kSnoozed = NotificationUserAction::Snoozed;
constexpr Action kTimeout = NotificationUserAction::Timeout;
// The user has not reacted at all, which is different from a recorded Timeout: a timeout counts as
// ignoring the reminder, an absent action does not.
constexpr Action kNone = std::nullopt;

std::vector<Action> memory_aggregator_repeat(Action a, int n) { return std::vector<Action>(n, a); }
// Joins runs of reactions into one history. Order matters, because the front of the list becomes
// the most recent notification.
std::vector<Action> operator+(std::vector<Action> a, const std::vector<Action>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Aggregator : public ::testing::Test {
 protected:
  // Replaces any earlier store with an empty one in memory. The table test also calls it by hand,
  // so it must stay safe to run more than once per test.
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store = *s;
  }

  // One notification per action, the first shown most recently (a minute apart).
  void notify(const std::string& mailbox, const std::string& sender,
              const std::vector<Action>& actions, int64_t first_age_seconds = 60) {
    for (size_t i = 0; i < actions.size(); ++i) {
      // The index makes ids unique within one call and lets a test tell which notification a
      // candidate refers to.
      auto n = NotificationEvent::create("reminder_x", "event_" + sender + std::to_string(i),
                                         mailbox, sender, "bubble", std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt);
      // With the default age the first is shown 60 seconds before now and the fifth 300 seconds
      // before. The index is cast to a signed type so that the subtraction stays in signed
      // arithmetic.
      n.shown_at = UtcTime{
          kMemoryAggregatorNow.seconds - first_age_seconds - static_cast<int64_t>(i) * 60, 0};
      n.user_action = actions[i];
      auto r = store->insert_notification_event(n);
      ASSERT_TRUE(r) << r.error().to_string();
    }
  }

  // Uses EXPECT because the fatal ASSERT macros need a function returning void. After a failure it
  // returns zero counts, so the test goes on and reports its own mismatches too.
  AggregateCounts run() {
    auto r = aggregate_notify_responses(*store, AggregatorConfig{}, kMemoryAggregatorNow);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r ? *r : AggregateCounts{};
  }

  std::vector<MemoryCandidate> candidates() {
    auto r = store->list_memory_candidates();
    EXPECT_TRUE(r);
    return r ? *r : std::vector<MemoryCandidate>{};
  }

  std::shared_ptr<SqliteStore> store;
};

// A group needs at least five notifications. Unanswered ones count towards the five but neither
// support nor spoil a pattern: three opened plus two unanswered is enough, four opened alone is
// not. One snooze among the opened, or one opening among the ignored, rules a candidate out. The
// expected confidences fit 0.55 plus 0.01 per counted reaction, up to 0.70: 3 give 0.58, 4 give
// 0.59, and 15 and 25 both give 0.70.
TEST_F(Aggregator, PatternsAndConfidences) {
  const struct {
    const char* name;
    std::vector<Action> actions;
    std::optional<MemoryKind> kind;  // none: no candidate
    float confidence;
    const char* summary;
  } cases[] = {
      {"three opened, two unanswered",
       memory_aggregator_repeat(kOpened, 3) + memory_aggregator_repeat(kNone, 2),
       MemoryKind::Preference, 0.58f, "近 30 天内对此发件人的提醒全部被立即打开（共 3 次）。"},
      {"four opened, one snoozed",
       memory_aggregator_repeat(kOpened, 4) + memory_aggregator_repeat(kSnoozed, 1), std::nullopt,
       0, ""},
      {"two dismissed, two timeouts, two unanswered",
       memory_aggregator_repeat(kDismissed, 2) + memory_aggregator_repeat(kTimeout, 2) +
           memory_aggregator_repeat(kNone, 2),
       MemoryKind::RuleHint, 0.59f,
       "近 30 天内对此发件人的提醒被连续忽略 4 次（dismissed 2 + timeout 2）。"},
      {"four opened: below five", memory_aggregator_repeat(kOpened, 4), std::nullopt, 0, ""},
      {"five unanswered", memory_aggregator_repeat(kNone, 5), std::nullopt, 0, ""},
      {"ignored but once opened",
       memory_aggregator_repeat(kDismissed, 4) + memory_aggregator_repeat(kOpened, 1), std::nullopt,
       0, ""},
      {"fifteen opened", memory_aggregator_repeat(kOpened, 15), MemoryKind::Preference, 0.70f,
       "近 30 天内对此发件人的提醒全部被立即打开（共 15 次）。"},
      {"twenty-five opened: the cap", memory_aggregator_repeat(kOpened, 25), MemoryKind::Preference,
       0.70f, "近 30 天内对此发件人的提醒全部被立即打开（共 25 次）。"},
  };
  for (const auto& c : cases) {
    // All cases use the same mailbox and sender, so without a new store the earlier notifications
    // and pending candidates would leak into the next case.
    SetUp();
    notify("mb_1", "boss@corp.com", c.actions);
    const auto counts = run();
    // The group counts as scanned even when no candidate comes of it.
    EXPECT_EQ(counts.scanned, 1u) << c.name;
    const auto made = candidates();
    if (!c.kind) {
      EXPECT_TRUE(made.empty()) << c.name;
      continue;
    }
    // This has to stop the test on a mismatch, since the next line reads the first element.
    ASSERT_EQ(made.size(), 1u) << c.name;
    const MemoryCandidate& m = made[0];
    EXPECT_EQ(m.kind, *c.kind) << c.name;
    EXPECT_FLOAT_EQ(m.confidence, c.confidence) << c.name;
    EXPECT_EQ(m.summary, c.summary) << c.name;
    EXPECT_EQ(m.title, *c.kind == MemoryKind::Preference ? "用户即时处理：boss@corp.com"
                                                         : "建议屏蔽 / 降权：boss@corp.com")
        << c.name;
    EXPECT_EQ(m.proposed_action, *c.kind == MemoryKind::Preference
                                     ? MemoryProposedAction::Remember
                                     : MemoryProposedAction::CreateRuleHint);
    EXPECT_EQ(m.status, MemoryCandidateStatus::Pending);
    EXPECT_EQ(m.created_by_run_id, "aggregator:notify_response_v1");
    // Notifications come newest first: the group's event is the earliest shown.
    EXPECT_EQ(m.event_id, "event_boss@corp.com" + std::to_string(c.actions.size() - 1));
  }
}

// Both mailboxes yield the same title, as it holds only the sender, and yet two candidates are
// expected. One made earlier in a run must therefore not block another group in that same run.
TEST_F(Aggregator, GroupsAreMailboxAndSenderAndBlankSendersCountNowhere) {
  notify("mb_1", "li@x.io", memory_aggregator_repeat(kOpened, 5));
  notify("mb_2", "li@x.io", memory_aggregator_repeat(kOpened, 5));
  notify("mb_1", "   ", memory_aggregator_repeat(kOpened, 5));
  notify("mb_1", "old@x.io", memory_aggregator_repeat(kOpened, 5),
         31 * 86400);  // outside the window
  // The counts are created, then scanned. The blank sender and the one last seen 31 days ago are
  // not even scanned, so they add to neither number.
  EXPECT_EQ(run(), (AggregateCounts{2, 2}));
  EXPECT_EQ(candidates().size(), 2u);
}

TEST_F(Aggregator, APendingCandidateBlocksUntilReviewed) {
  notify("mb_1", "li@x.io", memory_aggregator_repeat(kOpened, 5));
  EXPECT_EQ(run().created, 1u);
  // The group is scanned again, but its pending candidate keeps a second one from being made.
  EXPECT_EQ(run(), (AggregateCounts{0, 1}));

  auto first = candidates().at(0);
  first.set_review_status(MemoryCandidateStatus::Rejected);
  // The review status changes only the local copy until it is written back, and the next run reads
  // the store. The rejected candidate stays there, so the new proposal brings the total to two.
  ASSERT_TRUE(store->update_memory_candidate(first));
  EXPECT_EQ(run().created, 1u);
  EXPECT_EQ(candidates().size(), 2u);
}

TEST_F(Aggregator, ThePendingTestIsASubstringOfTheTitleOfTheSameKind) {
  // Puts a candidate into the store as an earlier run would have left it. Only kind and title
  // matter to the test; the other values are filler.
  const auto pending = [&](MemoryKind kind, const std::string& title) {
    auto c = memory_candidate_from_aggregate(
        "event_0", "aggregator:notify_response_v1",
        AggregateFinding{title, "s", 0.6f, MemoryProposedAction::Remember, kind});
    ASSERT_TRUE(store->insert_memory_candidate(c));
  };
  // A longer sender holding this one blocks it; a candidate of the other kind does not.
  pending(MemoryKind::Preference, "用户即时处理：vip-li@x.io");
  pending(MemoryKind::RuleHint, "建议屏蔽 / 降权：wang@x.io");
  notify("mb_1", "li@x.io", memory_aggregator_repeat(kOpened, 5));
  notify("mb_1", "wang@x.io", memory_aggregator_repeat(kOpened, 5));
  EXPECT_EQ(run(), (AggregateCounts{1, 2}));
  std::vector<std::string> titles;
  for (const auto& c : candidates()) titles.push_back(c.title);
  // Sorting frees the comparison from the order in which the store lists candidates. Strings
  // compare by bytes, which puts the rule hint's title before the two preference titles.
  std::sort(titles.begin(), titles.end());
  EXPECT_EQ(titles,
            (std::vector<std::string>{"建议屏蔽 / 降权：wang@x.io", "用户即时处理：vip-li@x.io",
                                      "用户即时处理：wang@x.io"}));
}

}  // namespace
}  // namespace tandrel

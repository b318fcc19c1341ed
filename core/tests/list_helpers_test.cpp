// The small list helpers of the core: trimmed and de-duplicated text lists, cleaned memory
// proposals, subject keywords, the prompt lines of focus projects and mailboxes, quoted
// full-text terms, and the deadline wake-ups of a decision item at the edges of the time range.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/records/agent_wakeup.h"
#include "core/records/memory.h"
#include "core/records/prompt_lines.h"
#include "core/store/mail_search.h"
#include "core/text/text_helpers.h"
#include "core/time/utc_time.h"

namespace tandrel {
namespace {

using Texts = std::vector<std::string>;

const std::string kIdeographicSpace = "\xE3\x80\x80";

TEST(ListHelpers, TrimmedTextLists) {
  // Exact comparison: the capital A is not a repeat of a.
  EXPECT_EQ(collect_unique_trimmed({" ", "a", " a ", "A", "a"}, {}), (Texts{"a", "A"}));
  EXPECT_EQ(collect_trimmed_nonempty({"x", "", "  x  ", kIdeographicSpace + "y\t"}),
            (Texts{"x", "x", "y"}));
  EXPECT_EQ(collect_trimmed_nonempty({}), Texts{});
}

TEST(ListHelpers, MemoryCandidates) {
  auto p = [](std::string title, float confidence) {
    return ModelMemoryCandidate{MemoryKind::Commitment, std::move(title), " summary ",
                                MemoryProposedAction::CreateTask, confidence};
  };
  const auto out = collect_trimmed_memory_candidates(
      {p(kIdeographicSpace + kIdeographicSpace, 0.5f), p("high", 1.7f), p("low", -0.2f),
       p("nan", std::numeric_limits<float>::quiet_NaN()), p("kept", 0.25f)});
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].title, "high");
  EXPECT_EQ(out[0].summary, "summary");
  EXPECT_EQ(out[0].confidence, 1.0f);
  EXPECT_EQ(out[0].kind, MemoryKind::Commitment);
  EXPECT_EQ(out[0].proposed_action, MemoryProposedAction::CreateTask);
  EXPECT_EQ(out[1].confidence, 0.0f);
  EXPECT_TRUE(std::isnan(out[2].confidence));
  EXPECT_EQ(out[3].confidence, 0.25f);
}

TEST(ListHelpers, SubjectKeywordLimits) {
  EXPECT_EQ(collect_subject_keywords("alpha beta gamma", 0), Texts{});
  EXPECT_EQ(collect_subject_keywords("ab cd ef gh", 12), Texts{});
  EXPECT_EQ(collect_subject_keywords("Alpha alpha beta", 2), (Texts{"alpha", "alpha"}));
}

TEST(ListHelpers, PromptLines) {
  FocusProject active;
  active.id = "focus_1";
  active.title = "报价";
  FocusProject paused = active;
  paused.id = "focus_2";
  paused.status = FocusStatus::Paused;
  FocusProject archived = active;
  archived.id = "focus_3";
  archived.status = FocusStatus::Archived;
  EXPECT_EQ(format_focus_lines({active, paused, archived}),
            (Texts{"- id: focus_1 | title: 报价 | status: Active",
                   "- id: focus_2 | title: 报价 | status: Paused",
                   "- id: focus_3 | title: 报价 | status: Archived"}));

  MailboxAccount named;
  named.id = "mailbox_1";
  named.email = "li@example.com";
  named.display_name = "Li";
  MailboxAccount bare = named;
  bare.id = "mailbox_2";
  bare.display_name.reset();
  EXPECT_EQ(format_mailbox_lines({named, bare}),
            (Texts{"- id: mailbox_1 | email: li@example.com | display_name: Li",
                   "- id: mailbox_2 | email: li@example.com | display_name: "}));
}

TEST(ListHelpers, QuotedFullTextTerms) {
  // Characters, not bytes: a two-character Chinese term is dropped, a three-character one kept.
  EXPECT_EQ(quote_fts_terms({"ab", "abc", "a\"b\"c", "报价", "报价单"}),
            (Texts{"\"abc\"", "\"a\"\"b\"\"c\"", "\"报价单\""}));
  EXPECT_EQ(quote_fts_terms({"a", "bb"}), Texts{});
}

TEST(ListHelpers, DeadlineWakeupsAtTheEdgesOfTime) {
  constexpr UtcTime kNow{1'750'000'000, 0};
  ManualClock clock(kNow);
  ScopedClock scoped(clock);
  DecisionItem item;
  item.id = "decision_1";
  const auto reasons = [&](UtcTime deadline) {
    Texts out;
    for (const auto& w : collect_deadline_wakeups(kDeadlineWakeupEntries, deadline, kNow, item)) {
      out.push_back(w.reason);
    }
    return out;
  };
  constexpr int64_t kLastSecond = 253'402'300'799;  // 9999-12-31T23:59:59Z
  EXPECT_EQ(format_rfc3339(UtcTime{kLastSecond, 0}), "9999-12-31T23:59:59Z");
  EXPECT_EQ(reasons(UtcTime{kNow.seconds + 30 * 3600, 0}),
            (Texts{"deadline T-24h", "deadline T-1h"}));
  EXPECT_EQ(reasons(UtcTime{kNow.seconds - 1, 0}), Texts{});
  EXPECT_EQ(reasons(UtcTime{kLastSecond, 999'999'999}),
            (Texts{"deadline T-72h", "deadline T-24h", "deadline T-1h"}));
  // A model may name any time; one that leaves the range places nothing and ends nothing.
  for (UtcTime extreme : {UtcTime{kLastSecond + 259'201, 0},
                          UtcTime{std::numeric_limits<int64_t>::max(), 999'999'999},
                          UtcTime{std::numeric_limits<int64_t>::min(), 0}}) {
    EXPECT_EQ(reasons(extreme), Texts{}) << extreme.seconds;
  }
  // Only the steps whose times are still storable remain.
  EXPECT_EQ(reasons(UtcTime{kLastSecond + 3601, 0}), (Texts{"deadline T-72h", "deadline T-24h"}));
  EXPECT_FALSE(make_deadline_wakeup(UtcTime{kLastSecond, 0}, kNow, item, {60, "after"}));
  EXPECT_FALSE(make_deadline_wakeup(UtcTime{std::numeric_limits<int64_t>::max(), 0}, kNow, item,
                                    {60, "after"}));
}

}  // namespace
}  // namespace tandrel

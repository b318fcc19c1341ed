// Approval asks of pending candidates in a real store: one ask per pending memory, rule and
// assignment candidate with its exact texts and options, none for reviewed candidates, nothing
// more on a second pass, and a new ask once the user dismissed the old one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/asks/ask_service.h"
#include "app/tests/service_test_support.h"
#include "app/wire/core_views.h"

namespace tandrel {
namespace {

constexpr UtcTime kCandidateAsksNow{1'750'000'000, 0};

class CandidateAsks : public testing_support::ServiceTest {
 protected:
  void add_memory(const std::string& id, std::string title, MemoryCandidateStatus status) {
    MemoryCandidate c;
    c.id = id;
    c.event_id = "event_1";
    c.title = std::move(title);
    c.status = status;
    c.created_at = kCandidateAsksNow;
    ASSERT_TRUE(store().insert_memory_candidate(c));
  }

  void add_rule(const std::string& id, std::string utterance, RuleCandidateStatus status) {
    RuleCandidate c;
    c.id = id;
    c.draft.source_utterance = std::move(utterance);
    c.status = status;
    c.created_at = kCandidateAsksNow;
    ASSERT_TRUE(store().insert_rule_candidate(c));
  }

  void add_assignment(const std::string& id, std::string title, AssignmentCandidateStatus status) {
    AssignmentCandidate c;
    c.id = id;
    c.draft.title = std::move(title);
    c.status = status;
    c.created_at = kCandidateAsksNow;
    ASSERT_TRUE(store().insert_assignment_candidate(c));
  }

  uint64_t derive() {
    auto n = service->asks().derive_candidate_asks();
    EXPECT_TRUE(n) << n.error().to_string();
    return n ? *n : 0;
  }

  std::vector<AgentAsk> asks_of(const std::string& candidate_id) {
    auto all = store().list_agent_asks(std::nullopt);
    EXPECT_TRUE(all);
    std::vector<AgentAsk> out;
    for (const AgentAsk& a : all ? *all : std::vector<AgentAsk>{}) {
      if (a.origin == AskOrigin{AskOrigin::Candidate{candidate_id}}) out.push_back(a);
    }
    return out;
  }

  size_t ask_count() {
    auto all = store().list_agent_asks(std::nullopt);
    EXPECT_TRUE(all);
    return all ? all->size() : 0;
  }

  ManualClock clock{kCandidateAsksNow};
  ScopedClock scoped{clock};
};

TEST_F(CandidateAsks, EveryPendingCandidateGetsOneApprovalAsk) {
  std::string long_title;
  for (int i = 0; i < 100; ++i) long_title += (i % 2 == 0) ? "记" : "a";
  add_memory("candidate_m", long_title, MemoryCandidateStatus::Pending);
  add_rule("rule_candidate_r", "  \t", RuleCandidateStatus::Pending);
  add_assignment("assignment_candidate_a", " 周五前催报价 ", AssignmentCandidateStatus::Pending);
  // Reviewed candidates of every kind get none.
  add_memory("candidate_done", "旧记忆", MemoryCandidateStatus::Approved);
  add_rule("rule_candidate_done", "旧规则", RuleCandidateStatus::Rejected);
  add_assignment("assignment_candidate_expired", "旧嘱托", AssignmentCandidateStatus::Expired);
  add_assignment("assignment_candidate_done", "旧嘱托", AssignmentCandidateStatus::Approved);

  // Listing the asks derives them first.
  auto listed = service->asks().list_agent_asks();
  ASSERT_TRUE(listed) << listed.error().to_string();
  EXPECT_EQ(listed->size(), 3u);

  struct Case {
    std::string id;
    std::string shown;  // the context label: the whole text
    std::string question;
    std::string approve;
    std::string dismiss;
  };
  const Case cases[] = {
      {"candidate_m", long_title, "记住「" + long_title.substr(0, 36 * 3 + 35) + "…」？", "记住",
       "忽略"},
      {"rule_candidate_r", "  \t", "启用规则「」？", "启用", "拒绝"},
      {"assignment_candidate_a", " 周五前催报价 ", "创建嘱托「周五前催报价」？", "创建", "忽略"},
  };
  for (const Case& c : cases) {
    const auto asks = asks_of(c.id);
    ASSERT_EQ(asks.size(), 1u) << c.id;
    const AgentAsk& ask = asks.front();
    EXPECT_EQ(ask.question, c.question) << c.id;
    EXPECT_EQ(ask.kind, AskKind::Approval);
    EXPECT_EQ(ask.urgency, AskUrgency::Whenever);
    EXPECT_EQ(ask.status, AskStatus::Pending);
    EXPECT_EQ(ask.channel_plan, ChannelPlan{ChannelPlan::SentinelOnly{}});
    EXPECT_EQ(ask.expires_at, std::nullopt);
    EXPECT_EQ(ask.context_refs, (std::vector<ContextRef>{{ContextKind::Candidate, c.id, c.shown}}));
    const std::vector<AskOption> options = {
        {"approve", c.approve, {SideEffect::ApproveCandidate{c.id}}},
        {"dismiss", c.dismiss, {SideEffect::DismissCandidate{c.id}}},
    };
    EXPECT_EQ(ask.options, options) << c.id;
  }
  EXPECT_EQ(char_count(asks_of("candidate_m").front().question), 71u + 6u);

  // A second pass finds every candidate asked already.
  EXPECT_EQ(derive(), 0u);
  EXPECT_EQ(ask_count(), 3u);
}

TEST_F(CandidateAsks, OnlyAnOpenAskCountsForTheCandidate) {
  add_memory("candidate_m", "客户偏好邮件沟通", MemoryCandidateStatus::Pending);
  ASSERT_EQ(derive(), 1u);
  const std::string first = asks_of("candidate_m").front().id;

  // Shown as a bubble it is still open: nothing new.
  AgentAsk shown = asks_of("candidate_m").front();
  shown.status = AskStatus::BubbleShown;
  ASSERT_TRUE(store().upsert_agent_ask(shown));
  EXPECT_EQ(derive(), 0u);

  // Dismissed instead of answered, the candidate is still pending and is asked again.
  ASSERT_TRUE(service->asks().dismiss_agent_ask(first));
  EXPECT_EQ(derive(), 1u);
  const auto asks = asks_of("candidate_m");
  ASSERT_EQ(asks.size(), 2u);
  for (const AgentAsk& a : asks) {
    EXPECT_EQ(a.status, a.id == first ? AskStatus::Dismissed : AskStatus::Pending);
  }

  // A nudge about a candidate is no approval ask: the candidate still gets one.
  AgentAsk nudge = *create_agent_ask(AskKind::Nudge, AskUrgency::Whenever, "记住这条？", {}, {},
                                     AskOrigin{AskOrigin::Candidate{"candidate_n"}}, std::nullopt);
  ASSERT_TRUE(store().upsert_agent_ask(nudge));
  add_memory("candidate_n", "新候选", MemoryCandidateStatus::Pending);
  EXPECT_EQ(derive(), 1u);
  EXPECT_EQ(asks_of("candidate_n").size(), 2u);
}

}  // namespace
}  // namespace tandrel

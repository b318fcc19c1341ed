// Rule suggestions from stored mail: the suggestion classes and their order, the clusters by
// sender key, senders already named by a rule or candidate, and the candidate, ask and note made.
#include "app/rules/first_scan_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/mail/mail_service.h"
#include "app/rules/rule_service.h"
#include "app/tests/service_test_support.h"
#include "core/store/mail_heads.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;
using testing_support::Note;

constexpr std::string_view kSignalReason = "命中截止、账单或验证码信号，建议让坦德尔深读并复核";
constexpr std::string_view kSystemReason = "高频系统通知，建议只提醒不细读";
constexpr std::string_view kMarketingReason = "高频订阅/营销类发件人，建议请坦德尔忽略";

TEST(FirstScanSuggestion, ClassesInTheirOrder) {
  const FirstScanSuggestion signal{RuleResult::Allow, RuleAction::AiJudge, 80, kSignalReason};
  const FirstScanSuggestion system{RuleResult::Protect, RuleAction::NotifyOnly, 45, kSystemReason};
  const FirstScanSuggestion marketing{RuleResult::Block, RuleAction::Skip, 20, kMarketingReason};
  struct Case {
    std::string_view key;
    std::string_view text;
    size_t count;
    std::optional<FirstScanSuggestion> expected;
  };
  const Case cases[] = {
      {"billing@shop.example", "Your Invoice 发票 ", 2, signal},
      // The signal comes before the sender marks.
      {"no-reply@bank.example", "Monthly INVOICE ", 2, signal},
      {"newsletter@news.example", "报名截止 提醒 ", 5, signal},
      // A word inside a longer word still counts.
      {"friend@mail.example", "new postcode ", 2, signal},
      {"alice@mail.example", "验证码 123456 ", 2, signal},
      {"noreply@service.example", "周报已生成 ", 2, system},
      {"系统提醒@corp.example", "状态更新 ", 2, system},
      {"NOTIFY@Corp.example", "状态更新 ", 2, system},
      // Marketing needs three mails; two give nothing.
      {"newsletter@news.example", "本周精选 ", 2, std::nullopt},
      {"newsletter@news.example", "本周精选 ", 3, marketing},
      {"weekly-digest@news.example", "本周精选 ", 4, marketing},
      // Any other sender gets no suggestion, however often they write.
      {"alice@mail.example", "周末聚餐 ", 2, std::nullopt},
      {"alice@mail.example", "周末聚餐 ", 9, std::nullopt},
      // A single mail is never a cluster.
      {"billing@shop.example", "invoice ", 1, std::nullopt},
      {"noreply@service.example", "x ", 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(first_scan_suggestion(c.key, c.text, c.count), c.expected)
        << c.key << " / " << c.text << " / " << c.count;
  }
}

class FirstScanRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
  }

  void add_event(std::string sender, std::string subject,
                 std::optional<std::string> preview = std::nullopt) {
    IncomingMessage m;
    m.mailbox_id = "mbx_1";
    m.message_uid = std::to_string(++uid_);
    m.sender = std::move(sender);
    m.subject = std::move(subject);
    m.received_at = UtcTime{1700000000 + uid_, 0};
    MailEvent e = MailEvent::create(m);
    e.body_preview = std::move(preview);
    ASSERT_TRUE(store().insert_mail_event(e));
    // As the sync does for each mail it stores.
    first_scan_tally(service_->core->store())->fold(e);
    last_ = e;
  }

  std::vector<RuleCandidate> candidates() {
    auto all = store().list_rule_candidates();
    EXPECT_TRUE(all);
    return all ? *all : std::vector<RuleCandidate>{};
  }

  uint64_t suggest() {
    auto n = service_->rules().suggest_first_scan_rules();
    EXPECT_TRUE(n) << n.error().to_string();
    return n ? *n : 0;
  }

  SqliteStore& store() { return *service_->core->store(); }

  std::shared_ptr<TestApp> service_;
  int64_t uid_ = 0;
  MailEvent last_;
};

TEST_F(FirstScanRulesTest, OneCandidatePerFrequentSenderWithItsNote) {
  // Display name and bare address in other capitals are one sender.
  for (int i = 0; i < 5; ++i) {
    add_event(i % 2 ? "系统通知 <NoReply@Corp.Example>" : "noreply@corp.example", "状态更新");
  }
  // A sender who only writes often is proposed nothing.
  add_event("alice@mail.example", "周末聚餐");
  add_event("Alice <alice@mail.example>", "周末聚餐");

  EXPECT_EQ(suggest(), 1u);
  const auto made = candidates();
  ASSERT_EQ(made.size(), 1u);
  const RuleCandidate& c = made.front();
  EXPECT_EQ(c.status, RuleCandidateStatus::Pending);
  EXPECT_EQ(c.created_by_run_id, "first_scan_sender_cluster");
  RuleCandidateDraft expected;
  expected.predicate.sender = "noreply@corp.example";
  expected.result = RuleResult::Protect;
  expected.action = RuleAction::NotifyOnly;
  expected.priority = 45;
  expected.rationale = std::string(kSystemReason);
  expected.source_utterance =
      "首扫发现：noreply@corp.example 来了 5 封，高频系统通知，建议只提醒不细读";
  expected.parser_confidence = 0.86f;
  EXPECT_EQ(c.draft, expected);
  EXPECT_EQ(audit_notes(*service_),
            (std::vector<Note>{{"首扫规则建议", "生成 1 条候选", "first-scan-rule-suggestions"}}));

  // The sender is proposed once in the life of the database.
  EXPECT_EQ(suggest(), 0u);
  EXPECT_EQ(candidates().size(), 1u);
  EXPECT_EQ(audit_notes(*service_).size(), 1u);
}

// The suggestions derive the approval asks through the rules feature's port to the candidate
// asks: each new candidate is put to the user at once, not only at the next pass that derives them.
TEST_F(FirstScanRulesTest, EachSuggestedCandidateIsPutToTheUserAtOnce) {
  add_event("noreply@corp.example", "状态更新");
  add_event("noreply@corp.example", "状态更新");
  ASSERT_EQ(suggest(), 1u);
  const auto made = candidates();
  ASSERT_EQ(made.size(), 1u);
  auto asks = store().list_agent_asks(std::nullopt);
  ASSERT_TRUE(asks) << asks.error().to_string();
  ASSERT_EQ(asks->size(), 1u);
  EXPECT_EQ(asks->front().origin, AskOrigin{AskOrigin::Candidate{made.front().id}});
}

TEST_F(FirstScanRulesTest, SendersNamedByARuleOrAnyCandidateAreSkipped) {
  for (const char* sender : {"Ops <ops@corp.example>", "billing@shop.example"}) {
    add_event(sender, "Invoice 1");
    add_event(sender, "Invoice 2");
  }
  MailRule rule = MailRule::create(RuleType::Allow, "OPS@corp.example", RulePredicate{},
                                   RuleAction::AiJudge, 50);
  rule.enabled = false;
  ASSERT_TRUE(store().upsert_mail_rule(rule));
  RuleCandidateDraft draft;
  draft.predicate.sender = "Billing <billing@SHOP.example>";
  RuleCandidate rejected = RuleCandidate::create(draft, "run_1");
  rejected.status = RuleCandidateStatus::Rejected;
  ASSERT_TRUE(store().insert_rule_candidate(rejected));

  EXPECT_EQ(suggest(), 0u);
  EXPECT_EQ(candidates().size(), 1u);
  EXPECT_TRUE(audit_notes(*service_).empty());
}

TEST_F(FirstScanRulesTest, ThirdMarketingMailTipsTheClusterOnTheNextRun) {
  add_event("newsletter@news.example", "本周精选");
  add_event("newsletter@news.example", "本周精选");
  EXPECT_EQ(suggest(), 0u);
  add_event("newsletter@news.example", "本周精选", "订阅内容");
  EXPECT_EQ(suggest(), 1u);
  const auto made = candidates();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made.front().draft.result, RuleResult::Block);
  EXPECT_EQ(made.front().draft.action, RuleAction::Skip);
  EXPECT_EQ(made.front().draft.priority, 20);
}

TEST(FirstScanTally, ThousandsOfMailAreCountedAsAMailByMailCountDoes) {
  // Enough mail that the tally's table of ids grows several times, and one id longer than the
  // blocks the ids are kept in; mail counted again after its preview changed, or unchanged.
  FirstScanTally tally;
  ASSERT_TRUE(tally.load(MailHeads(), tally.generation()));
  struct Expected {
    uint64_t count = 0;
    uint64_t with_signal = 0;
    int64_t newest = 0;
  };
  std::map<std::string, Expected> expected;
  std::vector<MailEvent> stored;
  std::vector<bool> signal;
  std::vector<std::string> sender_of;
  uint64_t state = 7;
  const auto pick = [&](uint64_t n) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % n;
  };
  for (int i = 0; i < 3000; ++i) {
    MailEvent e;
    e.id = i == 1500 ? std::string(70'000, 'x') : "event-" + std::to_string(i * 7919);
    const std::string sender = "s" + std::to_string(pick(90)) + "@mail.example";
    e.sender = "Someone <" + sender + ">";
    e.subject = pick(3) == 0 ? "Invoice 42" : "Hello";
    e.received_at = UtcTime{1'700'000'000 + i, 0};
    tally.fold(e);
    Expected& x = expected[sender];
    ++x.count;
    x.newest = e.received_at.seconds;
    const bool has = e.subject == "Invoice 42";
    if (has) ++x.with_signal;
    stored.push_back(e);
    signal.push_back(has);
    sender_of.push_back(sender);
  }
  for (int n = 0; n < 1000; ++n) {
    const size_t at = pick(stored.size());
    MailEvent e = stored[at];
    const bool deadline = pick(2) == 0;
    e.body_preview = deadline ? "请在截止日期前回复" : "你好";
    const bool has = deadline || e.subject == "Invoice 42";
    tally.fold(e);
    if (has != signal[at]) {
      Expected& x = expected[sender_of[at]];
      if (has) {
        ++x.with_signal;
      } else {
        --x.with_signal;
      }
      signal[at] = has;
    }
  }
  std::vector<std::pair<int64_t, FirstScanTally::Cluster>> want;
  for (const auto& [sender, x] : expected) {
    if (x.count >= 2) want.push_back({x.newest, {sender, x.count, x.with_signal}});
  }
  std::sort(want.begin(), want.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  const std::vector<FirstScanTally::Cluster> got = tally.frequent_clusters();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].sender_key, want[i].second.sender_key);
    EXPECT_EQ(got[i].count, want[i].second.count);
    EXPECT_EQ(got[i].with_signal, want[i].second.with_signal);
  }
}

TEST(FirstScanTally, AMailCarriesASignalExactlyWhenItsJoinedTextHoldsASignalWord) {
  // The tally reads each mail's subject and preview for the words; the suggestion reads a
  // cluster's joined text: both must agree on every text, in any case and at any place.
  struct Case {
    std::string subject;
    std::optional<std::string> preview;
  };
  const std::vector<Case> cases = {
      {"Hello", std::nullopt},
      {"Hello", "nothing to see"},
      {"INVOICE attached", std::nullopt},
      {"Your receipt", "Thanks"},
      {"Re: plan", "Payment DUE tomorrow"},
      {"ends with deadlin", "e"},
      {"verification", "CODE 1234"},
      {"One-time OtP", std::nullopt},
      {"", "请在截止日期前回复"},
      {"截", "止"},
      {"对账单", std::nullopt},
      {"最后期", "限"},
      {"本月账", "单"},
      {"校验码：9921", std::nullopt},
      {"cod", "e"},
      {"Expires", ""},
      {"befor", "e noon"},
      {"😀 发票", "é"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject + " | " + c.preview.value_or("(none)"));
    FirstScanTally tally;
    ASSERT_TRUE(tally.load(MailHeads(), tally.generation()));
    for (int i = 0; i < 2; ++i) {
      MailEvent e;
      e.id = "event-" + std::to_string(i);
      e.sender = "someone@mail.example";
      e.subject = c.subject;
      e.body_preview = c.preview;
      e.received_at = UtcTime{1'700'000'000 + i, 0};
      tally.fold(e);
    }
    const std::vector<FirstScanTally::Cluster> clusters = tally.frequent_clusters();
    ASSERT_EQ(clusters.size(), 1u);
    const std::string joined = c.subject + " " + c.preview.value_or("");
    const auto suggested = first_scan_suggestion("someone@mail.example", joined, 2);
    const bool joined_signal = suggested && suggested->rationale == kSignalReason;
    EXPECT_EQ(clusters[0].with_signal > 0, joined_signal);
  }
}

TEST_F(FirstScanRulesTest, StoredMailIsReadOnceThenFollowedByWhatIsFolded) {
  // Two newsletters are not yet a cluster worth a rule.
  add_event("newsletter@news.example", "本周精选");
  add_event("newsletter@news.example", "本周精选");
  EXPECT_EQ(suggest(), 0u);

  // A pass does not read the stored mail again: two mails stored behind the tally's back (in
  // another mailbox) make no suggestion yet...
  IncomingMessage m;
  m.mailbox_id = "mbx_2";
  m.sender = "bob@mail.example";
  m.subject = "Invoice";
  for (int i = 0; i < 2; ++i) {
    m.message_uid = std::to_string(900 + i);
    m.received_at = UtcTime{1700000900 + i, 0};
    ASSERT_TRUE(store().insert_mail_event(MailEvent::create(m)));
  }
  EXPECT_EQ(suggest(), 0u);

  // ...while a body that arrives later counts: its preview now holds a signal word.
  MailEvent with_body = last_;
  with_body.body_preview = "请在截止日期前回复";
  first_scan_tally(service_->core->store())->fold(with_body);
  EXPECT_EQ(suggest(), 1u);
  auto made = candidates();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made.front().draft.predicate.sender, "newsletter@news.example");
  EXPECT_EQ(made.front().draft.result, RuleResult::Allow);

  // Deleting a mailbox's mail makes the next pass read the store whole again.
  MailboxAccount account;
  account.id = "mbx_1";
  account.email = "me@mail.example";
  ASSERT_TRUE(store().upsert_mailbox_account(account));
  ASSERT_TRUE(service_->mail().clear_mailbox_cache("mbx_1"));
  EXPECT_EQ(suggest(), 1u);
  std::vector<std::string> senders;
  for (const RuleCandidate& c : candidates()) senders.push_back(*c.draft.predicate.sender);
  std::sort(senders.begin(), senders.end());
  EXPECT_EQ(senders, (std::vector<std::string>{"bob@mail.example", "newsletter@news.example"}));
}

}  // namespace
}  // namespace tandrel

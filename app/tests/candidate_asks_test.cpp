// Approval asks of pending candidates in a real store: one ask per pending memory, rule and
// assignment candidate with its exact texts and options, none for reviewed candidates, nothing
// more on a second pass, a new ask once the user dismissed the old one, the ask withdrawn once
// its candidate is decided by any other path, each writer of candidates leaving them asked, and
// one ask for one thing proposed by many mails.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/agent/agent_service.h"
#include "app/asks/ask_service.h"
#include "app/assignments/assignment_service.h"
#include "app/memory/memory_service.h"
#include "app/rules/rule_service.h"
#include "app/tests/service_test_support.h"
#include "app/threads/thread_service.h"
#include "app/wire/core_views.h"
#include "app/wire/memory_views.h"
#include "app/wire/rule_views.h"
#include "core/harness/triage_tasks.h"

namespace tandrel {
namespace {

// Puts candidates into the store, lets derive_candidate_asks turn them into asks, and finds those
// asks again by their origin. Most tests seed candidates directly; others go through the services
// or the harness task that write them, to see what those leave behind. Deciding a candidate
// through the memory, rule, assignment or agent service must close its ask, and a later derivation
// that returns 0 shows that nothing is left to ask. The clock stands still throughout, so the
// order of records cannot be read from their times.
constexpr UtcTime kCandidateAsksNow{1'750'000'000, 0};

// The add_ helpers return void so that they can use ASSERT, and they take fixed ids because
// options, origins and context references are compared with them. Their ASSERT leaves the helper
// alone; the calling test runs on.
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

  // Every rule drafted here blocks the same sender domain. Tests vary the id, the status and the
  // utterance, which is the text the question quotes.
  void add_rule(const std::string& id, std::string utterance, RuleCandidateStatus status) {
    RuleCandidate c;
    c.id = id;
    c.draft.predicate.sender_domain = "promo.example.com";
    c.draft.result = RuleResult::Block;
    c.draft.action = RuleAction::Skip;
    c.draft.priority = 20;
    c.draft.source_utterance = std::move(utterance);
    c.status = status;
    c.created_at = kCandidateAsksNow;
    ASSERT_TRUE(store().insert_rule_candidate(c));
  }

  // The title is what the question quotes, not the utterance or the instruction. The trigger lies
  // one hour after the clock's time.
  void add_assignment(const std::string& id, std::string title, AssignmentCandidateStatus status) {
    AssignmentCandidate c;
    c.id = id;
    c.draft.title = std::move(title);
    c.draft.instruction = "没回复就提醒我";
    c.draft.trigger =
        AssignmentTrigger{AssignmentTrigger::At{{kCandidateAsksNow.seconds + 3600, 0}}};
    c.draft.watch_scope = WatchScope{WatchScope::FromSender{"zhang@partner.com"}};
    c.draft.success_condition = SuccessCondition{SuccessCondition::ReplyReceived{}};
    c.draft.source_utterance = "周五前没回就提醒我";
    c.draft.parser_confidence = 0.9f;
    c.status = status;
    c.created_at = kCandidateAsksNow;
    ASSERT_TRUE(store().insert_assignment_candidate(c));
  }

  // Returns how many asks this pass made. Asks it withdrew are not in the number, as the archived
  // memory case below shows. The error text is read when the check fails and not otherwise.
  uint64_t derive() {
    auto n = service->asks().derive_candidate_asks();
    EXPECT_TRUE(n) << n.error().to_string();
    return n ? *n : 0;
  }

  std::vector<AgentAsk> asks_of(const std::string& candidate_id) {
    // Passing no status brings closed asks too, so the sizes checked below include dismissed and
    // superseded ones.
    auto all = store().list_agent_asks(std::nullopt);
    EXPECT_TRUE(all);
    std::vector<AgentAsk> out;
    for (const AgentAsk& a : all ? *all : std::vector<AgentAsk>{}) {
      // Matches on the origin alone, whatever the ask's kind: a nudge about the candidate is
      // returned next to its approval ask.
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
  // Alternates a three-byte and a one-byte character, 50 of each, so a cut made by bytes would
  // give another result than one made by characters.
  for (int i = 0; i < 100; ++i) long_title += (i % 2 == 0) ? "记" : "a";
  add_memory("candidate_m", long_title, MemoryCandidateStatus::Pending);
  add_rule("rule_candidate_r", "  \t", RuleCandidateStatus::Pending);
  add_assignment("assignment_candidate_a", " 周五前催报价 ", AssignmentCandidateStatus::Pending);
  // Reviewed candidates of every kind get none.
  add_memory("candidate_done", "旧记忆", MemoryCandidateStatus::Approved);
  add_rule("rule_candidate_done", "旧规则", RuleCandidateStatus::Rejected);
  add_assignment("assignment_candidate_expired", "旧嘱托", AssignmentCandidateStatus::Expired);
  add_assignment("assignment_candidate_done", "旧嘱托", AssignmentCandidateStatus::Approved);

  // Seven candidates are stored and three are pending.
  EXPECT_EQ(derive(), 3u);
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
  // The question trims and shortens the text, while the context label keeps it as stored. The long
  // title keeps 71 characters, 36 of three bytes and 35 of one, which is the 143 bytes taken by
  // substr, and then an ellipsis. The blank utterance trims to nothing, yet its rule is still
  // asked about.
  const Case cases[] = {
      {"candidate_m", long_title, "记住「" + long_title.substr(0, 36 * 3 + 35) + "…」？", "记住",
       "忽略"},
      {"rule_candidate_r", "  \t", "启用规则「」？", "启用", "拒绝"},
      {"assignment_candidate_a", " 周五前催报价 ", "创建嘱托「周五前催报价」？", "创建", "忽略"},
  };
  for (const Case& c : cases) {
    const auto asks = asks_of(c.id);
    // ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ(asks.size(), 1u) << c.id;
    const AgentAsk& ask = asks.front();
    EXPECT_EQ(ask.question, c.question) << c.id;
    EXPECT_EQ(ask.kind, AskKind::Approval);
    EXPECT_EQ(ask.urgency, AskUrgency::Whenever);
    EXPECT_EQ(ask.status, AskStatus::Pending);
    EXPECT_EQ(ask.channel_plan, ChannelPlan{ChannelPlan::SentinelOnly{}});
    EXPECT_EQ(ask.expires_at, std::nullopt);
    // The label is the full untrimmed text, so nothing cut from the question is lost to the user.
    EXPECT_EQ(ask.context_refs, (std::vector<ContextRef>{{ContextKind::Candidate, c.id, c.shown}}));
    const std::vector<AskOption> options = {
        {"approve", c.approve, {SideEffect::ApproveCandidate{c.id}}},
        {"dismiss", c.dismiss, {SideEffect::DismissCandidate{c.id}}},
    };
    EXPECT_EQ(ask.options, options) << c.id;
  }
  // 71 characters of title plus 6 around them: three before the title, then the ellipsis, the
  // closing quote and the question mark.
  EXPECT_EQ(char_count(asks_of("candidate_m").front().question), 71u + 6u);

  // A second pass finds every candidate asked already.
  EXPECT_EQ(derive(), 0u);
  EXPECT_EQ(ask_count(), 3u);
}

TEST_F(CandidateAsks, OnlyAnOpenAskCountsForTheCandidate) {
  add_memory("candidate_m", "客户偏好邮件沟通", MemoryCandidateStatus::Pending);
  ASSERT_EQ(derive(), 1u);
  // Kept by id, because after the dismissal the candidate has two asks and their order is not
  // relied on.
  const std::string first = asks_of("candidate_m").front().id;

  // Shown as a bubble it is still open: nothing new.
  AgentAsk shown = asks_of("candidate_m").front();
  shown.status = AskStatus::BubbleShown;
  ASSERT_TRUE(store().upsert_agent_ask(shown));
  EXPECT_EQ(derive(), 0u);

  // Dismissed instead of answered, the candidate is still pending and the dismissal asks again.
  ASSERT_TRUE(service->asks().dismiss_agent_ask(first));
  // Returns 0 because dismiss_agent_ask has already made the follow-up ask; the two asks checked
  // next prove it.
  EXPECT_EQ(derive(), 0u);
  const auto asks = asks_of("candidate_m");
  ASSERT_EQ(asks.size(), 2u);
  for (const AgentAsk& a : asks) {
    // The old ask must stay dismissed rather than be reopened; the new one is a separate record.
    EXPECT_EQ(a.status, a.id == first ? AskStatus::Dismissed : AskStatus::Pending);
  }

  // A nudge about a candidate is no approval ask: the candidate still gets one.
  AgentAsk nudge = *create_agent_ask(AskKind::Nudge, AskUrgency::Whenever, "记住这条？", {}, {},
                                     AskOrigin{AskOrigin::Candidate{"candidate_n"}}, std::nullopt);
  // Stored before its candidate exists, so the derivation meets an open ask with the right origin
  // but the wrong kind.
  ASSERT_TRUE(store().upsert_agent_ask(nudge));
  add_memory("candidate_n", "新候选", MemoryCandidateStatus::Pending);
  EXPECT_EQ(derive(), 1u);
  EXPECT_EQ(asks_of("candidate_n").size(), 2u);
}

TEST_F(CandidateAsks, TheAskIsWithdrawnOnceItsCandidateIsDecidedAnyOtherWay) {
  struct Case {
    const char* name;
    std::string id;
    std::function<void(const std::string&)> decide;
    AskStatus after;  // of the candidate's ask, read before any further derivation
  };
  // An ASSERT inside a lambda returns from the lambda, not from the test, so a failed decision
  // still lets the status check below run and report.
  const auto ok = [](const auto& r) { ASSERT_TRUE(r) << r.error().to_string(); };
  // Each decide takes one route to a decision. The lambdas capture by reference and look things up
  // when called, after the candidates and asks exist.
  const std::vector<Case> cases = {
      {"memory approved on the memory screen", "candidate_m1",
       [&](const std::string& id) { ok(service->memory().approve_memory_candidate(id)); },
       AskStatus::Superseded},
      {"memory rejected on the memory screen", "candidate_m2",
       [&](const std::string& id) { ok(service->memory().reject_memory_candidate(id)); },
       AskStatus::Superseded},
      {"rule approved on the rules page", "rule_candidate_r1",
       [&](const std::string& id) {
         ok(service->rules().approve_rule_candidate(id, std::nullopt));
       },
       AskStatus::Superseded},
      {"rule rejected on the rules page", "rule_candidate_r2",
       [&](const std::string& id) { ok(service->rules().reject_rule_candidate(id)); },
       AskStatus::Superseded},
      {"assignment created from its candidate", "assignment_candidate_a1",
       [&](const std::string& id) { ok(service->assignments().approve_assignment_candidate(id)); },
       AskStatus::Superseded},
      {"assignment candidate rejected", "assignment_candidate_a2",
       [&](const std::string& id) { ok(service->assignments().reject_assignment_candidate(id)); },
       AskStatus::Superseded},
      // Its own answer decides it: the answer stays recorded.
      {"approved through its own ask", "candidate_m3",
       [&](const std::string& id) {
         // The one case that ends as Answered: the ask that carries the decision must not be
         // superseded by the closing of its own candidate.
         ok(service->agent().answer_agent_ask(asks_of(id).front().id, "approve", std::nullopt,
                                              "sentinel"));
       },
       AskStatus::Answered},
      // Decided by a writer that asks nothing of the asks (old candidates archived at a tick): the
      // next derivation withdraws it.
      {"memory archived unreviewed", "candidate_m4",
       [&](const std::string& id) {
         // Writes the status straight to the store, past the services, so the ask is still open
         // until the derivation below. That pass returns 0 although it closes an ask, because it
         // makes none.
         MemoryCandidate c = **store().get_memory_candidate(id);
         c.set_review_status(MemoryCandidateStatus::Expired);
         ASSERT_TRUE(store().update_memory_candidate(c));
         EXPECT_EQ(derive(), 0u);
       },
       AskStatus::Superseded},
  };
  for (const Case& c : cases) {
    // The id's prefix picks the kind of candidate to seed. A new case whose id has none of these
    // prefixes would seed nothing, and the count after the loop would fail. Each text includes the
    // id, which keeps the texts distinct.
    if (c.id.starts_with("candidate_m"))
      add_memory(c.id, "客户偏好 " + c.id, MemoryCandidateStatus::Pending);
    if (c.id.starts_with("rule_")) add_rule(c.id, "屏蔽促销 " + c.id, RuleCandidateStatus::Pending);
    if (c.id.starts_with("assignment_")) {
      add_assignment(c.id, "催报价 " + c.id, AssignmentCandidateStatus::Pending);
    }
  }
  // Every candidate is asked about before the first one is decided, so a decision that closed
  // another candidate's ask would show in that candidate's own check.
  ASSERT_EQ(derive(), cases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(asks_of(c.id).size(), 1u);
    c.decide(c.id);
    const auto asks = asks_of(c.id);
    // Still one: the ask is closed in place and no replacement is made, unlike after a dismissal.
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks.front().status, c.after);
  }
  // Nothing is left to ask, and nothing asked again.
  EXPECT_EQ(derive(), 0u);
  EXPECT_EQ(ask_count(), cases.size());
}

// Each writer of candidates derives the asks after its write: the candidate is asked about
// before anything reads the asks.
TEST_F(CandidateAsks, EveryWriterOfACandidateLeavesItAsked) {
  const auto ok = [](const auto& r) { ASSERT_TRUE(r) << r.error().to_string(); };
  // Stores a thread line over the given mail ids and returns it, since one case needs the line's
  // id.
  const auto active_line = [&](std::vector<std::string> members) {
    ThreadLine line =
        ThreadLine::create("报价", "进展", ThreadUrgency::Calm, std::move(members), "r");
    EXPECT_TRUE(store().insert_thread_line(line));
    return line;
  };
  const auto mail = [&](const std::string& id) {
    IncomingMessage m;
    m.mailbox_id = "mbx_1";
    m.message_uid = id;
    m.sender = "Li <li@corp.com>";
    m.subject = "报价 " + id;
    m.received_at = kCandidateAsksNow;
    MailEvent e = MailEvent::create(m);
    // Replaces the created id with a known one, so that thread lines can list the mail as a
    // member.
    e.id = id;
    EXPECT_TRUE(store().insert_mail_event(e));
  };
  const struct {
    const char* name;
    std::function<void()> write;
  } cases[] = {
      {"the notification responses aggregated",
       [&] {
         // Five opened bubbles from one sender, an hour old and a second apart, are enough for one
         // candidate.
         for (int i = 0; i < 5; ++i) {
           auto n =
               NotificationEvent::create("reminder_1", "event_1", "mb_1", "li@corp.com", "bubble",
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt);
           n.shown_at = UtcTime{kCandidateAsksNow.seconds - 3600 - i, 0};
           n.user_action = NotificationUserAction::Opened;
           ASSERT_TRUE(store().insert_notification_event(n));
         }
         auto made = service->memory().run_notify_response_aggregator();
         ok(made);
         EXPECT_EQ(*made, 1u);
       }},
      {"a contact proposed from the thread lines",
       [&] {
         // Three mails from the same address on one line lead to one contact candidate, not three.
         for (const char* id : {"e1", "e2", "e3"}) mail(id);
         active_line({"e1", "e2", "e3"});
         auto made = service->memory().propose_contact_memory_candidates();
         ok(made);
         EXPECT_EQ(*made, 1u);
       }},
      {"a thread line reported wrong",
       [&] {
         mail("e1");
         const ThreadLine line = active_line({"e1"});
         ok(service->threads().report_thread_line_feedback(line.id, std::string("焦点不对")));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Called by hand so that each case starts on a new store. Otherwise candidates would add up,
    // giving 2 in the second case where 1 is expected, and mail e1 would be inserted twice.
    SetUp();
    c.write();
    auto pending = store().list_memory_candidates();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->size(), 1u);
    // Has to come before derive(), which would make a missing ask itself and so hide that the
    // writer left it out.
    EXPECT_EQ(testing_support::candidates_without_ask(*service), std::vector<std::string>{});
    EXPECT_EQ(derive(), 0u);
  }
}

TEST_F(CandidateAsks, AWithdrawnAskNoLongerDecidesWhatWasDecidedElsewhere) {
  add_rule("rule_candidate_r", "屏蔽促销邮件", RuleCandidateStatus::Pending);
  add_assignment("assignment_candidate_a", "周五前催报价", AssignmentCandidateStatus::Pending);
  ASSERT_EQ(derive(), 2u);
  // The ids are taken while the asks are open, to answer these same asks after their candidates
  // are decided.
  const std::string rule_ask = asks_of("rule_candidate_r").front().id;
  const std::string assignment_ask = asks_of("assignment_candidate_a").front().id;

  // The rule is approved on the rules page and switched off again; the assignment is created
  // from its candidate on the sentinel screen.
  auto rule = service->rules().approve_rule_candidate("rule_candidate_r", std::nullopt);
  ASSERT_TRUE(rule) << rule.error().to_string();
  auto off = service->rules().toggle_rule(rule->id);
  // toggle_rule returns the new state, so false means the rule is now off.
  ASSERT_TRUE(off && !*off);
  ASSERT_TRUE(service->assignments().approve_assignment_candidate("assignment_candidate_a"));

  // The asks of the candidates are closed: "启用" there does not turn the rule back on, and "创建"
  // makes no second assignment.
  for (const std::string& ask : {rule_ask, assignment_ask}) {
    // Answers the closed ask as if from a stale screen. The refusal must come before the option's
    // effect: approving would otherwise switch on a rule the user has switched off.
    auto answered = service->agent().answer_agent_ask(ask, "approve", std::nullopt, "sentinel");
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().to_string(),
              "core: validation error: agent ask is already terminal");
  }
  EXPECT_FALSE((*store().get_mail_rule(rule->id))->enabled);
  // The one assignment is the one created from the candidate above.
  EXPECT_EQ(store().list_user_assignments(std::nullopt)->size(), 1u);
  auto listed = service->asks().list_agent_asks();
  ASSERT_TRUE(listed);
  for (const AgentAskDto& ask : *listed) {
    EXPECT_NE(ask.status, AskStatus::Pending) << ask.question;
  }
}

TEST_F(CandidateAsks, OneThingProposedByManyMailsIsAskedOnce) {
  ModelMemoryCandidate contact;
  contact.kind = MemoryKind::Contact;
  contact.title = "联系人：张伟";
  contact.confidence = 0.8f;
  // Runs the memory proposal task as one mail would, with its own event, run and input hash. Kind
  // and title stay the same between calls and the summary changes.
  const auto propose = [&](const std::string& event_id, std::string summary) {
    ModelMemoryCandidate draft = contact;
    draft.summary = std::move(summary);
    HarnessRequest request;
    request.event_id = event_id;
    request.task_type = HarnessTaskType::ProposeMemory;
    request.access_level = AccessLevel::Metadata;
    request.input_hash = "hash_" + event_id;
    request.output_schema = "tandrel.memory.v1";
    auto r = run_propose_memory_task(store(), request, std::nullopt, {draft}, event_id,
                                     "run_" + event_id);
    ASSERT_TRUE(r) << r.error().to_string();
  };
  propose("event_1", "华信科技项目经理");
  propose("event_2", "负责报价");
  propose("event_3", " 华信科技 张伟");
  // Three mails with three different summaries give one ask, so a differing summary does not make
  // it another thing.
  ASSERT_EQ(derive(), 1u);
  auto listed = service->asks().list_agent_asks();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().question, "记住「联系人：张伟」？");

  // Once remembered, a later mail does not ask about it again.
  ASSERT_TRUE(
      service->agent().answer_agent_ask(listed->front().id, "approve", std::nullopt, "sentinel"));
  // Repeats the first summary from a new mail, after the contact was approved: both the derivation
  // and the total show that no ask is added.
  propose("event_4", "华信科技项目经理");
  EXPECT_EQ(derive(), 0u);
  EXPECT_EQ(ask_count(), 1u);
}

}  // namespace
}  // namespace tandrel

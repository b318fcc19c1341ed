// Deciding an assignment's success condition: the conditions read from the record and the stored
// mail, and the AI review with its routing, its escalation from the fast to the capable tier
// and its audit notes, against two scripted model servers (fast and capable).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/ai/model_tiers.h"
#include "app/assignments/assignment_service.h"
#include "app/tests/assignment_test_support.h"
#include "core/records/harness_run.h"

namespace tandrel {
namespace {

using testing::ScriptedReply;
using testing_support::at_offset;
using testing_support::kAssignmentNow;
using testing_support::Note;
using testing_support::review_reply;
using C = SuccessCondition;
using T = AssignmentTrigger;

// An AI-judged condition with a default description, for tests in which the wording does not
// matter.
C ai(std::string description = "张总确认了报价并给出交期") {
  return C{C::AiJudgedSatisfied{std::move(description)}};
}

class AssignmentReview : public testing_support::AssignmentFixture {
 protected:
  // Stores the assignment first and evaluates the very record that was stored. The time is a plain
  // argument and the fixture's clock stays put, so a case can look at any moment without moving
  // the clock.
  AppResult<bool> evaluate(testing_support::AssignmentSpec spec, UtcTime now = kAssignmentNow) {
    return service->assignments().evaluate_success_condition(add_assignment(spec), now);
  }

  // ASSERT cannot be used in a function that returns a value, so a failed listing is recorded by
  // EXPECT and an empty list is returned.
  std::vector<HarnessRun> runs() {
    auto all = service->core->harness()->list_harness_runs(std::nullopt);
    EXPECT_TRUE(all);
    return all ? *all : std::vector<HarnessRun>{};
  }
};

TEST_F(AssignmentReview, ConditionsDecidedWithoutTheModel) {
  // One matching mail exactly at creation time, one a second earlier, one from someone else.
  add_event("event_on_time", "张总 <Zhang@Partner.com>", kAssignmentNow);
  add_event("event_other", "li@else.com", at_offset(100));
  // One row holds everything the decision depends on: condition, trigger, creation time, status
  // and the moment of evaluation.
  struct Case {
    const char* name;
    C condition;
    T trigger;
    UtcTime created_at;
    AssignmentStatus status;
    UtcTime now;
    bool met;
  };
  const T at{T::At{at_offset(3600)}};
  // The deadline counts, not the earlier moment the 600 second lead time gives: the condition is
  // still unmet at 7199, long after 6600, and met at exactly 7200.
  const T before{T::Before{at_offset(7200), 600}};
  // For a recurring trigger the end time serves as the deadline, so the condition is met at 900.
  const T recurring{T::RecurringUntil{600, at_offset(900)}};
  // An event trigger carries no time, so its deadline never passes, not even a billion seconds
  // later.
  const T on_event{T::OnEvent{EventTrigger{EventTrigger::DecisionItemResolved{"decision_1"}}}};
  // Boundaries are inclusive: a mail at the creation second counts, and so does the deadline
  // second itself. An empty any is unmet and an empty all is met, which is what lets the empty all
  // inside the nested case leave the outcome to its sibling.
  const Case cases[] = {
      {"reply at created_at", C{C::ReplyReceived{}}, at, kAssignmentNow, AssignmentStatus::Active,
       kAssignmentNow, true},
      {"reply a second early", C{C::ReplyReceived{}}, at, at_offset(1), AssignmentStatus::Active,
       kAssignmentNow, false},
      {"manual, active", C{C::ManualMark{}}, at, kAssignmentNow, AssignmentStatus::Active,
       kAssignmentNow, false},
      {"manual, awaiting", C{C::ManualMark{}}, at, kAssignmentNow,
       AssignmentStatus::AwaitingUserResponse, kAssignmentNow, false},
      {"manual, completed", C{C::ManualMark{}}, at, kAssignmentNow, AssignmentStatus::Completed,
       kAssignmentNow, true},
      {"deadline at the before deadline", C{C::DeadlinePassed{}}, before, kAssignmentNow,
       AssignmentStatus::Active, at_offset(7200), true},
      {"deadline a second before", C{C::DeadlinePassed{}}, before, kAssignmentNow,
       AssignmentStatus::Active, at_offset(7199), false},
      {"deadline of recurring until", C{C::DeadlinePassed{}}, recurring, kAssignmentNow,
       AssignmentStatus::Active, at_offset(900), true},
      {"deadline of on_event", C{C::DeadlinePassed{}}, on_event, kAssignmentNow,
       AssignmentStatus::Active, at_offset(1'000'000'000), false},
      {"any of none", C{C::Any{}}, at, kAssignmentNow, AssignmentStatus::Active, kAssignmentNow,
       false},
      {"all of none", C{C::All{}}, at, kAssignmentNow, AssignmentStatus::Active, kAssignmentNow,
       true},
      {"all with an unmet member", C{C::All{{C{C::ReplyReceived{}}, C{C::DeadlinePassed{}}}}}, at,
       kAssignmentNow, AssignmentStatus::Active, kAssignmentNow, false},
      {"nested any inside all",
       C{C::All{{C{C::Any{{C{C::ManualMark{}}, C{C::ReplyReceived{}}}}}, C{C::All{}}}}}, at,
       kAssignmentNow, AssignmentStatus::Active, kAssignmentNow, true},
      // The model is never asked: a met member ends any, an unmet one ends all.
      {"any stops before the AI", C{C::Any{{C{C::ReplyReceived{}}, ai()}}}, at, kAssignmentNow,
       AssignmentStatus::Active, kAssignmentNow, true},
      {"all stops before the AI", C{C::All{{C{C::ManualMark{}}, ai()}}}, at, kAssignmentNow,
       AssignmentStatus::Active, kAssignmentNow, false},
  };
  // Each row keeps the default id, so its upsert takes the place of the previous row's assignment
  // while the two mails stay in the store.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::AssignmentSpec spec;
    spec.condition = c.condition;
    spec.trigger = c.trigger;
    spec.created_at = c.created_at;
    spec.status = c.status;
    auto met = evaluate(spec, c.now);
    // The value is read right after, so an error ends the test here. The trace names the row.
    ASSERT_TRUE(met) << met.error().to_string();
    EXPECT_EQ(*met, c.met);
  }
  // A review leaves a run record, as the next test shows, so an empty list proves that the two
  // cases holding an AI member really stopped before it.
  EXPECT_TRUE(runs().empty());
}

TEST_F(AssignmentReview, FailedFastReviewEscalatesOnceToCapableWithoutANote) {
  auto fast = start_server();
  auto capable = start_server();
  ASSERT_TRUE(fast && capable);
  // Each tier gets its own server and key, so request counts and the authorization header tell
  // which tier was called.
  use_tier(ModelTier::Fast, fast.get());
  use_tier(ModelTier::Capable, capable.get());
  add_event("event_1", "zhang@partner.com", at_offset(10));
  // Replies are queued before the evaluation because the calls happen inside it. The 503 fails the
  // fast review, and the answer waiting at the capable server then decides the result.
  fast->push(ScriptedReply::raw(503, "overloaded"));
  capable->push(review_reply(true));

  testing_support::AssignmentSpec spec;
  spec.condition = ai("  张总确认了报价并给出交期  ");
  auto met = evaluate(spec);
  ASSERT_TRUE(met) << met.error().to_string();
  EXPECT_TRUE(*met);

  // The counts are asserted before requests()[0] is read, and exactly one each shows that neither
  // tier was tried twice.
  ASSERT_EQ(fast->request_count(), 1u);
  ASSERT_EQ(capable->request_count(), 1u);
  EXPECT_EQ(capable->requests()[0].header("authorization"), "Bearer sk-capable");
  // The same input both times, the description trimmed and the matching mail as evidence.
  EXPECT_EQ(fast->requests()[0].json().find("messages")->dump(),
            capable->requests()[0].json().find("messages")->dump());
  // Element 1 of the messages is the one that carries the review input.
  const std::string user = *(*capable->requests()[0].json().find("messages")->as_array())[1]
                                .find("content")
                                ->as_string();
  // The input is printed with a space after each colon, and the search text has to match that. The
  // spaces around the description in the condition are gone.
  EXPECT_NE(user.find("\"user_description\": \"张总确认了报价并给出交期\""), std::string::npos);
  EXPECT_NE(user.find("\"id\": \"event_1\""), std::string::npos);

  // A failure that the escalation makes good is not reported to the user's audit notes, though it
  // still counts against the fast tier's health below.
  EXPECT_TRUE(notes("protect").empty());
  const AiRuntime runtime = service->ai_runtime->copy();
  // The capable tier's success does not reset the fast tier's failure count; each tier keeps its
  // own.
  EXPECT_EQ(runtime.fast_health.consecutive_failures, 1u);
  EXPECT_EQ(runtime.capable_health.consecutive_failures, 0u);

  // Two runs: the fast one failed, the capable one succeeded with its cost.
  auto all = runs();
  ASSERT_EQ(all.size(), 2u);
  // Puts the fast run first whatever order the list has, so the checks below can use fixed
  // positions.
  if (all[0].cost.tier_used == ModelTier::Capable) std::swap(all[0], all[1]);
  EXPECT_EQ(all[0].status, HarnessRunStatus::Failed);
  EXPECT_EQ(all[0].error_code, "adapter_error");
  // For a review the run's event_id holds the assignment's id, not that of the mail used as
  // evidence.
  EXPECT_EQ(all[0].event_id, "assignment_1");
  EXPECT_EQ(all[1].status, HarnessRunStatus::Succeeded);
  EXPECT_EQ(all[1].cost.tier_used, ModelTier::Capable);
  EXPECT_EQ(all[1].cost.model_used, "capable-model");
  EXPECT_EQ(all[1].cost.usage_source, UsageSource::Estimated);
  EXPECT_GT(all[1].cost.input_tokens_uncached, 0u);
}

TEST_F(AssignmentReview, FailurePathsAndTheirNotes) {
  auto fast = start_server();
  auto capable = start_server();
  ASSERT_TRUE(fast && capable);
  // The call counts do double duty: they are the expected number of requests and also decide
  // whether a failing reply is queued.
  struct Case {
    const char* name;
    bool fast_usable;
    bool capable_usable;
    bool capable_override;
    std::string error;
    std::vector<Note> notes;
    size_t fast_calls;
    size_t capable_calls;
  };
  // Ends with the status and body scripted below, so it has to change together with them.
  const std::string http_error =
      "core: adapter error: assignment review API returned HTTP 500: down";
  // In the first row the fast review fails and the capable tier has no key: the error speaks of
  // the capable tier and no note is left. In the second the override goes straight to capable,
  // whose failure is final and noted. In the third no request is sent at all, and the pause is
  // noted.
  const Case cases[] = {
      {"escalation target unavailable", true, false, false, "validation: 高级模型不可用", {}, 1, 0},
      {"capable by override is not retried",
       true,
       true,
       true,
       http_error,
       {{"嘱托 AI 复核失败", http_error, "assignment_1"}},
       0,
       1},
      {"no usable tier",
       false,
       false,
       false,
       "validation: fast_unavailable",
       {{"嘱托 AI 复核暂停", "validation: fast_unavailable", "assignment_1"}},
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opens the service anew for each row, because the rows compare the complete list of notes and
    // set their own tiers and override. The two servers live on across rows.
    SetUp();
    use_tier(ModelTier::Fast, c.fast_usable ? fast.get() : nullptr);
    use_tier(ModelTier::Capable, c.capable_usable ? capable.get() : nullptr);
    if (c.capable_override) {
      service->ai_runtime->write([](AiRuntime& r) {
        r.task_overrides = {{HarnessTaskType::ReviewAssignment, ModelTier::Capable, false, true}};
      });
    }
    // The servers keep counting across rows, so each row checks the difference from here.
    const size_t fast_before = fast->request_count();
    const size_t capable_before = capable->request_count();
    // Queued only where a call is expected; an unused reply would stay in the queue and answer a
    // later row.
    if (c.fast_calls) fast->push(ScriptedReply::raw(500, "down"));
    if (c.capable_calls) capable->push(ScriptedReply::raw(500, "down"));

    testing_support::AssignmentSpec spec;
    // The deadline member comes first and is met at 3600, the trigger's own time. Evaluated any
    // earlier, the all would end there as unmet and the review under test would never start.
    spec.condition = C{C::All{{C{C::DeadlinePassed{}}, ai()}}};
    auto met = evaluate(spec, at_offset(3600));
    // A failed review must surface as an error, not as "unmet", so that callers can tell the two
    // apart.
    ASSERT_FALSE(met);
    EXPECT_EQ(met.error().to_string(), c.error);
    EXPECT_EQ(notes("protect"), c.notes);
    EXPECT_EQ(fast->request_count() - fast_before, c.fast_calls);
    EXPECT_EQ(capable->request_count() - capable_before, c.capable_calls);
  }
}

TEST_F(AssignmentReview, ReviewShowsTheNewestTwelveMailsOfTheScope) {
  auto fast = start_server();
  ASSERT_TRUE(fast);
  use_tier(ModelTier::Fast, fast.get());
  // Ids and times rise together, from event_100 at offset 0 to event_113 at offset 13. Keeping the
  // newest twelve therefore drops event_100 and event_101.
  for (int i = 0; i < 14; ++i) {
    add_event("event_" + std::to_string(100 + i), "zhang@partner.com", at_offset(i));
  }
  // The newest mail of all, but from another sender. If the limit were applied without the scope,
  // it would take first place and push out event_102.
  add_event("event_other", "li@else.com", at_offset(50));
  // One reply for each of the two evaluations below.
  fast->push(review_reply(false));
  fast->push(review_reply(false));

  testing_support::AssignmentSpec spec;
  spec.condition = ai();
  auto met = evaluate(spec);
  ASSERT_TRUE(met) << met.error().to_string();
  EXPECT_FALSE(*met);
  // A second review of the same input asks the model again.
  ASSERT_TRUE(evaluate(spec));
  // Two requests for two identical evaluations: the first answer is not reused, and each review
  // leaves its own run.
  ASSERT_EQ(fast->request_count(), 2u);
  EXPECT_EQ(runs().size(), 2u);

  const JsonValue body = fast->requests()[0].json();
  // The input's JSON follows the note on mail text.
  const std::string user = *(*body.find("messages")->as_array())[1].find("content")->as_string();
  // The search finds the blank line before the opening brace, and adding 2 skips its two newlines,
  // so the parsed text begins at the brace and runs to the end of the message.
  auto input = parse_json_value(user.substr(user.find("\n\n{") + 2));
  ASSERT_TRUE(input);
  const auto& events = *input->find("events")->as_array();
  // Asserted before front() and back(), which need a non-empty list.
  ASSERT_EQ(events.size(), 12u);
  // Newest first: the list runs from event_113 down to event_102.
  EXPECT_EQ(*events.front().find("id")->as_string(), "event_113");
  EXPECT_EQ(*events.back().find("id")->as_string(), "event_102");
}

TEST_F(AssignmentReview, ReviewWithoutMailInScopeStillRuns) {
  auto fast = start_server();
  ASSERT_TRUE(fast);
  // No mail is stored in this test, so the scope matches nothing and the model has to judge from
  // the assignment alone.
  use_tier(ModelTier::Fast, fast.get());
  fast->push(review_reply(true));
  testing_support::AssignmentSpec spec;
  spec.condition = ai();
  auto met = evaluate(spec);
  ASSERT_TRUE(met) << met.error().to_string();
  EXPECT_TRUE(*met);
  // Uses at(0), so a review that never reached the server fails here instead of reading past the
  // end.
  const JsonValue body = fast->requests().at(0).json();
  // The key must be present with an empty array, so the model is told that there is no mail rather
  // than left without the field.
  EXPECT_NE(
      (*body.find("messages")->as_array())[1].find("content")->as_string()->find("\"events\": []"),
      std::string::npos);
}

}  // namespace
}  // namespace tandrel

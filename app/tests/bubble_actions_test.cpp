// Bubble actions over a real store: the words a mail bubble accepts, the first response winning,
// repeated ignoring of one sender starting one review, and what each word does to an ask bubble
// and its ask.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/agent/agent_service.h"
#include "app/tests/service_test_support.h"

namespace tandrel {
namespace {

// Feeds user words to handle_bubble_action and checks what is left in the store: the bubble's
// event, its ask and memory candidate, the audit notes and the sender reviews. The put_ helpers
// insert bubbles straight into the store and return them, so a test can answer one by id and
// compare the whole record read back. Time comes from a manual clock that starts at
// kBubbleActionsNow and moves when a test advances it, which lets response and wake times be
// compared exactly. A bubble tied to an ask takes another path than a mail bubble: its word may
// also be an option key of that ask.
constexpr UtcTime kBubbleActionsNow{1'750'000'000, 0};
constexpr int64_t kBubbleActionsDay = 86'400;

// Offsets are whole seconds and may be negative for the past: 90 gives 1750000090.
UtcTime bubble_actions_after(int64_t seconds) {
  return UtcTime{kBubbleActionsNow.seconds + seconds, 0};
}

using testing_support::Note;

// Helpers that return a value check with EXPECT, because gtest's ASSERT macros need a void
// function. On a failed read they return a default record or an empty list, so the test goes on to
// a failed comparison instead of dereferencing nothing.
class BubbleActions : public testing_support::ServiceTest {
 protected:
  // A mail bubble shown `shown` seconds from now, with the user's response if any.
  NotificationEvent put_mail_bubble(const std::string& sender, int64_t shown = 0,
                                    std::optional<NotificationUserAction> action = std::nullopt) {
    NotificationEvent e =
        NotificationEvent::create("reminder_1", "event_1", "mailbox_1", sender, "bubble",
                                  std::nullopt, std::nullopt, std::nullopt, "报价单");
    // The event is created under the test's clock, so its age is put in afterwards through
    // shown_at. The helper sets no responded_at, even for a bubble given an action.
    e.shown_at = bubble_actions_after(shown);
    e.user_action = action;
    EXPECT_TRUE(store().insert_notification_event(e));
    return e;
  }

  NotificationEvent put_ask_bubble(const std::string& ask_id) {
    // The ask id fills both places where a mail bubble has its reminder and its event, and the
    // mailbox is empty. The ask need not exist: a test below inserts a bubble for one that is
    // gone.
    NotificationEvent e =
        NotificationEvent::create(ask_id, ask_id, "", "agent_ask", "agent_ask_bubble", std::nullopt,
                                  std::nullopt, std::nullopt, "要处理吗？");
    EXPECT_TRUE(store().insert_notification_event(e));
    return e;
  }

  NotificationEvent event(const std::string& id) {
    auto e = store().get_notification_event(id);
    // Two failures are told apart by the types, a failed read and a read that found no record;
    // both must be ruled out before the double dereference.
    EXPECT_TRUE(e && *e) << id;
    return e && *e ? **e : NotificationEvent{};
  }

  AgentAsk ask(const std::string& id) {
    auto a = store().get_agent_ask(id);
    EXPECT_TRUE(a && *a) << id;
    return a && *a ? **a : AgentAsk{};
  }

  // The key is the bare domain, such as "example.com", although the bubbles carry full addresses.
  std::vector<AgentWakeup> sender_reviews(const std::string& key) {
    auto w =
        store().list_agent_wakeups_for_target(WakeupTargetKind::SenderPattern, key, std::nullopt);
    EXPECT_TRUE(w);
    return w ? *w : std::vector<AgentWakeup>{};
  }

  // The audit notes about one bubble (many notes share one clock reading, so their order in
  // the log says nothing).
  std::vector<Note> notes_on(const std::string& bubble_id) {
    std::vector<Note> out;
    for (const Note& n : testing_support::audit_notes(*service)) {
      if (n.target == bubble_id) out.push_back(n);
    }
    return out;
  }

  // Declared before the ScopedClock that refers to it: members are destroyed in reverse order, so
  // the clock outlives its user. Both exist before gtest calls SetUp.
  ManualClock clock{kBubbleActionsNow};
  ScopedClock scoped{clock};
};

TEST_F(BubbleActions, WordsOnAMailBubble) {
  // The words vary in case and padding, and the first ends in an ideographic space, so trimming
  // has to cover more than ASCII blanks. The name column is the recorded action's name as the note
  // prints it, not the word typed: "Ignored" is logged as "dismissed".
  const struct {
    std::string word;
    NotificationUserAction recorded;
    std::string name;
  } cases[] = {
      {" opened\u3000", NotificationUserAction::Opened, "opened"},
      {"OPEN", NotificationUserAction::Opened, "opened"},
      {"dismiss", NotificationUserAction::Dismissed, "dismissed"},
      {"Ignored", NotificationUserAction::Dismissed, "dismissed"},
      {"snooze", NotificationUserAction::Snoozed, "snoozed"},
      {"timed_out", NotificationUserAction::Timeout, "timeout"},
      {"auto_dismiss", NotificationUserAction::Timeout, "timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // Each word gets a new bubble, since a response already given would stick. Shown 60 seconds
    // ago, the bubble has a shown_at that differs from the expected responded_at.
    NotificationEvent shown = put_mail_bubble("Li <li@example.com>", -60);
    // An earlier snooze time goes with the first response.
    shown.snooze_until = bubble_actions_after(3600);
    ASSERT_TRUE(store().update_notification_event(shown));

    auto r = service->agent().handle_bubble_action(shown.id, c.word);
    ASSERT_TRUE(r) << r.error().to_string();
    // Built from the stored record with three fields changed, so a change to any other field fails
    // the comparison. The snooze row too ends with no snooze_until.
    NotificationEvent expected = shown;
    expected.responded_at = kBubbleActionsNow;
    expected.user_action = c.recorded;
    expected.snooze_until.reset();
    EXPECT_EQ(event(shown.id), expected);
    EXPECT_EQ(notes_on(shown.id),
              (std::vector<Note>{{"通知响应", "Li <li@example.com>: " + c.name, shown.id}}));
  }

  const NotificationEvent shown = put_mail_bubble("li@example.com");
  // Counted before the refused word, to show below that a refusal writes no note.
  const size_t notes = testing_support::audit_notes(*service).size();
  auto unknown = service->agent().handle_bubble_action(shown.id, " Later ");
  ASSERT_FALSE(unknown);
  // The message quotes the word trimmed and in lower case: " Later " is reported as later.
  EXPECT_EQ(unknown.error().to_string(), "validation: 未知气泡动作：later");
  EXPECT_EQ(event(shown.id), shown);
  EXPECT_EQ(testing_support::audit_notes(*service).size(), notes);

  // The word is a valid one here, so the error can come from the unknown id alone.
  auto missing = service->agent().handle_bubble_action("notify_missing", "opened");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().to_string(), "not found: notification event notify_missing");
}

TEST_F(BubbleActions, TheFirstResponseWins) {
  const NotificationEvent shown = put_mail_bubble("li@example.com");
  ASSERT_TRUE(service->agent().handle_bubble_action(shown.id, "snooze"));
  clock.advance_seconds(90);
  ASSERT_TRUE(service->agent().handle_bubble_action(shown.id, "dismissed"));
  const NotificationEvent now = event(shown.id);
  // The second call succeeds yet changes one thing: the action stays Snoozed while responded_at
  // moves to the later time, 90 seconds on.
  EXPECT_EQ(now.user_action, NotificationUserAction::Snoozed);
  EXPECT_EQ(now.responded_at, bubble_actions_after(90));
}

TEST_F(BubbleActions, IgnoringOneSenderStartsOneReview) {
  // Three ignored in the window from other addresses of the domain; responses that are not
  // ignoring, an old one and another domain do not count.
  put_mail_bubble("Wang <wang@Example.com>", -kBubbleActionsDay, NotificationUserAction::Dismissed);
  // A timeout counts as ignoring, just as a dismissal does. With Wang's bubble, whose domain is
  // written Example.com, and the next one this gives the three.
  put_mail_bubble("zhao@example.com", -2 * kBubbleActionsDay, NotificationUserAction::Timeout);
  put_mail_bubble("li@example.com", -3 * kBubbleActionsDay, NotificationUserAction::Dismissed);
  put_mail_bubble("li@example.com", -kBubbleActionsDay, NotificationUserAction::Opened);
  // At 31 days this falls outside the window, while the one at 3 days is inside.
  put_mail_bubble("li@example.com", -31 * kBubbleActionsDay, NotificationUserAction::Dismissed);
  put_mail_bubble("li@other.com", -kBubbleActionsDay, NotificationUserAction::Dismissed);

  // The fourth: below the threshold.
  ASSERT_TRUE(
      service->agent().handle_bubble_action(put_mail_bubble("li@example.com").id, "dismissed"));
  // 3 earlier plus this one make 4, and no review is planned yet.
  EXPECT_TRUE(sender_reviews("example.com").empty());

  // The fifth starts the review of the domain, 300 s ahead.
  clock.advance_seconds(60);
  ASSERT_TRUE(
      service->agent().handle_bubble_action(put_mail_bubble("Li <LI@example.com>").id, "timeout"));
  auto reviews = sender_reviews("example.com");
  ASSERT_EQ(reviews.size(), 1u);
  const AgentWakeup& review = reviews.front();
  EXPECT_EQ(review.kind, WakeupKind::SenderPatternScan);
  EXPECT_EQ(review.status, WakeupStatus::Pending);
  // The delay runs from the response that reached 5, which came 60 seconds after the start, so the
  // review is due at 360 seconds.
  EXPECT_EQ(review.wake_at, bubble_actions_after(60 + 300));
  EXPECT_EQ(review.reason, "sender ignored threshold");
  EXPECT_EQ(review.min_gap_seconds, 86400u);

  // The sixth, while that review waits, adds none.
  clock.advance_seconds(60);
  ASSERT_TRUE(
      service->agent().handle_bubble_action(put_mail_bubble("li@example.com").id, "ignore"));
  // Whole records are compared, so the waiting review must not be pushed back either: it stays due
  // at 360 seconds, not at 120 + 300 = 420.
  EXPECT_EQ(sender_reviews("example.com"), reviews);
}

TEST_F(BubbleActions, WordsOnAnAskBubble) {
  // The same word can mean different things here. "dismiss" is an option key of this ask, so it
  // answers the ask, rejects the candidate and is recorded as Opened; "ignored" and "dismissed"
  // are no keys, so they close the ask unanswered and leave the candidate pending. An ask that is
  // already answered keeps its status whatever the bubble does.
  const struct {
    std::string name;
    AskStatus start;
    std::string word;
    AskStatus ask_after;
    NotificationUserAction recorded;
    std::string candidate_after;  // the review status of the ask's memory candidate
  } cases[] = {
      {"open", AskStatus::BubbleShown, "Open", AskStatus::BubbleShown,
       NotificationUserAction::Opened, "pending"},
      {"ignored", AskStatus::BubbleShown, "ignored", AskStatus::Dismissed,
       NotificationUserAction::Dismissed, "pending"},
      {"ignored after the answer", AskStatus::Answered, "dismissed", AskStatus::Answered,
       NotificationUserAction::Dismissed, "pending"},
      {"timeout", AskStatus::BubbleShown, "timeout", AskStatus::Pending,
       NotificationUserAction::Timeout, "pending"},
      {"timeout after the answer", AskStatus::Answered, "auto_dismiss", AskStatus::Answered,
       NotificationUserAction::Timeout, "pending"},
      {"the option dismiss", AskStatus::BubbleShown, "dismiss", AskStatus::Answered,
       NotificationUserAction::Opened, "rejected"},
      {"an option key", AskStatus::Pending, " APPROVE ", AskStatus::Answered,
       NotificationUserAction::Opened, "approved"},
  };
  // Gives each row its own candidate, candidate_0 and up, because all rows share one store.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string candidate_id = "candidate_" + std::to_string(n++);
    MemoryCandidate candidate = MemoryCandidate::create(
        "event_1", "run_1", ModelMemoryCandidate{MemoryKind::Contact, "李总", "联系人", {}, 0.8f});
    // The id is fixed here, before the ask is made, because both options and the origin must name
    // it.
    candidate.id = candidate_id;
    ASSERT_TRUE(store().insert_memory_candidate(candidate));
    auto made =
        create_agent_ask(AskKind::Approval, AskUrgency::Whenever, "记住「李总」？", {},
                         {{"approve", "记住", {SideEffect::ApproveCandidate{candidate_id}}},
                          {"dismiss", "忽略", {SideEffect::DismissCandidate{candidate_id}}}},
                         AskOrigin{AskOrigin::Candidate{candidate_id}}, std::nullopt);
    ASSERT_TRUE(made);
    // Starts on a plan other than SentinelOnly, so that a switch to it can be seen.
    made->channel_plan = ChannelPlan{ChannelPlan::BubbleThenSentinel{600}};
    made->status = c.start;
    ASSERT_TRUE(store().upsert_agent_ask(*made));
    const NotificationEvent bubble = put_ask_bubble(made->id);

    auto r = service->agent().handle_bubble_action(bubble.id, c.word);
    ASSERT_TRUE(r) << r.error().to_string();
    const AgentAsk now = ask(made->id);
    EXPECT_EQ(now.status, c.ask_after);
    // Limited to rows where this call gave the answer. Rows that start as Answered had just their
    // status set, with no answer behind it.
    if (c.ask_after == AskStatus::Answered && c.start != AskStatus::Answered) {
      ASSERT_TRUE(now.answered_with);
      EXPECT_EQ(now.answered_with->answered_via, AnsweredVia::Bubble);
    }
    // Only a timed-out bubble moves its ask off the bubble channel.
    EXPECT_EQ(now.channel_plan, c.ask_after == AskStatus::Pending
                                    ? ChannelPlan{ChannelPlan::SentinelOnly{}}
                                    : made->channel_plan);
    EXPECT_EQ(EnumNames<MemoryCandidateStatus>::names[static_cast<size_t>(
                  (*store().get_memory_candidate(candidate_id))->status)],
              c.candidate_after);
    // Ignored, the ask leaves its candidate, still pending, with a new one.
    if (c.recorded == NotificationUserAction::Dismissed) {
      // The helper is given the whole service rather than one id, so candidates of earlier rows
      // are covered as well.
      EXPECT_EQ(testing_support::candidates_without_ask(*service), std::vector<std::string>{});
    }
    const NotificationEvent shown = event(bubble.id);
    EXPECT_EQ(shown.user_action, c.recorded);
    EXPECT_EQ(shown.responded_at, kBubbleActionsNow);
    const std::string name(EnumNames<NotificationUserAction>::names[size_t(c.recorded)]);
    // The note carries the recorded action, not the word: " APPROVE " is logged as opened.
    EXPECT_EQ(notes_on(bubble.id),
              (std::vector<Note>{{"询问气泡响应", made->id + ": " + name, bubble.id}}));
  }
}

TEST_F(BubbleActions, AskBubbleWhoseAnswerFails) {
  // The ask is gone: ignoring still records the response, an option key is refused.
  const NotificationEvent orphan = put_ask_bubble("ask_gone");
  // Ignoring needs nothing from the ask, so it succeeds without one.
  ASSERT_TRUE(service->agent().handle_bubble_action(orphan.id, "ignored"));
  EXPECT_EQ(event(orphan.id).user_action, NotificationUserAction::Dismissed);
  const NotificationEvent orphan2 = put_ask_bubble("ask_gone");
  auto gone = service->agent().handle_bubble_action(orphan2.id, "approve");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "not found: agent ask ask_gone");
  // The refused answer leaves no response on the bubble, so the user can still respond to it.
  EXPECT_EQ(event(orphan2.id), orphan2);

  // A key the ask does not offer: the answer's error, and neither record changes.
  auto made = create_agent_ask(AskKind::Nudge, AskUrgency::Today, "要跟进吗？", {}, {},
                               AskOrigin{AskOrigin::Manual{}}, std::nullopt);
  ASSERT_TRUE(made);
  made->status = AskStatus::BubbleShown;
  ASSERT_TRUE(store().upsert_agent_ask(*made));
  const NotificationEvent bubble = put_ask_bubble(made->id);
  // A mail bubble takes "snooze" as a response. On an ask bubble it is looked up among the ask's
  // options, and this ask has none.
  auto refused = service->agent().handle_bubble_action(bubble.id, "snooze");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "validation: 该回应选项不存在");
  // Pins that a failed answer is not recorded as a response: the bubble must stay as it was
  // inserted, and so must the ask.
  EXPECT_EQ(event(bubble.id), bubble);
  EXPECT_EQ(ask(made->id), *made);
}

}  // namespace
}  // namespace tandrel

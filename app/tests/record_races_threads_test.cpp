// Two actions on one record at the same moment, round after round, over one real store: two
// answers that change one assignment, a completion or an edit while the check waits on the
// model, two responses to one bubble, a cancel while the runner fires the wake-up, and two answers
// to one chat confirmation. Each test counts the rounds whose stored result is not what one of the
// two orders of the actions gives. The ThreadSanitizer build runs this file on its own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/agent/agent_service.h"
#include "app/assignments/assignment_input.h"
#include "app/assignments/assignment_service.h"
#include "app/chat/chat_planning.h"
#include "app/chat/chat_service.h"
#include "app/chat/chat_sessions.h"
#include "app/notify/notify_service.h"
#include "app/tests/assignment_test_support.h"
#include "app/tests/service_test_support.h"
#include "app/wakeups/wakeup_service.h"
#include "core/records/agent_ask.h"
#include "core/records/agent_wakeup.h"
#include "core/records/assignment.h"
#include "core/records/chat.h"
#include "core/records/decision_item.h"
#include "core/records/notification_event.h"
#include "core/records/reminder_task.h"
#include "core/time/utc_time.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

constexpr UtcTime kRecordRacesThreadsNow{1'750'000'000, 0};
constexpr int64_t kRecordRacesThreadsDay = 86'400;

// Runs `rounds` rounds of the two actions, each round started on both threads at once; `before`
// prepares a round on the main thread while both wait.
void race(int rounds, const std::function<void(int)>& before, const std::function<void(int)>& one,
          const std::function<void(int)>& other) {
  int round = 0;
  std::barrier sync(2, [&]() noexcept {
    ++round;
    if (round <= rounds) before(round - 1);
  });
  const auto run = [&](const std::function<void(int)>& action) {
    for (int i = 0; i < rounds; ++i) {
      sync.arrive_and_wait();
      action(i);
    }
    sync.arrive_and_wait();
  };
  std::thread first(run, std::cref(one));
  std::thread second(run, std::cref(other));
  first.join();
  second.join();
}

// The error text of a result, "" for success.
template <class R>
std::string outcome(const R& r) {
  return r ? "" : r.error().to_string();
}

// What each thread saw go wrong, reported on the main thread after the join.
class RecordRacesThreadsFailures {
 public:
  template <class R>
  void check(const R& r, const std::string& what) {
    if (r) return;
    std::lock_guard lock(mu_);
    list_.push_back(what + ": " + r.error().to_string());
  }
  void report() const {
    for (const auto& f : list_) ADD_FAILURE() << f;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> list_;
};

class RecordRaces : public testing_support::ServiceTest {
 protected:
  // An ask whose one option "go" has the side effect.
  AgentAsk put_ask(SideEffect effect) {
    auto ask = create_agent_ask(AskKind::Approval, AskUrgency::Today, "要处理吗？", {},
                                {AskOption{"go", "处理", std::move(effect)}},
                                AskOrigin{AskOrigin::Manual{}}, std::nullopt);
    EXPECT_TRUE(ask);
    ask->channel_plan = ChannelPlan{ChannelPlan::SentinelOnly{}};
    EXPECT_TRUE(store().upsert_agent_ask(*ask));
    return *ask;
  }

  UserAssignment put_assignment(const std::string& id, SuccessCondition condition) {
    UserAssignment a;
    a.id = id;
    a.title = "等张总回复 " + id;
    a.instruction = "周五前没回就提醒我";
    a.trigger =
        AssignmentTrigger{AssignmentTrigger::At{UtcTime{kRecordRacesThreadsNow.seconds + 3600, 0}}};
    a.watch_scope = WatchScope{WatchScope::FromSender{"zhang@partner.com"}};
    a.success_condition = std::move(condition);
    a.created_at = a.updated_at = clock.now();
    a.history.push_back({a.created_at, AssignmentEventKind::Created, std::nullopt, "created"});
    EXPECT_TRUE(store().upsert_user_assignment(a));
    return a;
  }

  UserAssignment stored_assignment(const std::string& id) {
    auto a = store().get_user_assignment(id);
    EXPECT_TRUE(a && *a) << id;
    return a && *a ? **a : UserAssignment{};
  }

  static size_t entries_with(const UserAssignment& a, std::string_view note) {
    size_t n = 0;
    for (const auto& entry : a.history) n += entry.note == note;
    return n;
  }

  ManualClock clock{kRecordRacesThreadsNow};
  ScopedClock scoped{clock};
};

TEST_F(RecordRaces, CompletingAndReschedulingOneAssignmentAtOnceKeepsBothEntries) {
  constexpr int kRounds = 150;
  std::vector<std::string> ids(kRounds);
  std::vector<AgentAsk> complete(kRounds);
  std::vector<AgentAsk> reschedule(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    ids[i] = "assignment_r" + std::to_string(i);
    put_assignment(ids[i], SuccessCondition{SuccessCondition::ManualMark{}});
    complete[i] = put_ask(SideEffect{SideEffect::CompleteAssignment{ids[i]}});
    reschedule[i] = put_ask(SideEffect{SideEffect::RescheduleAssignment{
        ids[i], UtcTime{kRecordRacesThreadsNow.seconds + kRecordRacesThreadsDay, 0}}});
  }
  RecordRacesThreadsFailures failures;
  race(
      kRounds, [](int) {},
      [&](int i) {
        failures.check(
            service->agent().answer_agent_ask(complete[i].id, "go", std::nullopt, "sentinel"),
            "complete " + ids[i]);
      },
      [&](int i) {
        failures.check(
            service->agent().answer_agent_ask(reschedule[i].id, "go", std::nullopt, "sentinel"),
            "reschedule " + ids[i]);
      });
  failures.report();

  int lost = 0;
  for (const std::string& id : ids) {
    const UserAssignment a = stored_assignment(id);
    if (entries_with(a, "用户通过 AgentAsk 标记完成") != 1 ||
        entries_with(a, "用户重排嘱托检查时间") != 1 || a.history.size() != 3) {
      ++lost;
    }
  }
  EXPECT_EQ(lost, 0) << "rounds of " << kRounds << " that lost a history entry";
}

TEST_F(RecordRaces, ACompletionWhileTheCheckWaitsOnTheModelStays) {
  constexpr int kRounds = 60;
  std::mutex mu;
  std::string completing;  // the ask the user answers while the model is asked; guarded by mu
  RecordRacesThreadsFailures failures;
  testing::OpenAiServerOptions options;
  options.responder =
      [&](const testing::RecordedRequest&) -> std::optional<testing::ScriptedReply> {
    std::string ask;
    {
      std::lock_guard lock(mu);
      ask = completing;
    }
    // The user marks the assignment done from the server's thread while the check's own thread
    // waits for this answer.
    failures.check(service->agent().answer_agent_ask(ask, "go", std::nullopt, "sentinel"),
                   "complete during the check");
    return testing_support::review_reply(false);
  };
  std::string why;
  auto model = testing::OpenAiServer::start(why, options);
  if (!model) GTEST_SKIP() << "scripted model server unavailable: " << why;
  testing_support::point_tiers_at(*service, model->base_url());

  int undone = 0;
  for (int i = 0; i < kRounds; ++i) {
    const std::string id = "assignment_c" + std::to_string(i);
    put_assignment(id, SuccessCondition{SuccessCondition::AiJudgedSatisfied{"张总明确答复了报价"}});
    const AgentAsk ask = put_ask(SideEffect{SideEffect::CompleteAssignment{id}});
    {
      std::lock_guard lock(mu);
      completing = ask.id;
    }
    auto checked = service->assignments().check_assignment(id, clock.now());
    failures.check(checked, "check " + id);
    const UserAssignment a = stored_assignment(id);
    if (a.status != AssignmentStatus::Completed ||
        entries_with(a, "用户通过 AgentAsk 标记完成") != 1) {
      ++undone;
    } else if (checked && checked->status != AssignmentStatus::Completed) {
      ADD_FAILURE() << id << ": the check answered " << enum_name(checked->status);
    }
  }
  failures.report();
  EXPECT_EQ(model->request_count(), size_t{kRounds});
  EXPECT_EQ(undone, 0) << "rounds of " << kRounds << " whose completion the check undid";
  // A check that finds the assignment completed by then asks the user nothing more.
  auto asks = store().list_agent_asks(std::nullopt);
  ASSERT_TRUE(asks);
  for (const AgentAsk& ask : *asks) EXPECT_EQ(ask.status, AskStatus::Answered) << ask.question;
}

// The form's copy of an assignment put by put_assignment, with a new success description.
UserAssignmentInputDto edit_of(const UserAssignment& a, std::string description) {
  UserAssignmentInputDto input;
  input.id = a.id;
  input.title = a.title;
  input.instruction = a.instruction;
  input.trigger = a.trigger;
  input.watch_scope = a.watch_scope;
  input.success_condition =
      SuccessCondition{SuccessCondition::AiJudgedSatisfied{std::move(description)}};
  return input;
}

// Whether a check's completion stands after the user's last edit, i.e. a verdict about the old
// text closed the new one.
bool closed_after_edit(const UserAssignment& a) {
  std::optional<size_t> edit;
  std::optional<size_t> completion;
  for (size_t i = 0; i < a.history.size(); ++i) {
    if (a.history[i].note == "用户更新嘱托") edit = i;
    if (a.history[i].note == "ReviewAssignment 判定已达成") completion = i;
  }
  return a.status == AssignmentStatus::Completed || (edit && completion && *completion > *edit);
}

// The review request's verdict by the text it was asked about: the old description is met, the
// edited one is not (or the other way round).
std::optional<testing::ScriptedReply> verdict_by_text(const testing::RecordedRequest& request,
                                                      bool old_text_met) {
  const bool old_text = request.body.find("(v1)") != std::string::npos;
  return testing_support::review_reply(old_text == old_text_met);
}

TEST_F(RecordRaces, AnEditRacingTheCheckIsNeverClosedByTheVerdictOnItsOldText) {
  // Each round the check and the user's edit start at once; the model finds the old text met
  // and the new one not. Whatever the order, the edited assignment is never left completed by
  // a verdict that came after the edit.
  constexpr int kRounds = 200;
  testing::OpenAiServerOptions options;
  options.responder = [](const testing::RecordedRequest& request) {
    return verdict_by_text(request, true);
  };
  std::string why;
  auto model = testing::OpenAiServer::start(why, options);
  if (!model) GTEST_SKIP() << "scripted model server unavailable: " << why;
  testing_support::point_tiers_at(*service, model->base_url());

  std::vector<UserAssignment> put(kRounds);
  for (int i = 0; i < kRounds; ++i) {
    put[i] =
        put_assignment("assignment_e" + std::to_string(i),
                       SuccessCondition{SuccessCondition::AiJudgedSatisfied{"张总答复报价 (v1)"}});
  }
  RecordRacesThreadsFailures failures;
  race(
      kRounds, [](int) {},
      [&](int i) {
        failures.check(service->assignments().check_assignment(put[i].id, clock.now()),
                       "check " + put[i].id);
      },
      [&](int i) {
        failures.check(
            service->assignments().save_user_assignment(edit_of(put[i], "张总确认交期 (v2)")),
            "edit " + put[i].id);
      });
  failures.report();

  int closed = 0;
  for (const UserAssignment& a : put) closed += closed_after_edit(stored_assignment(a.id));
  EXPECT_EQ(closed, 0) << "rounds of " << kRounds << " closed by a verdict on the old text";
}

TEST_F(RecordRaces, AnEditWhileTheModelJudgesTheOldTextIsCheckedAgainOnTheNewText) {
  // The user edits the assignment while the model is asked about its old text: that verdict is
  // void, and the check asks again about the new text, whose verdict alone stands.
  struct Case {
    const char* name;
    bool old_text_met;
    AssignmentStatus after;
    const char* ask;  // the one ask the assignment has afterwards
  };
  const std::vector<Case> cases = {
      {"met before the edit, unmet after", true, AssignmentStatus::AwaitingUserResponse,
       "嘱托「等张总回复 {}」还没有看到达成信号，要处理一下吗？"},
      {"unmet before the edit, met after", false, AssignmentStatus::Completed,
       "嘱托「等张总回复 {}」已判定完成。"},
  };
  constexpr int kRoundsPerCase = 20;
  std::mutex mu;
  std::optional<UserAssignment> editing;  // guarded by mu; edited at its first review request
  bool old_text_met = true;               // guarded by mu
  RecordRacesThreadsFailures failures;
  testing::OpenAiServerOptions options;
  options.responder =
      [&](const testing::RecordedRequest& request) -> std::optional<testing::ScriptedReply> {
    std::optional<UserAssignment> edit;
    bool met = true;
    {
      std::lock_guard lock(mu);
      edit = std::exchange(editing, std::nullopt);
      met = old_text_met;
    }
    if (edit) {
      failures.check(
          service->assignments().save_user_assignment(edit_of(*edit, "张总确认交期 (v2)")),
          "edit " + edit->id);
    }
    return verdict_by_text(request, met);
  };
  std::string why;
  auto model = testing::OpenAiServer::start(why, options);
  if (!model) GTEST_SKIP() << "scripted model server unavailable: " << why;
  testing_support::point_tiers_at(*service, model->base_url());

  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int stale = 0;
    for (int i = 0; i < kRoundsPerCase; ++i, ++n) {
      const std::string id = "assignment_v" + std::to_string(n);
      const UserAssignment a = put_assignment(
          id, SuccessCondition{SuccessCondition::AiJudgedSatisfied{"张总答复报价 (v1)"}});
      {
        std::lock_guard lock(mu);
        editing = a;
        old_text_met = c.old_text_met;
      }
      const size_t requests = model->request_count();
      auto checked = service->assignments().check_assignment(id, clock.now());
      failures.check(checked, "check " + id);
      const UserAssignment after = stored_assignment(id);
      // One question about the old text, one about the new.
      const bool asked_again = model->request_count() - requests == 2;
      std::vector<std::string> questions;
      auto asks = store().list_agent_asks(std::nullopt);
      ASSERT_TRUE(asks);
      for (const AgentAsk& ask : *asks) {
        if (ask.origin == AskOrigin{AskOrigin::Assignment{id}}) questions.push_back(ask.question);
      }
      const std::vector<std::string> expected = {fmt::format(fmt::runtime(c.ask), id)};
      if (!asked_again || after.status != c.after || questions != expected ||
          entries_with(after, "ReviewAssignment 检查") != 1 ||
          (checked && checked->status != c.after)) {
        ++stale;
      }
    }
    EXPECT_EQ(stale, 0) << "rounds of " << kRoundsPerCase << " that kept the old text's verdict";
  }
  failures.report();
}

class BubbleRaces : public RecordRaces {
 protected:
  NotificationEvent put_bubble(const std::string& sender, UtcTime shown,
                               std::optional<NotificationUserAction> action = std::nullopt) {
    NotificationEvent e =
        NotificationEvent::create("reminder_1", "event_1", "mailbox_1", sender, "bubble",
                                  std::nullopt, std::nullopt, std::nullopt, "报价单");
    e.shown_at = shown;
    e.user_action = action;
    EXPECT_TRUE(store().insert_notification_event(e));
    return e;
  }

  size_t sender_reviews(const std::string& key) {
    auto w =
        store().list_agent_wakeups_for_target(WakeupTargetKind::SenderPattern, key, std::nullopt);
    EXPECT_TRUE(w);
    return w ? w->size() : 0;
  }
};

TEST_F(BubbleRaces, TheFirstResponseWinsAndTheReviewIsPlacedOnce) {
  // Each round a sender with four ignored bubbles gets a fifth bubble; the two threads answer:
  //   0: both dismiss the fifth bubble;
  //   1: one dismisses the fifth, the other a sixth bubble of the same sender;
  //   2: one dismisses the fifth, the other opens it.
  constexpr int kRounds = 240;
  struct Round {
    std::string key;
    NotificationEvent fifth;
    NotificationEvent sixth;
  };
  std::vector<Round> rounds(kRounds);
  // Each round's clock is a month after the last, so only its own bubbles count as recent.
  const auto prepare = [&](int i) {
    clock.advance_seconds(31 * kRecordRacesThreadsDay);
    const UtcTime now = clock.now();
    Round& r = rounds[i];
    r.key = "spam" + std::to_string(i) + ".example";
    const std::string sender = "Promo <promo@" + r.key + ">";
    for (int k = 0; k < 4; ++k) {
      put_bubble(sender, UtcTime{now.seconds - kRecordRacesThreadsDay + k, 0},
                 NotificationUserAction::Dismissed);
    }
    r.fifth = put_bubble(sender, now);
    r.sixth = put_bubble(sender, now);
  };
  RecordRacesThreadsFailures failures;
  race(
      kRounds, prepare,
      [&](int i) {
        failures.check(service->agent().handle_bubble_action(rounds[i].fifth.id, "dismissed"),
                       "first");
      },
      [&](int i) {
        const Round& r = rounds[i];
        switch (i % 3) {
          case 0:
            failures.check(service->agent().handle_bubble_action(r.fifth.id, "ignored"), "second");
            break;
          case 1:
            failures.check(service->agent().handle_bubble_action(r.sixth.id, "dismissed"), "sixth");
            break;
          default:
            failures.check(service->agent().handle_bubble_action(r.fifth.id, "opened"), "open");
        }
      });
  failures.report();

  int doubled = 0;       // rounds 0 and 1 that placed other than one review
  int inconsistent = 0;  // rounds 2 whose review does not follow the response that won
  for (int i = 0; i < kRounds; ++i) {
    const Round& r = rounds[i];
    const size_t reviews = sender_reviews(r.key);
    if (i % 3 != 2) {
      doubled += reviews != 1;
      continue;
    }
    auto stored = store().get_notification_event(r.fifth.id);
    ASSERT_TRUE(stored && *stored);
    const bool dismissed = (*stored)->user_action == NotificationUserAction::Dismissed;
    inconsistent += reviews != (dismissed ? 1u : 0u);
  }
  EXPECT_EQ(doubled, 0) << "rounds of " << 2 * kRounds / 3 << " with other than one review";
  EXPECT_EQ(inconsistent, 0) << "rounds of " << kRounds / 3
                             << " whose review followed a response that did not win";
}

TEST_F(RecordRaces, ACancelledWakeupNeverFires) {
  constexpr int kRounds = 12;
  constexpr int kPerRound = 25;
  struct Item {
    std::string decision;
    std::string event;
    std::string wakeup;
    uint64_t cancelled = 0;
  };
  // The reminders stay in the store undelivered; delivering them is not what this is about.
  for (const char* channel : {"bubble", "desktop"}) {
    auto on = service->notify().toggle_channel(channel);
    ASSERT_TRUE(on && !*on) << channel;
  }
  std::vector<std::vector<Item>> rounds(kRounds);
  const auto prepare = [&](int r) {
    for (int k = 0; k < kPerRound; ++k) {
      IncomingMessage m;
      m.mailbox_id = "mailbox_1";
      m.message_uid = std::to_string(r * kPerRound + k);
      m.message_id = "<d" + m.message_uid + "@partner.com>";
      m.sender = "zhang@partner.com";
      m.subject = "报价确认 " + m.message_uid;
      m.received_at = kRecordRacesThreadsNow;
      MailEvent e = MailEvent::create(m);
      // Already triaged: the tick has only the wake-ups to run.
      e.decision = MailDecision::Normal;
      e.ai_processed_at = kRecordRacesThreadsNow;
      EXPECT_TRUE(store().insert_mail_event(e));
      const DecisionItem d = DecisionItem::create(
          e.id, "确认报价 " + m.message_uid, "请确认", DecisionUrgency::Urgent,
          UtcTime{kRecordRacesThreadsNow.seconds + kRecordRacesThreadsDay, 0}, "run_1");
      EXPECT_TRUE(store().insert_decision_item(d));
      const AgentWakeup w = AgentWakeup::create(
          WakeupKind::DeadlineCheck, WakeupTargetKind::DecisionItem, d.id,
          UtcTime{kRecordRacesThreadsNow.seconds - 60, 0}, "deadline T-24h", 21600);
      EXPECT_TRUE(store().upsert_agent_wakeup(w));
      rounds[r].push_back(Item{d.id, e.id, w.id});
    }
  };
  RecordRacesThreadsFailures failures;
  race(
      kRounds, prepare, [&](int) { failures.check(service->agent().background_tick(), "tick"); },
      [&](int r) {
        // From the back of the runner's list, so that many cancels come after it has listed
        // the due wake-ups and before it reaches them.
        for (auto it = rounds[r].rbegin(); it != rounds[r].rend(); ++it) {
          auto n = service->wakeups().cancel_target_wakeups(WakeupTargetKind::DecisionItem,
                                                            it->decision);
          failures.check(n, "cancel " + it->decision);
          it->cancelled = n ? *n : 0;
        }
      });
  failures.report();

  auto reminders = store().list_reminder_tasks();
  ASSERT_TRUE(reminders);
  std::map<std::string, int> reminded;
  for (const ReminderTask& t : *reminders) reminded[t.event_id] += t.title == "决断事项临近";
  int fired_after_cancel = 0;
  int cancelled = 0;
  for (const auto& items : rounds) {
    for (const Item& item : items) {
      auto w = store().get_agent_wakeup(item.wakeup);
      ASSERT_TRUE(w && *w);
      if (item.cancelled == 1) {
        ++cancelled;
        fired_after_cancel += (*w)->status != WakeupStatus::Cancelled || reminded[item.event] != 0;
      } else {
        EXPECT_EQ((*w)->status, WakeupStatus::Fired) << item.wakeup;
        EXPECT_EQ(reminded[item.event], 1) << item.wakeup;
      }
    }
  }
  EXPECT_EQ(fired_after_cancel, 0) << "of " << cancelled << " cancelled wake-ups fired";
}

TEST_F(RecordRaces, AConfirmationAnsweredTwiceRunsOnce) {
  constexpr int kRounds = 100;
  struct Round {
    std::string session;
    std::string turn;
    bool both_accept = false;
    std::string first;
    std::string second;
  };
  std::vector<Round> rounds(kRounds);
  const auto prepare = [&](int i) {
    const ChatSession session = new_chat_session("确认 " + std::to_string(i));
    EXPECT_TRUE(store().save_chat_session(session));
    const AgentAsk ask = put_ask(SideEffect{SideEffect::None{}});
    JsonValue args = JsonValue::object();
    args.set("id", ask.id);
    const ChatTurn turn = new_chat_turn(
        session.id, 1, ChatRole::Confirmation,
        {ChatContent::Confirmation{"关闭这条询问？", ToolCallSpec{ToolName::DismissAgentAsk, args},
                                   ConfirmationDecision::Pending, std::nullopt}});
    EXPECT_TRUE(store().append_chat_turn(turn));
    rounds[i] = Round{session.id, turn.id, i % 2 == 0, "", ""};
  };
  race(
      kRounds, prepare,
      [&](int i) {
        Round& r = rounds[i];
        r.first = outcome(service->chat().respond_chat_confirmation({r.session, r.turn, true}, {}));
      },
      [&](int i) {
        Round& r = rounds[i];
        r.second = outcome(
            service->chat().respond_chat_confirmation({r.session, r.turn, r.both_accept}, {}));
      });

  const std::string handled = "validation: 这条确认已经处理过";
  int wrong = 0;
  for (const Round& r : rounds) {
    auto turns = store().list_chat_turns(r.session);
    ASSERT_TRUE(turns);
    int runs = 0;
    int cancels = 0;
    std::optional<ConfirmationDecision> decision;
    for (const ChatTurn& t : *turns) {
      if (t.role == ChatRole::ToolCall) ++runs;
      if (const auto* text = std::get_if<ChatContent::AssistantText>(&t.content.v)) {
        cancels += text->text == "好，已取消这次操作。";
      }
      if (const auto* c = std::get_if<ChatContent::Confirmation>(&t.content.v)) {
        decision = c->decision;
      }
    }
    const std::multiset<std::string> answers{r.first, r.second};
    const bool one_answer = answers == std::multiset<std::string>{"", handled};
    // The accept ran alone, or (only when the other rejected) the reject answered alone.
    const bool accepted = runs == 1 && cancels == 0 && decision == ConfirmationDecision::Accepted &&
                          (r.both_accept || r.first.empty());
    const bool rejected = !r.both_accept && runs == 0 && cancels == 1 &&
                          decision == ConfirmationDecision::Rejected && r.second.empty();
    if (!one_answer || !(accepted || rejected)) {
      ++wrong;
      ADD_FAILURE() << (r.both_accept ? "accept + accept" : "accept + reject") << ": runs " << runs
                    << ", cancel replies " << cancels << ", answers '" << r.first << "' and '"
                    << r.second << "'";
    }
  }
  EXPECT_EQ(wrong, 0) << "rounds of " << kRounds << " not answered exactly once";
}

}  // namespace
}  // namespace tandrel

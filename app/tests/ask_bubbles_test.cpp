// Ask bubbles and notification history in a real store: which asks are shown, the exact bubble
// and its notification event, the switched-off channel, a failing publish, the count of
// recently ignored notifications by sender key and the history view of one mail event.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/asks/agent_asks.h"
#include "app/asks/ask_service.h"
#include "app/tests/service_test_support.h"
#include "app/wire/core_views.h"

namespace tandrel {
namespace {

// This is 2025-06-15T15:06:40 UTC. The JSON strings in the history test spell out times counted
// from it, so they must change along with it.
constexpr UtcTime kAskBubblesNow{1'750'000'000, 0};
constexpr int64_t kAskBubblesDay = 86'400;

UtcTime ask_bubbles_after(int64_t seconds) {
  return UtcTime{kAskBubblesNow.seconds + seconds, kAskBubblesNow.nanos};
}

// Takes the place of the bubble window: it keeps each published payload in order, or refuses when
// fail is set. The refusal comes before the payload is kept, so payloads holds only bubbles that
// were accepted.
class RecordingSink final : public BubbleSink {
 public:
  CoreResult<void> publish(const BubbleSpecDto& payload) override {
    std::lock_guard lock(mutex);
    if (fail) return unexpected(CoreError::Adapter("bubble window unavailable"));
    payloads.push_back(payload);
    return {};
  }
  std::mutex mutex;
  bool fail = false;
  std::vector<BubbleSpecDto> payloads;
};

class AskBubbles : public ::testing::Test {
 protected:
  // GoogleTest calls this after the fixture's members are built, so the manual clock is already
  // installed and the sink exists when the service is opened.
  void SetUp() override {
    testing_support::clear_ai_env();
    ServiceOptions options;
    options.credential_store = std::make_shared<MemoryCredentialStore>();
    // The fixture and the service share this one sink, which lets a test switch fail on or read
    // the payloads while the service is running.
    options.bubble_sink = sink;
    auto opened = testing_support::open_app_service(std::move(options));
    ASSERT_TRUE(opened) << opened.error().to_string();
    service = *opened;
  }

  SqliteStore& store() { return *service->core->store(); }

  // Channel plan and status are set after creation and override whatever create_agent_ask chose.
  // The returned copy is the baseline that later whole-object comparisons use.
  AgentAsk put_ask(AskKind kind, ChannelPlan plan, std::vector<AskOption> options = {},
                   AskStatus status = AskStatus::Pending) {
    auto ask = create_agent_ask(kind, AskUrgency::Whenever, "要现在回复李总吗？", {},
                                std::move(options), AskOrigin{AskOrigin::Manual{}}, std::nullopt);
    EXPECT_TRUE(ask);
    ask->channel_plan = std::move(plan);
    ask->status = status;
    EXPECT_TRUE(store().upsert_agent_ask(*ask));
    return *ask;
  }

  AgentAsk stored(const std::string& id) {
    auto a = store().get_agent_ask(id);
    EXPECT_TRUE(a && *a) << id;
    return a && *a ? **a : AgentAsk{};
  }

  std::vector<NotificationEvent> notifications() {
    auto all = store().list_notification_events();
    EXPECT_TRUE(all);
    return all ? *all : std::vector<NotificationEvent>{};
  }

  // The order matters: the ScopedClock refers to the clock above it, and members are destroyed in
  // reverse, so the fixture lets go of the service first and of the clock last.
  ManualClock clock{kAskBubblesNow};
  ScopedClock scoped{clock};
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<TestApp> service;
};

// The time to live is in seconds, while the bubble carries milliseconds: 300 here becomes 300'000
// there.
ChannelPlan ask_bubbles_bubble(uint32_t ttl) { return {ChannelPlan::BubbleThenSentinel{ttl}}; }

TEST_F(AskBubbles, ShowsEachPendingBubbleAskOnce) {
  const std::vector<AskOption> two = {
      {"approve", "记住", {SideEffect::ApproveCandidate{"candidate_1"}}},
      {"dismiss", "忽略", {SideEffect::DismissCandidate{"candidate_1"}}},
  };
  const AgentAsk approval = put_ask(AskKind::Approval, ask_bubbles_bubble(300), two);
  // Makes the nudge one second newer than the approval, which fixes the order in which the two
  // bubbles are expected.
  clock.advance_seconds(1);
  // 5'000'000 seconds would be 5'000'000'000 ms, more than a uint32_t can hold, so the bubble is
  // expected to carry the maximum 4'294'967'295 instead of a wrapped value.
  const AgentAsk nudge = put_ask(AskKind::Nudge, ask_bubbles_bubble(5'000'000));
  const AgentAsk sentinel = put_ask(AskKind::Nudge, ChannelPlan{ChannelPlan::SentinelOnly{}});
  const AgentAsk inline_only =
      put_ask(AskKind::Confirmation, ChannelPlan{ChannelPlan::InlineOnly{}});
  const AgentAsk already_shown =
      put_ask(AskKind::Nudge, ask_bubbles_bubble(300), {}, AskStatus::BubbleShown);
  clock.advance_seconds(10);

  auto shown = service->asks().show_ask_bubbles();
  ASSERT_TRUE(shown) << shown.error().to_string();
  // Of the five asks, the sentinel-only, the inline-only and the already shown one are passed
  // over.
  EXPECT_EQ(*shown, 2u);

  // Newest first; each bubble is the notification event stored for it.
  const auto events = notifications();
  ASSERT_EQ(events.size(), 2u);
  ASSERT_EQ(sink->payloads.size(), 2u);
  struct Case {
    AgentAsk ask;
    std::string subject;
    uint32_t dismiss_ms;
    std::vector<BubbleActionDto> actions;
  };
  // In publishing order, newest first. The subject follows the kind of ask. Options turn into
  // actions made of key and label; the nudge has no options and gets a single "navigate" action.
  const Case cases[] = {
      {nudge, "助手提醒", 4'294'967'295u, {{"navigate", "前往"}}},
      {approval, "助手请你审批", 300'000u, {{"approve", "记住"}, {"dismiss", "忽略"}}},
  };
  for (size_t i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    // The stored events are matched by ask id, so nothing is assumed about the order in which the
    // store lists them. The payloads, in contrast, are compared by position.
    const NotificationEvent& event = events[0].reminder_id == c.ask.id ? events[0] : events[1];
    EXPECT_EQ(event.reminder_id, c.ask.id);
    EXPECT_EQ(event.event_id, c.ask.id);
    EXPECT_EQ(event.mailbox_id, "");
    EXPECT_EQ(event.sender, "agent_ask");
    EXPECT_EQ(event.channel, "agent_ask_bubble");
    EXPECT_EQ(event.ai_summary, std::optional<std::string>("要现在回复李总吗？"));
    EXPECT_EQ(event.ai_run_id, std::nullopt);
    EXPECT_EQ(event.shown_at, ask_bubbles_after(11));
    BubbleSpecDto expected;
    // The bubble's id is that of the notification event, while the ask's own id fills the
    // reminder, event and ask fields.
    expected.bubble_id = event.id;
    expected.reminder_id = expected.event_id = c.ask.id;
    expected.ask_id = c.ask.id;
    expected.subject = c.subject;
    expected.sender = "Agent";
    expected.sender_label = "坦德尔助手";
    expected.ai_summary = "要现在回复李总吗？";
    expected.auto_dismiss_ms = c.dismiss_ms;
    expected.actions = c.actions;
    EXPECT_EQ(sink->payloads[i], expected) << c.subject;

    // Only the status and the time shown may change. That time is 11 seconds after the start: 1
    // before the nudge and 10 after the last ask.
    AgentAsk after_show = c.ask;
    after_show.status = AskStatus::BubbleShown;
    after_show.bubble_shown_at = ask_bubbles_after(11);
    EXPECT_EQ(stored(c.ask.id), after_show) << c.subject;
  }
  EXPECT_EQ(stored(sentinel.id), sentinel);
  EXPECT_EQ(stored(inline_only.id), inline_only);
  EXPECT_EQ(stored(already_shown.id), already_shown);

  // Nothing new: nothing shown, nothing stored.
  EXPECT_EQ(service->asks().show_ask_bubbles().value(), 0u);
  EXPECT_EQ(sink->payloads.size(), 2u);
  EXPECT_EQ(notifications().size(), 2u);
}

TEST_F(AskBubbles, SwitchedOffBubblesShowNothing) {
  const AgentAsk ask = put_ask(AskKind::Nudge, ask_bubbles_bubble(120));
  service->channels.write([](std::vector<ChannelEntry>& rows) {
    for (ChannelEntry& row : rows) {
      // Only the bubble channel is turned off; the other rows keep their state.
      if (row.id == "bubble") row.on = false;
    }
  });
  EXPECT_EQ(service->asks().show_ask_bubbles().value(), 0u);
  EXPECT_TRUE(sink->payloads.empty());
  EXPECT_TRUE(notifications().empty());
  // The ask is left Pending and is not marked as shown.
  EXPECT_EQ(stored(ask.id), ask);
}

TEST_F(AskBubbles, FailedPublishKeepsTheAskPending) {
  const AgentAsk ask = put_ask(AskKind::Nudge, ask_bubbles_bubble(120));
  sink->fail = true;
  auto shown = service->asks().show_ask_bubbles();
  ASSERT_FALSE(shown);
  EXPECT_EQ(shown.error().to_string(), "core: adapter error: bubble window unavailable");
  EXPECT_EQ(stored(ask.id), ask);
  // The notification event is stored before the bubble is published, so a failed attempt leaves
  // its event behind although the ask stays Pending.
  EXPECT_EQ(notifications().size(), 1u);

  // The next pass shows it, with a notification event of its own.
  sink->fail = false;
  EXPECT_EQ(service->asks().show_ask_bubbles().value(), 1u);
  // One event from the failed attempt and one from the bubble that was shown.
  EXPECT_EQ(notifications().size(), 2u);
  EXPECT_EQ(stored(ask.id).status, AskStatus::BubbleShown);
}

TEST_F(AskBubbles, IgnoredNotificationsCountBySenderKey) {
  struct Shown {
    std::string sender;
    int64_t seconds_ago;
    std::optional<NotificationUserAction> action;
  };
  // Three rows count for example.com: Alice, Bob and Carol. Dave lies one second outside the 30
  // days, Erin opened and Frank snoozed theirs, and Gina's has no action. Only Dismissed and
  // Timeout count as ignored, and both ends of the window are included.
  const Shown shown[] = {
      {"Alice <alice@Example.com>", 0, NotificationUserAction::Dismissed},
      {"bob@example.com", 30 * kAskBubblesDay,
       NotificationUserAction::Timeout},  // the window's edge
      {"carol@EXAMPLE.COM", kAskBubblesDay, NotificationUserAction::Timeout},
      {"dave@example.com", 30 * kAskBubblesDay + 1, NotificationUserAction::Dismissed},  // too old
      {"erin@example.com", kAskBubblesDay, NotificationUserAction::Opened},
      {"frank@example.com", kAskBubblesDay, NotificationUserAction::Snoozed},
      {"gina@example.com", kAskBubblesDay, std::nullopt},
      {"news@other.example", kAskBubblesDay, NotificationUserAction::Dismissed},
      {"系统通知", kAskBubblesDay, NotificationUserAction::Dismissed},
  };
  for (const Shown& s : shown) {
    // All rows share the same reminder, event and mailbox, so the sender is what tells the keys
    // apart. The creation time is then replaced to place each row within or outside the window.
    NotificationEvent e =
        NotificationEvent::create("reminder_1", "event_1", "mailbox_1", s.sender, "bubble",
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    e.shown_at = ask_bubbles_after(-s.seconds_ago);
    e.user_action = s.action;
    ASSERT_TRUE(store().insert_notification_event(e));
  }
  // A domain key, an address and a display-name form of one domain all give the same count.
  const std::pair<std::string, uint64_t> cases[] = {
      {"example.com", 3},   {"zed@example.com", 3}, {"Zed <ZED@Example.Com>", 3},
      {"other.example", 1}, {"系统通知", 1},        {"nobody.example", 0},
  };
  // A sender without an address, such as "系统通知", is its own key, and a domain nobody wrote from
  // gives 0 and not an error.
  for (const auto& [sender, expected] : cases) {
    auto n = service->asks().recent_ignored_count(sender, kAskBubblesNow);
    ASSERT_TRUE(n) << n.error().to_string();
    EXPECT_EQ(*n, expected) << sender;
  }
}

TEST_F(AskBubbles, NotificationHistoryOfOneMailEvent) {
  // A mail event without notifications gives an empty list, not an error.
  EXPECT_TRUE(service->asks().list_notification_events("event_1").value().empty());

  NotificationEvent older = NotificationEvent::create(
      "reminder_1", "event_1", "mailbox_1", "li@example.com", "bubble", std::string("run_1"), 0.5f,
      Importance::Important, std::string("报价确认"));
  older.responded_at = ask_bubbles_after(90);
  older.user_action = NotificationUserAction::Dismissed;
  // Stored but absent from the JSON expected below, so the history view must leave the snooze time
  // out.
  older.snooze_until = ask_bubbles_after(3600);
  clock.advance_seconds(60);
  const NotificationEvent newer =
      NotificationEvent::create("reminder_2", "event_1", "mailbox_1", "li@example.com", "system",
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  const NotificationEvent elsewhere =
      NotificationEvent::create("reminder_3", "event_2", "mailbox_1", "li@example.com", "bubble",
                                std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  // Inserted older first, whereas the view has to return the newer one first. The third belongs to
  // another mail event and must not appear.
  for (const NotificationEvent& e : {older, newer, elsewhere}) {
    ASSERT_TRUE(store().insert_notification_event(e));
  }

  auto history = service->asks().list_notification_events("event_1");
  ASSERT_TRUE(history) << history.error().to_string();
  ASSERT_EQ(history->size(), 2u);
  EXPECT_EQ(history->at(0).id, newer.id);
  // The exact text fixes the key names, their order and the time format. The response is 90
  // seconds after the start: 15:06:40 becomes 15:08:10.
  EXPECT_EQ(
      history->at(1).to_json().value(),
      R"({"id":")" + older.id +
          R"(","reminderId":"reminder_1","eventId":"event_1","mailboxId":"mailbox_1",)"
          R"("sender":"li@example.com","channel":"bubble",)"
          R"("shownAt":"2025-06-15T15:06:40+00:00","respondedAt":"2025-06-15T15:08:10+00:00",)"
          R"("userAction":"dismissed","aiRunId":"run_1","aiScore":0.5,)"
          R"("aiImportance":"important","aiSummary":"报价确认"})");
  // Fields without a value are written as null and not left out.
  EXPECT_EQ(history->at(0).to_json().value(),
            R"({"id":")" + newer.id +
                R"(","reminderId":"reminder_2","eventId":"event_1","mailboxId":"mailbox_1",)"
                R"("sender":"li@example.com","channel":"system",)"
                R"("shownAt":"2025-06-15T15:07:40+00:00","respondedAt":null,"userAction":null,)"
                R"("aiRunId":null,"aiScore":null,"aiImportance":null,"aiSummary":null})");
}

}  // namespace
}  // namespace tandrel

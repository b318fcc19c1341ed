// Notification events and delivery outcomes: construction, the stored form (non-finite scores
// included), the strict reader, failure texts and the no-op delivery back ends.
#include "core/records/notification_event.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/time/utc_time.h"

namespace tandrel {
namespace {

constexpr UtcTime kNotificationEventT0{1709280000, 0};  // 2024-03-01T08:00:00Z

// Accepted text returns "ok", so a case that wrongly passes the reader shows up as a plain
// mismatch with its expected error.
std::string notification_event_read_error(std::string_view text) {
  auto v = NotificationEvent::from_json(text);
  return v ? "ok" : v.error().to_string();
}

TEST(NotificationEvent, CreateAndStoredForm) {
  // The nine-digit fraction shows that the stored form keeps full nanoseconds. The clock is
  // declared before the scope that installs it, so it outlives that scope.
  ManualClock clock(UtcTime{kNotificationEventT0.seconds, 987'654'321});
  ScopedClock scoped(clock);
  // The last four arguments are the AI run, score, importance and summary, all absent here, as for
  // an event that no model has judged.
  auto e = NotificationEvent::create("reminder_1", "event_1", "", "boss@example.com", "bubble",
                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test. The rest of the id is generated, so only its length of 32 is checked.
  EXPECT_EQ(e.id.rfind("notify_", 0), 0u);
  EXPECT_EQ(e.id.size(), 7u + 32u);
  EXPECT_EQ(e.shown_at, clock.now());
  // Both stamps must be identical, which two separate readings of a real clock would not
  // guarantee.
  EXPECT_EQ(e.created_at, e.shown_at);
  EXPECT_FALSE(e.responded_at || e.user_action || e.snooze_until);

  // The generated id is replaced by a fixed one so that the whole text can be compared below.
  e.id = "notify_1";
  // Absent optionals are written as null rather than left out, so the text holds the full set of
  // keys.
  EXPECT_EQ(e.to_json(),
            R"({"id":"notify_1","reminder_id":"reminder_1","event_id":"event_1","mailbox_id":"",)"
            R"("sender":"boss@example.com","channel":"bubble",)"
            R"("shown_at":"2024-03-01T08:00:00.987654321Z","responded_at":null,"user_action":null,)"
            R"("ai_run_id":null,"ai_score":null,"ai_importance":null,"ai_summary":null,)"
            R"("snooze_until":null,"created_at":"2024-03-01T08:00:00.987654321Z"})");

  auto scored = NotificationEvent::create("r", "e", "mailbox_1", "s", "agent_ask_bubble", "run_1",
                                          0.85f, Importance::Important, "摘要");
  EXPECT_EQ(scored.ai_run_id, "run_1");
  EXPECT_EQ(scored.ai_score, 0.85f);
  EXPECT_EQ(scored.ai_importance, Importance::Important);
  EXPECT_EQ(scored.ai_summary, "摘要");
}

TEST(NotificationEvent, NonFiniteScoreIsWrittenAsNull) {
  NotificationEvent e;
  // JSON has no notation for NaN or infinity, so these become null. The comma in the expected text
  // marks the end of the number: 0.85 must not continue as 0.8500000238, the digits a widening to
  // double would bring. A whole score keeps its .0.
  const std::pair<std::optional<float>, std::string> cases[] = {
      {0.85f, R"("ai_score":0.85,)"},
      {1.0f, R"("ai_score":1.0,)"},
      {std::numeric_limits<float>::quiet_NaN(), R"("ai_score":null,)"},
      {std::numeric_limits<float>::infinity(), R"("ai_score":null,)"},
      {-std::numeric_limits<float>::infinity(), R"("ai_score":null,)"},
  };
  for (const auto& [score, expected] : cases) {
    e.ai_score = score;
    auto text = e.to_json();
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(expected), std::string::npos) << *text;
    // The text must stay readable, but the value is not preserved: null reads back as no score.
    // That is why non-finite scores are kept out of the round-trip test.
    EXPECT_TRUE(NotificationEvent::from_json(*text)) << *text;
  }
}

TEST(NotificationEvent, RoundTrips) {
  NotificationEvent bare;
  bare.id = "notify_1";
  bare.shown_at = kNotificationEventT0;
  bare.created_at = kNotificationEventT0;
  // Members are given by position, so a member inserted into the struct shifts the ones after it.
  // The quotes in the sender and the line break in the summary exercise escaping, and 0.1f has no
  // exact binary form, so its printed digits must lead back to the same float.
  NotificationEvent full{"notify_2",
                         "ask_1",
                         "event_1",
                         "mailbox_1",
                         "\"Li\" <li@example.com>",
                         "agent_ask_bubble",
                         UtcTime{kNotificationEventT0.seconds, 1},
                         UtcTime{kNotificationEventT0.seconds + 5, 0},
                         NotificationUserAction::Snoozed,
                         "run_1",
                         0.1f,
                         Importance::Unknown,
                         "多行\n摘要",
                         UtcTime{kNotificationEventT0.seconds + 3600, 0},
                         UtcTime{kNotificationEventT0.seconds, 1}};
  // One event has its optionals empty and the other has them all set, so both branches of each are
  // written and read.
  for (const auto& e : {bare, full}) {
    auto text = e.to_json();
    ASSERT_TRUE(text);
    EXPECT_EQ(NotificationEvent::from_json(*text), e) << *text;
  }
}

TEST(NotificationEvent, Reader) {
  // These are the eight required keys, without braces so that cases can append more. The text is
  // 168 characters long and the expected columns depend on it: for the quoted score, 1 + 168 + 1 +
  // 10 + 1 + 5 = 186. Changing a value here moves those columns. The channel is free text and is
  // not checked.
  const std::string required =
      R"("id":"n","reminder_id":"r","event_id":"e","mailbox_id":"","sender":"s",)"
      R"("channel":"no such channel","shown_at":"2024-03-01T08:00:00Z",)"
      R"("created_at":"2024-03-01T08:00:00Z")";
  auto minimal = NotificationEvent::from_json("{" + required + "}");
  ASSERT_TRUE(minimal) << minimal.error().to_string();
  EXPECT_EQ(minimal->channel, "no such channel");
  EXPECT_FALSE(minimal->responded_at || minimal->user_action || minimal->ai_run_id ||
               minimal->ai_score || minimal->ai_importance || minimal->ai_summary ||
               minimal->snooze_until);
  // An explicit null must equal an absent key for the seven optional members.
  EXPECT_EQ(NotificationEvent::from_json(
                "{" + required +
                R"(,"responded_at":null,"user_action":null,"ai_run_id":null,"ai_score":null,)"
                R"("ai_importance":null,"ai_summary":null,"snooze_until":null})"),
            *minimal);
  // In the positional form created_at comes last, so the nulls before it cannot be dropped; all
  // fifteen positions are needed.
  EXPECT_EQ(NotificationEvent::from_json(
                R"(["n","r","e","","s","no such channel","2024-03-01T08:00:00Z",null,null,null,)"
                R"(null,null,null,null,"2024-03-01T08:00:00Z"])"),
            *minimal);

  // A score may be written as a JSON integer. Both values are exact in binary, so plain equality
  // is enough.
  const std::pair<std::string, std::optional<float>> scores[] = {{"1", 1.0f}, {"0.75", 0.75f}};
  for (const auto& [text, score] : scores) {
    auto e = NotificationEvent::from_json("{" + required + R"(,"ai_score":)" + text + "}");
    ASSERT_TRUE(e) << text;
    EXPECT_EQ(e->ai_score, score);
  }
  // Besides the bare name, the enum can be read from an object with the variant as its single key
  // and null as its value.
  auto snoozed =
      NotificationEvent::from_json("{" + required + R"(,"user_action":{"snoozed":null}})");
  ASSERT_TRUE(snoozed);
  EXPECT_EQ(snoozed->user_action, NotificationUserAction::Snoozed);

  struct Case {
    std::string text;
    std::string expected;
  };
  // Missing members are reported in declaration order at the closing bracket: shown_at is named
  // although created_at is absent too. "Channel" with a capital is skipped as unknown, which
  // leaves channel missing. An array of 8 elements is refused with its length, where the model
  // output readers would fill in defaults.
  const Case cases[] = {
      {"{" + required + R"(,"ai_score":"0.5"})",
       "invalid type: string \"0.5\", expected f32 at line 1 column 186"},
      {"{" + required + R"(,"user_action":"clicked"})",
       "unknown variant `clicked`, expected one of `opened`, `dismissed`, `snoozed`, `timeout` at "
       "line 1 column 193"},
      {"{" + required + R"(,"ai_importance":"high"})",
       "unknown variant `high`, expected one of `important`, `normal`, `unknown` at line 1 column "
       "192"},
      {R"({"id":"n","reminder_id":"r","event_id":"e","mailbox_id":"","sender":"s","channel":"c"})",
       "missing field `shown_at` at line 1 column 86"},
      {R"({"id":"n","reminder_id":"r","event_id":"e","mailbox_id":"","sender":"s","Channel":"c",)"
       R"("shown_at":"2024-03-01T08:00:00Z","created_at":"2024-03-01T08:00:00Z"})",
       "missing field `channel` at line 1 column 156"},
      {R"({"id":"n","reminder_id":null})",
       "invalid type: null, expected a string at line 1 column 28"},
      {R"(["n","r","e","","s","c","2024-03-01T08:00:00Z",null])",
       "invalid length 8, expected struct NotificationEvent with 15 elements at line 1 column 52"},
      {R"("n")",
       "invalid type: string \"n\", expected struct NotificationEvent at line 1 column 3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notification_event_read_error(c.text), c.expected) << c.text;
  }
}

// No text means success, and an empty receipt is still a success. A skip with an empty reason
// keeps its prefix, so it cannot be mistaken for a delivery.
TEST(DeliveryOutcome, FailureText) {
  EXPECT_EQ(DeliveryOutcome::delivered("toast_1").failure_text(), std::nullopt);
  EXPECT_EQ(DeliveryOutcome::delivered("").failure_text(), std::nullopt);
  EXPECT_EQ(DeliveryOutcome::skipped("channel disabled").failure_text(),
            "skipped: channel disabled");
  EXPECT_EQ(DeliveryOutcome::skipped("").failure_text(), "skipped: ");
  EXPECT_EQ(DeliveryOutcome::failed("http_500", "server error").failure_text(),
            "http_500: server error");
}

TEST(DeliveryOutcome, NoopBackEnds) {
  NoopToastNotifier toast;
  // The receipt carries the kind's name, so a mix-up between kinds would show.
  const std::pair<ToastKind, std::string> kinds[] = {
      {ToastKind::Reminder, "noop:reminder"},
      {ToastKind::SystemTest, "noop:system_test"},
      {ToastKind::WebhookFailure, "noop:webhook_failure"},
  };
  for (const auto& [kind, receipt] : kinds) {
    EXPECT_EQ(toast.show({"t", "b", "tandrel://reminders/r", kind}),
              DeliveryOutcome::delivered(receipt));
  }
  NoopWebhookSender webhook;
  // The receipt ends with the first member of the message, here the title; the body text and the
  // recipient list leave no trace in it.
  EXPECT_EQ(webhook.send({"https://robot.test/send", std::nullopt, WebhookKind::Dingtalk},
                         {"每日提醒", "### text", {"13800000000"}}),
            DeliveryOutcome::delivered("noop:webhook:每日提醒"));
}

}  // namespace
}  // namespace tandrel

// The status records the front end receives: time and float forms shared by every record, the
// harness run and probe rows, the settings view, channels, audit rows, a mail's notification
// history, and chat sessions and turns. Each is pinned as its exact compact text.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/ai_status.h"
#include "app/chat/chat_planning.h"
#include "app/chat/chat_sessions.h"
#include "app/settings/settings_dto.h"
#include "app/tests/records_test_support.h"
#include "app/views/snapshot.h"
#include "app/wire/core_views.h"
#include "app/wire/rule_views.h"

namespace tandrel {
namespace {

using records_test::kMicro;
using records_test::kOddNanos;
using records_test::kQuarter;
using records_test::kT0;
using records_test::text_of;

// No fraction on a whole second, else 3, 6 or 9 digits; always "Z"; years 0001 and 9999 too.
TEST(RecordForms, TimeFractions) {
  // The fraction takes the smallest group of three digits that loses nothing: 250 ms is ".250"
  // with its zero kept, 1500 ns is no whole number of microseconds and so needs all nine. The last
  // two rows are the first second of year 0001, which is negative, and the last second of 9999.
  const std::pair<UtcTime, std::string_view> cases[] = {
      {kT0, "2026-05-15T08:00:00Z"},
      {kQuarter, "2026-05-15T08:00:00.250Z"},
      {kMicro, "2026-05-15T08:00:00.000001Z"},
      {kOddNanos, "2026-05-15T08:00:00.000001500Z"},
      {UtcTime{kT0.seconds, 1}, "2026-05-15T08:00:00.000000001Z"},
      {UtcTime{kT0.seconds, 999999999}, "2026-05-15T08:00:00.999999999Z"},
      {UtcTime{-62135596800, 0}, "0001-01-01T00:00:00Z"},
      {UtcTime{253402300799, 0}, "9999-12-31T23:59:59Z"},
  };
  for (const auto& [time, written] : cases) {
    // "08:00" is plain text beside the real time and stays the same for all cases; only createdAt
    // follows `time`.
    const AuditEntryDto row{"audit_1",  "08:00",         time,    "规则",
                            "新建规则", "拦截 spam.com", "rule_1"};
    // The whole text is compared, so key names and key order are pinned along with the time.
    EXPECT_EQ(text_of(row), R"({"id":"audit_1","time":"08:00","createdAt":")" +
                                std::string(written) +
                                R"(","category":"规则","action":"新建规则",)"
                                R"("emphasis":"拦截 spam.com","target":"rule_1"})");
  }
}

// 32-bit floats in their shortest form that reads back; a value that is not finite is null,
// for an optional score as for a required confidence.
TEST(RecordForms, FloatsShortestOrNull) {
  // 0.1f and 0.85f catch a float widened to double before it is written: 0.1f would then read
  // 0.10000000149011612. A whole value keeps its ".0", negative zero its sign, and the exponent
  // has no padding.
  const std::pair<float, std::string_view> cases[] = {
      {0.5f, "0.5"},
      {1.0f, "1.0"},
      {0.1f, "0.1"},
      {0.85f, "0.85"},
      {-0.0f, "-0.0"},
      {1e-7f, "1e-7"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [value, written] : cases) {
    NotificationEventDto notification;
    // For NaN and the infinities the optional does hold a value, yet the text is the same null as
    // for a score never set.
    notification.ai_score = value;
    // The comma after the number makes the match end there, so "0.1" can't pass on the front of a
    // longer number. It relies on another key following aiScore.
    EXPECT_NE(text_of(notification).find(R"("aiScore":)" + std::string(written) + ","),
              std::string::npos)
        << written;
    RuleCandidateDraft draft;
    draft.parser_confidence = value;
    // parserConfidence is the last key of its record, so the closing brace ends the number here; a
    // key added after it would break this check.
    EXPECT_TRUE(text_of(RuleCandidateDraftDto::from_record(draft))
                    .ends_with(R"("parserConfidence":)" + std::string(written) + "}"))
        << written;
  }
}

// Only a few fields are set, so the text also pins the defaults: tier "fast", usage source
// "estimated", counters 0. Times and duration that are absent stay in the text as null, apart from
// a real 0.
TEST(StatusRecords, HarnessRunWithoutTimesAndProbe) {
  HarnessRun run;
  run.id = "run_2";
  run.event_id = "event_1";
  run.task_type = HarnessTaskType::ExtractDecisionItem;
  run.status = HarnessRunStatus::Queued;
  // The model sits in the nested cost, but the record is flat: modelUsed and the token counts
  // stand at the top level.
  run.cost.model_used = "local_heuristic";
  run.error_code = "adapter_error";
  // The second argument supplies focusHits; given empty, it is written as [] and not null.
  EXPECT_EQ(text_of(RecentHarnessRunDto::from_record(run, {})),
            R"({"id":"run_2","eventId":"event_1","taskType":"extract_decision_item",)"
            R"("tierUsed":"fast","modelUsed":"local_heuristic","tokens":0,)"
            R"("inputTokensUncached":0,"inputTokensCacheRead":0,"inputTokensCacheWrite":0,)"
            R"("outputTokens":0,"priceMicros":0,"usageSource":"estimated","durationMs":null,)"
            R"("status":"queued","startedAt":null,"degradedFromTier":null,"degradeReason":null,)"
            R"("errorCode":"adapter_error","retryCount":0,"focusHits":[]})");

  // Filled by position, and four of the five members are texts, so a reordering would still
  // compile. Different values for each make a swap show in the text.
  EXPECT_EQ(text_of(AiDiagnosticProbeDto{true, "模型可用", "capable", "openai", "gpt-x"}),
            R"({"ok":true,"reason":"模型可用","tierUsed":"capable","provider":"openai",)"
            R"("modelUsed":"gpt-x"})");
}

// The record is filled directly, with no stored settings behind it. Fields not set here, such as
// the vision provider or cloudOn, pin their defaults in the same text.
TEST(StatusRecords, SettingsGoldenText) {
  SettingsDto s;
  s.email = "me@example.com";
  s.imap_host = "imap.example.com";
  s.imap_port = 993;
  s.poll_seconds = 300;
  // The names without a prefix change on the way out: provider, base_url and text_model become
  // aiProvider, aiBaseUrl and aiModel.
  s.provider = "openai";
  s.base_url = "https://api.example.com/v1";
  s.text_model = "gpt-x";
  s.capable_provider = "openai";
  s.capable_base_url = "https://api.example.com/v1";
  s.capable_model = "gpt-x";
  // The masked texts are given ready-made; the record carries them as they are.
  s.ai_capable_key_masked = "sk-************************abcd";
  s.fast_provider = "local_heuristic";
  s.ai_fast_key_masked = "****";
  s.ai_key_masked = "未配置";
  s.ai_vision_key_masked = "未配置";
  s.ai_enabled = true;
  s.scan_window_days = 30;
  // The two enums are written in different styles: this one as the short code "S4", the cache
  // policy as the snake-case word "store_full".
  s.privacy_level = MailPrivacyMode::BodyWithoutAttachments;
  s.body_cache_policy = BodyCachePolicy::StoreFull;
  // One override in gives a list of one out: task types without an override get no entry. The two
  // flags differ so that a swap between them shows.
  s.ai_task_overrides =
      build_task_override_dtos({AiTaskOverride{HarnessTaskType::ParseRule, ModelTier::Capable,
                                               /*allow_degrade=*/true, /*allow_escalate=*/false}});
  s.capable_available = true;
  // Choosing a kind switches nothing on: webhookEnabled and webhookConfigured are fields of their
  // own and stay false.
  s.webhook_kind = WebhookKind::Dingtalk;
  s.webhook_url_masked = "未配置";
  s.webhook_secret_masked = "未配置";
  s.language_preference = "zh-CN";
  s.self_introduction = "我是财务，\"月结\"优先";
  s.auto_generate_on_reply = true;
  s.bubble_for_nudges = true;
  // The "now" and "today" values differ in each pair, 60 and 240 minutes, 30 and 120 seconds, so
  // crossed fields would change the text.
  s.nudge_lead_time_now_threshold_minutes = 60;
  s.nudge_lead_time_today_threshold_minutes = 240;
  s.bubble_ttl_seconds_now = 30;
  s.bubble_ttl_seconds_today = 120;
  s.auto_archive_answered_after_days = 7;
  // Numbers stay numbers, empty texts stay "", the list without mobiles is [].
  EXPECT_EQ(text_of(s),
            R"({"email":"me@example.com","imapHost":"imap.example.com","imapPort":993,)"
            R"("pollSeconds":300,"aiProvider":"openai","aiBaseUrl":"https://api.example.com/v1",)"
            R"("aiModel":"gpt-x","aiCapableProvider":"openai",)"
            R"("aiCapableBaseUrl":"https://api.example.com/v1","aiCapableModel":"gpt-x",)"
            R"("aiCapableKeyMasked":"sk-************************abcd",)"
            R"("aiFastProvider":"local_heuristic","aiFastBaseUrl":"","aiFastModel":"",)"
            R"("aiFastKeyMasked":"****","aiVisionProvider":"","aiVisionBaseUrl":"",)"
            R"("aiVisionModel":"","aiKeyMasked":"未配置","aiVisionKeyMasked":"未配置",)"
            R"("aiEnabled":true,"imageRecognitionEnabled":false,"cloudOn":false,)"
            R"("scanWindowDays":30,"privacyLevel":"S4","bodyCachePolicy":"store_full",)"
            R"("aiTaskOverrides":[{"taskType":"parse_rule","tier":"capable","allowDegrade":true,)"
            R"("allowEscalate":false}],"capableAvailable":true,"webhookKind":"dingtalk",)"
            R"("webhookUrlMasked":"未配置","webhookSecretMasked":"未配置",)"
            R"("webhookMentionMobiles":[],"webhookEnabled":false,"webhookConfigured":false,)"
            R"("languagePreference":"zh-CN","selfIntroduction":"我是财务，\"月结\"优先",)"
            R"("autoGenerateOnReply":true,"bubbleForNudges":true,)"
            R"("nudgeLeadTimeNowThresholdMinutes":60,"nudgeLeadTimeTodayThresholdMinutes":240,)"
            R"("bubbleTtlSecondsNow":30,"bubbleTtlSecondsToday":120,)"
            R"("autoArchiveAnsweredAfterDays":7})");
}

TEST(StatusRecords, ChannelAndNotificationGoldenTexts) {
  // Status and kind are both enums, but the status is written as the Chinese label shown to the
  // user and the kind as a lowercase word.
  const ChannelEntry channel{
      "mobile-push",      "C",  "手机推送", "云端服务 · 需登录", ChannelStatus::NotEnabled,
      ChannelKind::Cloud, false};
  EXPECT_EQ(to_json_text(channel).value(),
            R"({"id":"mobile-push","icon":"C","title":"手机推送","meta":"云端服务 · 需登录",)"
            R"("status":"未启用","kind":"cloud","on":false})");

  NotificationEvent e;
  e.id = "notify_1";
  e.reminder_id = "reminder_1";
  e.event_id = "event_1";
  e.mailbox_id = "mailbox_a";
  e.sender = "boss@example.com";
  e.channel = "bubble";
  // This record writes UTC as "+00:00", unlike the "Z" of the audit and chat records. The instant
  // is the same, but the texts don't compare equal.
  e.shown_at = kT0;
  e.snooze_until = kQuarter;
  e.created_at = kT0;
  // Never answered: the response keys are null; snooze and creation times are not shown.
  EXPECT_EQ(text_of(NotificationEventDto::from_record(e)),
            R"({"id":"notify_1","reminderId":"reminder_1","eventId":"event_1",)"
            R"("mailboxId":"mailbox_a","sender":"boss@example.com","channel":"bubble",)"
            R"("shownAt":"2026-05-15T08:00:00+00:00","respondedAt":null,"userAction":null,)"
            R"("aiRunId":null,"aiScore":null,"aiImportance":null,"aiSummary":null})");

  // The same event, now answered. The keys before respondedAt are pinned above, so only the tail
  // is checked; the fraction goes before the offset, ".250+00:00".
  e.responded_at = kQuarter;
  e.user_action = NotificationUserAction::Snoozed;
  e.ai_run_id = "run_1";
  e.ai_score = 0.5f;
  e.ai_importance = Importance::Important;
  e.ai_summary = "预算待批";
  EXPECT_TRUE(text_of(NotificationEventDto::from_record(e))
                  .ends_with(R"("respondedAt":"2026-05-15T08:00:00.250+00:00",)"
                             R"("userAction":"snoozed","aiRunId":"run_1","aiScore":0.5,)"
                             R"("aiImportance":"important","aiSummary":"预算待批"})"));
}

TEST(StatusRecords, ChatGoldenTexts) {
  // Status, title and archive time are left alone: a new session is "active", and the other two
  // are null.
  ChatSession session;
  session.id = "chat_1";
  session.started_at = kT0;
  session.last_activity_at = kQuarter;
  // Four turns (the question, a tool call and its result, the answer) make one round.
  session.turn_count = 4;
  // Kept as a string because the response below must contain exactly this text.
  const std::string session_text =
      R"({"id":"chat_1","status":"active","startedAt":"2026-05-15T08:00:00Z",)"
      R"("lastActivityAt":"2026-05-15T08:00:00.250Z","archivedAt":null,"title":null,)"
      R"("turnCount":1})";
  // turnCount comes from the second argument, the number of rounds, and not from the record's
  // turn_count: 1 is written although the record says 4.
  EXPECT_EQ(text_of(ChatSessionDto::from_record(session, 1)), session_text);

  ChatTurn user;
  user.id = "turn_1";
  user.session_id = "chat_1";
  user.seq = 1;
  user.role = ChatRole::User;
  // Content is written as a kind and a value, so a reader can pick the shape by "kind" before it
  // looks inside.
  user.content = ChatContent{ChatContent::UserText{"本周有什么要紧的？"}};
  user.created_at = kT0;
  ChatTurn reply;
  reply.id = "turn_2";
  reply.session_id = "chat_1";
  reply.seq = 2;
  reply.role = ChatRole::Assistant;
  // Inside the content value the keys are snake case, "cites_run_ids", while the turn around it
  // uses camel case. The empty last list is the attachments, written as [].
  reply.content = ChatContent{ChatContent::AssistantText{"王总的预算待批。", {"run_1"}, {}}};
  reply.origin_run_id = "run_1";
  reply.cost = ChatTurnCost{"gpt-x", 42};
  reply.created_at = kQuarter;
  const std::string user_text =
      R"({"id":"turn_1","sessionId":"chat_1","seq":1,"role":"user",)"
      R"("content":{"kind":"user_text","value":{"text":"本周有什么要紧的？"}},)"
      R"("originRunId":null,"cost":null,"createdAt":"2026-05-15T08:00:00Z"})";
  const std::string reply_text =
      R"({"id":"turn_2","sessionId":"chat_1","seq":2,"role":"assistant",)"
      R"("content":{"kind":"assistant_text","value":{"text":"王总的预算待批。",)"
      R"("cites_run_ids":["run_1"],"attachments":[]}},"originRunId":"run_1",)"
      R"("cost":{"model":"gpt-x","totalTokens":42},"createdAt":"2026-05-15T08:00:00.250Z"})";
  // The user's turn has neither a run nor a cost; both keys stay in the text as null.
  EXPECT_EQ(text_of(ChatTurnDto::from_record(user)), user_text);
  EXPECT_EQ(text_of(ChatTurnDto::from_record(reply)), reply_text);

  // A response without turns still has the key, with an empty list.
  ChatMessageResponseDto response{ChatSessionDto::from_record(session, 1), {}};
  EXPECT_EQ(text_of(response), R"({"session":)" + session_text + R"(,"turns":[]})");
  response.turns = {ChatTurnDto::from_record(user), ChatTurnDto::from_record(reply)};
  // Built from the texts pinned above: a session or turn reads the same nested as alone, and the
  // turns keep the order they were given in.
  EXPECT_EQ(text_of(response), R"({"session":)" + session_text + R"(,"turns":[)" + user_text + "," +
                                   reply_text + "]}");
}

}  // namespace
}  // namespace tandrel

// The AI chain's status view (the one-day window, fallbacks, pending mail while AI is off), the
// harness run rows (order, limit, duration, focus hits from audit rows) and the diagnostic
// probe (failure codes on the circuit breaker, one audit note per probe, recovery).
#include "app/ai/ai_status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/ai/ai_service.h"
#include "app/ai/model_tiers.h"
#include "app/settings/settings_dto.h"
#include "app/settings/settings_service.h"
#include "app/tests/service_test_support.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;
using testing_support::Note;

constexpr UtcTime kAiStatusNow{1767225600, 0};  // 2026-01-01T00:00:00Z

UtcTime ago(int64_t seconds, uint32_t nanos = 0) {
  return UtcTime{kAiStatusNow.seconds - seconds, nanos};
}

HarnessRun run(std::string id, HarnessTaskType type, std::optional<UtcTime> started,
               std::optional<UtcTime> finished, std::optional<std::string> degrade_reason = {}) {
  HarnessRun r;
  r.id = std::move(id);
  r.event_id = "event_1";
  r.task_type = type;
  r.status = HarnessRunStatus::Succeeded;
  r.input_hash = "hash";
  r.output_schema = "tandrel.classification.v1";
  r.cost.model_used = "gpt-4o-mini";
  r.cost.degrade_reason = std::move(degrade_reason);
  r.started_at = started;
  r.finished_at = finished;
  return r;
}

class AiStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    ASSERT_TRUE(service_);
  }

  SqliteStore& store() { return *service_->core->store(); }
  void insert(const HarnessRun& r) {
    auto ok = store().insert_harness_run(r);
    ASSERT_TRUE(ok) << ok.error().to_string();
  }
  // A remote fast tier (the tier classify_importance routes to) at `base_url`.
  void remote_fast_tier(std::string base_url, std::optional<std::string> key) {
    service_->ai_runtime->write([&](AiRuntime& r) {
      r.fast_provider = r.capable_provider = "openai_compatible";
      r.fast_base_url = r.capable_base_url = base_url;
      r.fast_model = "gpt-4o-mini";
      r.capable_model = "gpt-4o";
      r.fast_api_key = key;
      r.fast_api_key_set = true;  // a key counted as stored, whether it arrived or not
      r.enabled = true;
    });
  }

  ManualClock clock_{kAiStatusNow};
  ScopedClock scoped_{clock_};
  std::shared_ptr<TestApp> service_;
};

TEST_F(AiStatusTest, CountsRunsOfTheLastDayAndPendingMailWhileAiIsOff) {
  using T = HarnessTaskType;
  insert(run("run_edge", T::ExtractAction, ago(86400), std::nullopt, "remote_model_unavailable"));
  insert(run("run_old", T::ClassifyImportance, ago(86401), ago(86300), "remote_model_unavailable"));
  insert(
      run("run_finish_only", T::ClassifyImportance, std::nullopt, ago(10), "capable_circuit_open"));
  insert(run("run_timeless", T::ClassifyImportance, std::nullopt, std::nullopt));

  for (int i = 0; i < 3; ++i) {
    IncomingMessage m;
    m.mailbox_id = "mailbox_1";
    m.message_uid = std::to_string(i);
    m.sender = "a@example.com";
    m.subject = "s";
    m.received_at = kAiStatusNow;
    MailEvent e = MailEvent::create(m);
    if (i == 0) e.ai_processed_at = kAiStatusNow;
    ASSERT_TRUE(store().insert_mail_event(e));
  }

  auto status = service_->ai().ai_runtime_status();
  ASSERT_TRUE(status) << status.error().to_string();
  // Exactly 86400 s ago still counts; a second more does not; a run without times never does.
  EXPECT_EQ(status->recent_runs_total, 2u);
  EXPECT_EQ(status->recent_runs_fallback, 1u);
  EXPECT_EQ(status->last_classification_at, ago(10));
  EXPECT_EQ(status->ai_disabled_pending_count, 2u);

  service_->ai_runtime->write([](AiRuntime& r) { r.enabled = true; });
  status = service_->ai().ai_runtime_status();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->ai_disabled_pending_count, 0u);
}

TEST_F(AiStatusTest, StatusAndRowsKeepTheirKeyOrder) {
  AiRuntimeStatusDto status;
  status.fast.provider = "local_heuristic";
  status.fast.circuit_opens_until = kAiStatusNow;
  EXPECT_EQ(status.to_json().value(),
            R"({"capable":{"provider":"","model":"","configured":false,"hasKey":false,)"
            R"("circuitOpen":false,"circuitOpensUntil":null,"lastFailureReason":null,)"
            R"("lastFailureAt":null},"fast":{"provider":"local_heuristic","model":"",)"
            R"("configured":false,"hasKey":false,"circuitOpen":false,)"
            R"("circuitOpensUntil":"2026-01-01T00:00:00Z","lastFailureReason":null,)"
            R"("lastFailureAt":null},"lastClassificationAt":null,"recentRunsTotal":0,)"
            R"("recentRunsFallback":0,"aiDisabledPendingCount":0,"aiPausedUntil":null})");

  HarnessRun r = run("run_1", HarnessTaskType::ChatPlanTurn, ago(10, 0), ago(9, 999999999));
  r.cost.tier_used = ModelTier::Capable;
  r.cost.degraded_from_tier = ModelTier::Capable;
  r.cost.input_tokens_uncached = 1;
  r.cost.input_tokens_cache_read = 2;
  r.cost.input_tokens_cache_write = 3;
  r.cost.output_tokens = 4;
  r.cost.price_micros = 70;
  r.retry_count = 1;
  const std::vector<FocusHit> hits = {
      FocusHit{"focus_1", FocusPriority::Top, HitKind::Keyword, std::string("预算")}};
  EXPECT_EQ(RecentHarnessRunDto::from_record(r, hits).to_json().value(),
            R"({"id":"run_1","eventId":"event_1","taskType":"chat_plan_turn",)"
            R"("tierUsed":"capable","modelUsed":"gpt-4o-mini","tokens":10,)"
            R"("inputTokensUncached":1,"inputTokensCacheRead":2,"inputTokensCacheWrite":3,)"
            R"("outputTokens":4,"priceMicros":70,"usageSource":"estimated","durationMs":1999,)"
            R"("status":"succeeded","startedAt":"2025-12-31T23:59:50Z",)"
            R"("degradedFromTier":"capable","degradeReason":null,"errorCode":null,)"
            R"("retryCount":1,"focusHits":[{"focusId":"focus_1","priority":"top",)"
            R"("hitKind":"keyword","matchedTerm":"预算"}]})");
}

TEST(RecentHarnessRunDurations, TruncateTowardZeroAndSpanTheWholeCalendar) {
  constexpr int64_t kYear1 = -62135596800;     // 0001-01-01T00:00:00Z
  constexpr int64_t kYear9999 = 253402300799;  // 9999-12-31T23:59:59Z
  const struct {
    UtcTime start, finish;
    int64_t millis;
  } cases[] = {
      {UtcTime{10, 0}, UtcTime{11, 500'000'000}, 1500},
      {UtcTime{11, 500'000'000}, UtcTime{10, 0}, -1500},
      {UtcTime{10, 999'999'999}, UtcTime{11, 0}, 0},
      {UtcTime{kYear1, 0}, UtcTime{kYear9999, 999'999'999}, 315537897599999},
      {UtcTime{kYear9999, 0}, UtcTime{kYear1, 0}, -315537897599000},
      {UtcTime{INT64_MIN, 0}, UtcTime{INT64_MAX, 0}, INT64_MAX},
      {UtcTime{INT64_MAX, 0}, UtcTime{INT64_MIN, 0}, INT64_MIN},
      {UtcTime{0, 0}, UtcTime{INT64_MAX / 1000 + 1, 0}, INT64_MAX},
  };
  for (const auto& c : cases) {
    auto dto = RecentHarnessRunDto::from_record(
        run("run_1", HarnessTaskType::ClassifyImportance, c.start, c.finish), {});
    EXPECT_EQ(dto.duration_ms, c.millis) << c.start.seconds << " " << c.finish.seconds;
  }
}

TEST_F(AiStatusTest, RunRowsAreNewestFirstWithTheNewestAuditHits) {
  using T = HarnessTaskType;
  insert(run("run_a", T::ClassifyImportance, ago(300), std::nullopt));
  insert(run("run_b", T::ClassifyImportance, std::nullopt, ago(100)));
  insert(run("run_c", T::ClassifyImportance, std::nullopt, std::nullopt));
  HarnessRun other = run("run_d", T::ExtractAction, ago(50), ago(40));
  other.event_id = "event_2";
  insert(other);

  auto hits_row = [](std::string_view focus_id) {
    JsonValue::Object metadata;
    metadata["focus_hits"] = to_json_value(std::vector<FocusHit>{
        FocusHit{std::string(focus_id), FocusPriority::Normal, HitKind::AiSemantic, {}}});
    return JsonValue(std::move(metadata));
  };
  ASSERT_TRUE(store().insert_audit_log(
      AuditLog::create(AuditAction::HarnessRun, AuditTargetType::Event, "run_a", hits_row("old"))));
  clock_.advance_seconds(1);
  ASSERT_TRUE(store().insert_audit_log(
      AuditLog::create(AuditAction::HarnessRun, AuditTargetType::Event, "run_a", hits_row("new"))));
  JsonValue::Object bad;
  bad["focus_hits"] = JsonValue("not a list");
  ASSERT_TRUE(store().insert_audit_log(
      AuditLog::create(AuditAction::HarnessRun, AuditTargetType::Event, "run_b", bad)));

  auto ids = [](const std::vector<RecentHarnessRunDto>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id);
    return out;
  };
  auto all = service_->ai().list_recent_harness_runs(20);
  ASSERT_TRUE(all) << all.error().to_string();
  EXPECT_EQ(ids(*all), (std::vector<std::string>{"run_d", "run_b", "run_a", "run_c"}));
  ASSERT_EQ((*all)[2].focus_hits.size(), 1u);
  EXPECT_EQ((*all)[2].focus_hits[0].focus_id, "new");
  EXPECT_TRUE((*all)[1].focus_hits.empty());
  EXPECT_EQ((*all)[0].duration_ms, 10000);
  EXPECT_EQ((*all)[2].duration_ms, std::nullopt);

  auto one = service_->ai().list_recent_harness_runs(0);
  ASSERT_TRUE(one);
  EXPECT_EQ(ids(*one), std::vector<std::string>{"run_d"});

  auto of_event = service_->ai().event_harness_runs("event_1");
  ASSERT_TRUE(of_event);
  EXPECT_EQ(ids(*of_event), (std::vector<std::string>{"run_b", "run_a", "run_c"}));
  auto unknown = service_->ai().event_harness_runs("event_x");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());
}

constexpr const char* kMissingKey = "validation error: classification endpoint is missing API key";

TEST_F(AiStatusTest, ProbeFailuresOpenTheCircuitAndASuccessClosesIt) {
  const size_t notes_before = audit_notes(*service_).size();
  // A tier counted as keyed whose key never arrived: the client refuses before any request.
  remote_fast_tier("http://127.0.0.1:9/v1", std::nullopt);
  for (int i = 0; i < 3; ++i) {
    auto probe = service_->ai().ai_diagnostic_probe();
    ASSERT_TRUE(probe) << probe.error().to_string();
    EXPECT_EQ(*probe, (AiDiagnosticProbeDto{false, kMissingKey, "fast", "openai_compatible",
                                            "gpt-4o-mini"}));
    clock_.advance_seconds(1);  // the audit timeline orders by time
  }
  auto status = service_->ai().ai_runtime_status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->fast.circuit_open);
  EXPECT_EQ(status->fast.last_failure_reason, "validation_error");

  // The open circuit does not stop the probe: it tries the endpoint again, and the failure is
  // counted like any other (the circuit stays open, from now).
  auto again = service_->ai().ai_diagnostic_probe();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again,
            (AiDiagnosticProbeDto{false, kMissingKey, "fast", "openai_compatible", "gpt-4o-mini"}));
  EXPECT_EQ(tier_health(service_->ai_runtime->copy(), ModelTier::Fast).consecutive_failures, 4u);
  clock_.advance_seconds(1);

  const Note failed{"诊断 AI 链路失败", kMissingKey, "ai-diagnostic"};
  const auto notes = audit_notes(*service_);
  EXPECT_EQ(std::vector<Note>(notes.begin() + notes_before, notes.end()),
            (std::vector<Note>{failed, failed, failed, failed}));

  std::string why;
  auto server = testing::OpenAiServer::start(why);
  if (!server) GTEST_SKIP() << "scripted model server unavailable: " << why;
  server->push(testing::ScriptedReply::content(
      R"({"importance":"normal","score":0.4,"reason":"诊断邮件","action_items":[],)"
      R"("memory_candidates":[],"reminder":null,"used_memory_ids":[],"focus_project_ids":[]})"));
  remote_fast_tier(server->base_url(), std::string("sk-fast"));
  // Well inside the breaker's window: a successful probe is the way out of it.
  ASSERT_TRUE(service_->ai_runtime->read(
      [](const AiRuntime& r) { return tier_circuit_open(r, ModelTier::Fast); }));

  auto ok = service_->ai().ai_diagnostic_probe();
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(*ok,
            (AiDiagnosticProbeDto{true, "诊断邮件", "fast", "openai_compatible", "gpt-4o-mini"}));
  EXPECT_EQ(server->request_count(), 1u);
  status = service_->ai().ai_runtime_status();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->fast.circuit_open);
  EXPECT_EQ(status->fast.last_failure_reason, std::nullopt);
  EXPECT_EQ(audit_notes(*service_).back(),
            (Note{"诊断 AI 链路成功", "gpt-4o-mini", "ai-diagnostic"}));
  EXPECT_EQ(audit_notes(*service_).size(), notes_before + 5);
}

// The settings form's values are probed before they are saved: the typed endpoint, model and key
// go to the server, nothing is stored, and the stored tier's health moves only when the form
// names the endpoint in use. Remote AI may still be off.
TEST_F(AiStatusTest, TheProbeTriesTheFormsUnsavedValues) {
  std::string why;
  auto server = testing::OpenAiServer::start(why);
  if (!server) GTEST_SKIP() << "scripted model server unavailable: " << why;
  const std::string answer =
      R"({"importance":"normal","score":0.4,"reason":"诊断邮件","action_items":[],)"
      R"("memory_candidates":[],"reminder":null,"used_memory_ids":[],"focus_project_ids":[]})";
  // Stored: a broken fast tier whose last call failed, and AI off.
  remote_fast_tier("http://127.0.0.1:9/v1", std::string("sk-stored"));
  service_->ai_runtime->write([](AiRuntime& r) {
    r.enabled = false;
    record_tier_failure(r, ModelTier::Fast, "adapter_error");
  });
  const AiRuntime stored = service_->ai_runtime->copy();

  auto settings = service_->settings().settings_view();
  SettingsUpdateDto form;
  form.poll_seconds = 60;
  form.scan_window_days = 30;
  form.imap_port = 993;
  form.privacy_level = "standard";
  form.provider = form.fast_provider = form.capable_provider = "openai_compatible";
  form.vision_provider = "openai_compatible";
  form.base_url = form.fast_base_url = server->base_url();
  form.capable_base_url = form.vision_base_url = server->base_url();
  form.text_model = form.fast_model = form.vision_model = "typed-model";
  form.ai_fast_api_key = "sk-typed-0123456789";
  form.ai_enabled = false;

  server->push(testing::ScriptedReply::content(answer));
  auto typed = service_->ai().ai_diagnostic_probe(ai_form_of(form));
  ASSERT_TRUE(typed) << typed.error().to_string();
  EXPECT_EQ(*typed,
            (AiDiagnosticProbeDto{true, "诊断邮件", "fast", "openai_compatible", "typed-model"}));
  ASSERT_EQ(server->request_count(), 1u);
  EXPECT_EQ(server->requests().back().header("authorization"), "Bearer sk-typed-0123456789");
  EXPECT_NE(server->requests().back().body.find("typed-model"), std::string::npos);
  // Nothing was saved, and the stored tier's failure is not cleared by another endpoint's success.
  EXPECT_EQ(service_->ai_runtime->copy(), stored);
  EXPECT_EQ(service_->settings().settings_view(), settings);

  // A form without a key for a tier that has none stored says what is missing, asking nothing.
  service_->ai_runtime->write([](AiRuntime& r) {
    r.fast_api_key.reset();
    r.fast_api_key_set = false;
  });
  SettingsUpdateDto no_key = form;
  no_key.ai_fast_api_key.reset();
  auto refused = service_->ai().ai_diagnostic_probe(ai_form_of(no_key));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, (AiDiagnosticProbeDto{false, "快速模型还没有 API 密钥：请填写密钥后再检测",
                                            "unavailable", "unavailable", "unavailable"}));
  EXPECT_EQ(server->request_count(), 1u);

  // The form naming the endpoint in use (its key kept by leaving the field blank): the result
  // counts on the tier, and a success clears its failure.
  remote_fast_tier(server->base_url(), std::string("sk-stored"));
  service_->ai_runtime->write([](AiRuntime& r) {
    r.fast_model = "typed-model";
    record_tier_failure(r, ModelTier::Fast, "adapter_error");
  });
  SettingsUpdateDto same = form;
  same.ai_fast_api_key.reset();
  same.capable_base_url = server->base_url();
  server->push(testing::ScriptedReply::content(answer));
  auto in_use = service_->ai().ai_diagnostic_probe(ai_form_of(same));
  ASSERT_TRUE(in_use) << in_use.error().to_string();
  EXPECT_TRUE(in_use->ok);
  EXPECT_EQ(server->requests().back().header("authorization"), "Bearer sk-stored");
  EXPECT_EQ(tier_health(service_->ai_runtime->copy(), ModelTier::Fast), TierHealth{});

  // A tier left on the local rule engine is the user's choice, not a broken chain: the probe
  // answers ok with what that engine does, asks no model, and leaves the tier's record as it
  // was.
  SettingsUpdateDto local = form;
  local.fast_provider = "local_heuristic";
  local.fast_base_url = "local";
  local.fast_model = "heuristic-keywords-v1";
  const TierHealth before_local = tier_health(service_->ai_runtime->copy(), ModelTier::Fast);
  auto on_local = service_->ai().ai_diagnostic_probe(ai_form_of(local));
  ASSERT_TRUE(on_local);
  EXPECT_EQ(*on_local, (AiDiagnosticProbeDto{
                           true,
                           "快速模型用的是本地规则引擎：它不调用模型，邮件只按你的规则分拣，不会交"
                           "给 AI 整理；要让 AI 整理邮件，请为它选择 OpenAI 兼容接口",
                           "local_heuristic", "local_heuristic", "heuristic-keywords-v1"}));
  EXPECT_EQ(tier_health(service_->ai_runtime->copy(), ModelTier::Fast), before_local);
  EXPECT_EQ(server->request_count(), 2u);

  // A form a save would refuse is refused the same way, before any request.
  SettingsUpdateDto broken = form;
  broken.fast_model = "gpt\r\nX-Injected: 1";
  auto bad = service_->ai().ai_diagnostic_probe(ai_form_of(broken));
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
  EXPECT_NE(bad->reason.find("不能包含换行符或空字符"), std::string::npos) << bad->reason;
  EXPECT_EQ(server->request_count(), 2u);
}

// A refused key shows the server's own words, cleaned of the key even where the server repeats
// the Authorization header, and bounded; the tier is counted with the bare code.
TEST_F(AiStatusTest, AProbeRefusedByTheServerReportsItsTextWithoutTheKey) {
  std::string why;
  auto server = testing::OpenAiServer::start(why);
  if (!server) GTEST_SKIP() << "scripted model server unavailable: " << why;
  const std::string key = "sk-probe-secret-0123456789";
  const std::string refusal = R"({"error":{"message":"Incorrect API key provided"}})";
  const std::string long_page(400, 'x');
  const std::string prefix = "classification error: OpenAI-compatible API returned HTTP ";
  struct Case {
    std::string name;
    testing::ScriptedReply reply;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"the refusal as sent", testing::ScriptedReply::raw(401, refusal),
       prefix + "401: " + refusal},
      {"the Authorization header echoed",
       testing::ScriptedReply::raw(401, "bad key: ").echoing("authorization"),
       prefix + "401: bad key: Bearer ***"},
      // The key straddles the bound: cut first, its start would show.
      {"an echo across the bound",
       testing::ScriptedReply::raw(403, std::string(220, 'y')).echoing("authorization"),
       prefix + "403: " + std::string(220, 'y') + "Bearer ***"},
      {"a long error page", testing::ScriptedReply::raw(502, long_page),
       prefix + "502: " + std::string(237, 'x') + "..."},
  };
  remote_fast_tier(server->base_url(), key);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server->push(c.reply);
    auto probe = service_->ai().ai_diagnostic_probe();
    ASSERT_TRUE(probe) << probe.error().to_string();
    EXPECT_EQ(*probe,
              (AiDiagnosticProbeDto{false, c.want, "fast", "openai_compatible", "gpt-4o-mini"}));
    EXPECT_EQ(audit_notes(*service_).back(), (Note{"诊断 AI 链路失败", c.want, "ai-diagnostic"}));
    EXPECT_EQ(service_->ai().ai_runtime_status()->fast.last_failure_reason, "classification_error");
    // The circuit stays closed for the next case.
    service_->ai_runtime->write([](AiRuntime& r) { record_tier_success(r, ModelTier::Fast); });
    clock_.advance_seconds(1);
  }
  EXPECT_EQ(server->requests().back().header("authorization"), "Bearer " + key);
}

}  // namespace
}  // namespace tandrel

/*
 * Checks how model calls are steered between a capable and a fast tier. Recorded failures build up
 * in the health state inside AiRuntime; the third in a row opens that tier's circuit for 300
 * seconds. Availability, endpoints and task routing all read this state, and routing turns it into
 * a tier with its endpoint, a degrade reason or a refusal. run_on_tier records failures, while
 * success is recorded only through save_tier_run after the store accepts the run. Time comes from
 * a manual clock, so the edges of the window can be tested to the second. The closing table maps a
 * failure's text and code to the next action.
 */
#include "app/ai/model_tiers.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/records/harness_run.h"
#include "core/store/sqlite_store.h"

namespace tandrel {
namespace {

constexpr UtcTime kModelTiersStart{1700000000, 0};

// Both tiers remote, configured, keyed and on.
AiRuntime remote_runtime() {
  AiRuntime r;
  // Models and keys differ between the tiers, so a test can tell from an endpoint which tier it
  // was copied from.
  r.capable_provider = r.fast_provider = "openai_compatible";
  r.capable_base_url = r.fast_base_url = "http://127.0.0.1:1/v1";
  r.capable_model = "gpt-4o";
  r.fast_model = "gpt-4o-mini";
  r.capable_api_key = "sk-capable";
  r.fast_api_key = "sk-fast";
  // These flags are separate from the key strings. The availability cases clear the flag alone,
  // and that is enough to make a remote tier unavailable.
  r.capable_api_key_set = r.fast_api_key_set = true;
  r.enabled = true;
  return r;
}

class ModelTiersTest : public ::testing::Test {
 protected:
  ManualClock clock_{kModelTiersStart};
  // Must be declared after clock_: members are built in order and destroyed in reverse, so the
  // clock exists for as long as it is installed.
  ScopedClock scoped_{clock_};
};

TEST_F(ModelTiersTest, BreakerOpensAtThirdFailureAndOneSuccessRestores) {
  AiRuntime r = remote_runtime();
  record_tier_failure(r, ModelTier::Fast, "adapter_error");
  record_tier_failure(r, ModelTier::Fast, "adapter_error");
  // The success wipes the two failures before it, so the next failure counts as 1 and not as the
  // third.
  record_tier_success(r, ModelTier::Fast);
  record_tier_failure(r, ModelTier::Fast, "classification_error");
  EXPECT_EQ(r.fast_health.consecutive_failures, 1u);
  EXPECT_FALSE(r.fast_health.circuit_opened_at);
  EXPECT_TRUE(tier_available(r, ModelTier::Fast));

  record_tier_failure(r, ModelTier::Fast, "adapter_error");
  // Moves the third failure off the start time, to 1700000010. The window must run from that
  // failure, hence until 1700000310, and not from the first one.
  clock_.advance_seconds(10);
  const UtcTime third = now_utc();
  record_tier_failure(r, ModelTier::Fast, "validation_error");
  TierStatus s = tier_status(r, ModelTier::Fast);
  EXPECT_TRUE(s.circuit_open);
  EXPECT_EQ(s.circuit_open_until, (UtcTime{third.seconds + 300, 0}));
  EXPECT_EQ(s.last_failure_reason, "validation_error");
  EXPECT_EQ(s.last_failure_at, third);
  // A tier with an open circuit reports itself as not configured even though its key and model are
  // both present.
  EXPECT_FALSE(s.configured);
  EXPECT_TRUE(s.has_key);
  EXPECT_EQ(s.model, "gpt-4o-mini");
  // The other tier is untouched.
  EXPECT_TRUE(tier_available(r, ModelTier::Capable));

  // One second short of the window, so the tier is still closed to calls.
  clock_.advance_seconds(299);
  EXPECT_FALSE(tier_available(r, ModelTier::Fast));
  clock_.advance_seconds(1);  // exactly 300 s: closed again (probing)
  EXPECT_TRUE(tier_available(r, ModelTier::Fast));
  s = tier_status(r, ModelTier::Fast);
  EXPECT_FALSE(s.circuit_open);
  EXPECT_EQ(s.circuit_open_until, (UtcTime{third.seconds + 300, 0}));  // kept after the window

  // A fourth failure while probing (400 s after the third) reopens at once for 300 s.
  clock_.advance_seconds(100);
  const UtcTime fourth = now_utc();
  record_tier_failure(r, ModelTier::Fast, "adapter_error");
  // The end of the window does not reset the count. It goes on from 3 to 4, which is why one
  // failure is enough to reopen the circuit.
  EXPECT_EQ(r.fast_health.consecutive_failures, 4u);
  EXPECT_EQ(tier_status(r, ModelTier::Fast).circuit_open_until, (UtcTime{fourth.seconds + 300, 0}));
  EXPECT_FALSE(tier_available(r, ModelTier::Fast));

  record_tier_success(r, ModelTier::Fast);
  // Compares the whole record, so a success must clear the reason and the times as well as the
  // count.
  EXPECT_EQ(r.fast_health, TierHealth{});
  EXPECT_TRUE(tier_available(r, ModelTier::Fast));
}

TEST_F(ModelTiersTest, FailureCountSaturates) {
  AiRuntime r = remote_runtime();
  // The largest 32-bit value. One more would wrap to 0 and make a tier that keeps failing look
  // healthy.
  r.capable_health.consecutive_failures = 0xFFFFFFFFu;
  record_tier_failure(r, ModelTier::Capable, "x");
  EXPECT_EQ(r.capable_health.consecutive_failures, 0xFFFFFFFFu);
}

TEST_F(ModelTiersTest, Availability) {
  struct Case {
    const char* name;
    // Applied to a fresh, fully configured runtime for each case, so a single case never inherits
    // another's change.
    std::function<void(AiRuntime&)> change;
    bool available;
  };
  const std::vector<Case> cases = {
      {"configured", [](AiRuntime&) {}, true},
      {"ai off", [](AiRuntime& r) { r.enabled = false; }, false},
      {"blank model", [](AiRuntime& r) { r.fast_model = " \t"; }, false},
      {"no key", [](AiRuntime& r) { r.fast_api_key_set = false; }, false},
      {"local, mixed case, no key, ai off",
       [](AiRuntime& r) {
         // Provider names are matched without regard to case or outer blanks. A local provider
         // needs neither a key nor the AI switch.
         r.fast_provider = "  Local_Heuristic ";
         r.fast_api_key_set = false;
         r.enabled = false;
       },
       true},
      {"local with blank model",
       [](AiRuntime& r) {
         // Being local does not lift the need for a model name.
         r.fast_provider = "offline";
         r.fast_model = " ";
       },
       false},
  };
  for (const auto& c : cases) {
    AiRuntime r = remote_runtime();
    c.change(r);
    EXPECT_EQ(tier_available(r, ModelTier::Fast), c.available) << c.name;
    // The endpoint's usable flag has to agree with tier_available in every case.
    EXPECT_EQ(tier_endpoint(r, ModelTier::Fast).usable, c.available) << c.name;
  }
}

TEST_F(ModelTiersTest, EndpointCopiesTheTier) {
  AiRuntime r = remote_runtime();
  // Only the key is removed; its flag stays true. The endpoint carries the key itself, so the
  // result must be empty rather than follow the flag.
  r.capable_api_key.reset();
  TierEndpoint e = tier_endpoint(r, ModelTier::Capable);
  EXPECT_EQ(e.provider, "openai_compatible");
  EXPECT_EQ(e.base_url, "http://127.0.0.1:1/v1");
  EXPECT_EQ(e.model, "gpt-4o");
  EXPECT_EQ(e.tier, ModelTier::Capable);
  EXPECT_FALSE(e.api_key);
  EXPECT_EQ(tier_endpoint(r, ModelTier::Fast).api_key, "sk-fast");
}

// Three is exactly the number of failures that opens the circuit. The tier must have a full window
// ahead, so callers do not advance the clock afterwards.
void open_circuit(AiRuntime& r, ModelTier tier) {
  for (int i = 0; i < 3; ++i) record_tier_failure(r, tier, "adapter_error");
}

TEST_F(ModelTiersTest, TaskRouting) {
  // A capable task that may degrade runs on fast when capable is down, with the reason.
  AiRuntime r = remote_runtime();
  open_circuit(r, ModelTier::Capable);
  auto routed = resolve_task_tier(r, HarnessTaskType::ExtractAction);
  ASSERT_TRUE(routed) << routed.error().to_string();
  EXPECT_EQ(routed->route.tier, ModelTier::Fast);
  EXPECT_EQ(routed->route.degraded_from_tier, ModelTier::Capable);
  EXPECT_EQ(routed->route.degrade_reason, "capable_circuit_open");
  EXPECT_EQ(routed->route.model, "gpt-4o-mini");
  EXPECT_EQ(routed->endpoint.tier, ModelTier::Fast);
  // The endpoint must move together with the route; a route to fast carrying the capable key would
  // call the wrong account.
  EXPECT_EQ(routed->endpoint.api_key, "sk-fast");

  AiRuntime unconfigured = remote_runtime();
  // A blank model makes the tier unavailable without any failure, and the reason given must differ
  // from that of an open circuit.
  unconfigured.capable_model = "";
  routed = resolve_task_tier(unconfigured, HarnessTaskType::ExtractAction);
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->route.degrade_reason, "primary_unconfigured");

  // Without degrading, and for a fast task, the refusal texts; a fast task never moves up.
  auto refused = resolve_task_tier(r, HarnessTaskType::ParseRule);
  // In this runtime capable is down but fast is up, so the refusal shows that ParseRule may not
  // degrade.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "validation: capable_unavailable");
  // A new runtime, because capable is down in the first one. Here capable is available, which
  // shows that the fast task is refused rather than moved up.
  AiRuntime fast_down = remote_runtime();
  open_circuit(fast_down, ModelTier::Fast);
  refused = resolve_task_tier(fast_down, HarnessTaskType::ClassifyImportance);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "validation: fast_unavailable");

  // The user's override wins over the built-in row.
  AiRuntime overridden = remote_runtime();
  // ClassifyImportance is a fast task by default, as the refusal above shows, so landing on
  // capable can only come from this entry.
  overridden.task_overrides = {
      AiTaskOverride{HarnessTaskType::ClassifyImportance, ModelTier::Capable, true, false}};
  routed = resolve_task_tier(overridden, HarnessTaskType::ClassifyImportance);
  ASSERT_TRUE(routed);
  EXPECT_EQ(routed->route.tier, ModelTier::Capable);
  EXPECT_EQ(routed->endpoint.api_key, "sk-capable");
  EXPECT_TRUE(routed->route.task_override.allow_degrade);
  EXPECT_FALSE(routed->route.degraded_from_tier);
}

TEST_F(ModelTiersTest, ExplicitTierRequests) {
  AiRuntime r = remote_runtime();
  auto escalated = request_for_tier(r, HarnessTaskType::ReviewAssignment, ModelTier::Capable,
                                    std::nullopt, std::nullopt, "run_1");
  ASSERT_TRUE(escalated);
  EXPECT_EQ(escalated->route.tier, ModelTier::Capable);
  EXPECT_EQ(escalated->route.escalated_from_run_id, "run_1");
  // Without a user override the route carries the built-in row, even though the tier was picked by
  // the caller.
  EXPECT_EQ(escalated->route.task_override, default_task_route(HarnessTaskType::ReviewAssignment));
  EXPECT_EQ(escalated->endpoint.api_key, "sk-capable");

  // Capable is still available here. The degrade origin and reason are taken from the caller as
  // given, not worked out from the tier's health.
  auto degraded = request_for_tier(r, HarnessTaskType::ExtractAction, ModelTier::Fast,
                                   ModelTier::Capable, "adapter_error", std::nullopt);
  ASSERT_TRUE(degraded);
  EXPECT_EQ(degraded->route.degraded_from_tier, ModelTier::Capable);
  EXPECT_EQ(degraded->route.degrade_reason, "adapter_error");

  open_circuit(r, ModelTier::Capable);
  auto refused = request_for_tier(r, HarnessTaskType::ParseRule, ModelTier::Capable, std::nullopt,
                                  std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  // An explicit request for an unavailable tier is refused and not redirected, although fast could
  // still serve at this point.
  EXPECT_EQ(refused.error().to_string(), "validation: 高级模型不可用");
  r.fast_api_key_set = false;
  refused = request_for_tier(r, HarnessTaskType::ParseRule, ModelTier::Fast, std::nullopt,
                             std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "validation: 快速模型不可用");
}

// A routed call counts against its tier only when it fails, and a success only once its run is
// stored: a run the store refuses leaves the failures standing.
TEST_F(ModelTiersTest, RoutedCallAndSavedRunOnTheTier) {
  const AiRuntimeView runtime(std::make_shared<RwLock<AiRuntime>>(remote_runtime()));
  // Copies the health under the read lock on each call, so every check sees the shared runtime as
  // it is then and not an earlier snapshot.
  const auto fast_health = [&] {
    return runtime.read([](const AiRuntime& r) { return r.fast_health; });
  };

  auto failed = run_on_tier(runtime, ModelTier::Fast, [] {
    return CoreResult<int>(unexpected(CoreError::Adapter("connection refused")));
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CoreError::Adapter("connection refused"));
  EXPECT_EQ(fast_health().consecutive_failures, 1u);
  // The health keeps the error's code, not its message "connection refused".
  EXPECT_EQ(fast_health().last_error, "adapter_error");

  auto answered = run_on_tier(runtime, ModelTier::Fast, [] { return CoreResult<int>(7); });
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered, 7);
  // The answer alone does not clear the failure, since its run has not been stored yet.
  EXPECT_EQ(fast_health().consecutive_failures, 1u);

  auto store = SqliteStore::open_in_memory();
  ASSERT_TRUE(store);
  HarnessRequest request;
  request.event_id = "event_1";
  request.task_type = HarnessTaskType::ParseRule;
  HarnessRun run = HarnessRun::create(request);
  // The run was never inserted, so the save fails and must leave the health as it was.
  EXPECT_FALSE(save_tier_run(**store, run, runtime, ModelTier::Fast));
  EXPECT_EQ(fast_health().consecutive_failures, 1u);

  // The row has to exist before save_tier_run can store the finished run.
  ASSERT_TRUE((*store)->insert_harness_run(run));
  run.status = HarnessRunStatus::Succeeded;
  EXPECT_TRUE(save_tier_run(**store, run, runtime, ModelTier::Fast));
  EXPECT_EQ(fast_health(), TierHealth{});
}

// Telling text outranks the code: a privacy message with storage_error still gives open_rules, and
// a title that is too long with adapter_error gives internal instead of auto_retry. With
// unspecific text the code decides, after trimming, as in " privacy_violation ". With neither, the
// answer is manual_retry.
TEST(ThreadFailureResolution, Table) {
  struct Case {
    std::optional<std::string> text;
    std::optional<std::string> code;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"validation error: thread synthesizer title is required", "validation_error", "internal"},
      {"validation error: classification endpoint is missing API key", "validation_error",
       "open_settings"},
      {"adapter error: connection refused", "adapter_error", "auto_retry"},
      {std::nullopt, std::nullopt, "manual_retry"},
      {"  ", "harness_error", "internal"},
      {"AI 不可用：请配置远端模型", "adapter_error", "open_settings"},
      {"anything", " privacy_violation ", "open_rules"},
      {"隐私级别拒绝读取正文", "storage_error", "open_rules"},
      {"thread synthesizer title exceeds 40 chars", "adapter_error", "internal"},
      {"thread synthesizer returned unknown urgency: loud", std::nullopt, "internal"},
      {"thread synthesizer refused to synthesize: too few mails", "validation_error",
       "manual_retry"},
      {"storage error: disk full", "storage_error", "manual_retry"},
      {"model said no", "classification_error", "auto_retry"},
      {"OpenAI text model is required", "validation_error", "open_settings"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thread_failure_resolution(c.text, c.code), c.expected)
        << c.text.value_or("<none>") << " / " << c.code.value_or("<none>");
  }
}

}  // namespace
}  // namespace tandrel

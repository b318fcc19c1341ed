// Harness runs: the constructor's presets, the stored JSON form and its strict reader.
#include "core/records/harness_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace tandrel {
namespace {

// The task type is the one thing that varies, so differences between runs made from these requests
// come from the task or from create itself.
HarnessRequest request(HarnessTaskType task) {
  return HarnessRequest{
      "event_1", "abc123", "tandrel.classification.v1", 20000, AccessLevel::SanitizedSummary, task};
}

// Gives "ok" or the complete error text with its position, so the table in ReaderErrors can
// compare plain strings.
std::string harness_run_read_error(std::string_view text) {
  auto r = HarnessRun::from_json(text);
  return r ? "ok" : r.error().to_string();
}

// The starting tier depends on the task: ClassifyImportance gets Fast and ParseRule gets Capable.
TEST(HarnessRun, CreatePresetsTheTasksDefaultTier) {
  auto fast = HarnessRun::create(request(HarnessTaskType::ClassifyImportance));
  EXPECT_EQ(fast.cost.tier_used, ModelTier::Fast);
  auto capable = HarnessRun::create(request(HarnessTaskType::ParseRule));
  EXPECT_EQ(capable.cost.tier_used, ModelTier::Capable);

  // Apart from the tier, a new run's cost equals the local-heuristic cost. Comparing the whole
  // struct also covers its token counts, price and optional fields.
  HarnessRunCost expected = HarnessRunCost::local_heuristic();
  expected.tier_used = ModelTier::Capable;
  EXPECT_EQ(capable.cost, expected);
  EXPECT_EQ(capable.status, HarnessRunStatus::Queued);
  EXPECT_EQ(capable.retry_count, 0u);
  EXPECT_EQ(capable.event_id, "event_1");
  EXPECT_EQ(capable.access_level, AccessLevel::SanitizedSummary);
  EXPECT_EQ(capable.budget_ms, 20000u);
}

// The ids are compared before b.id is overwritten. Once they are made equal, the struct comparison
// shows that no other field differs between two runs of the same request.
TEST(HarnessRun, TwoRunsOfOneRequestDifferOnlyInId) {
  auto a = HarnessRun::create(request(HarnessTaskType::ComposeReply));
  auto b = HarnessRun::create(request(HarnessTaskType::ComposeReply));
  ASSERT_EQ(a.id.size(), 4u + 32u);
  EXPECT_EQ(a.id.substr(0, 4), "run_");
  EXPECT_NE(a.id, b.id);
  b.id = a.id;
  EXPECT_EQ(a, b);
}

TEST(HarnessRun, NewRunWritesEveryKeyInOrder) {
  auto run = HarnessRun::create(request(HarnessTaskType::ClassifyImportance));
  // The id differs for each run, so it is spliced into the expected text. Unset optionals appear
  // as null, both in the run and inside the nested cost, and the key order is part of what is
  // compared.
  EXPECT_EQ(*run.to_json(),
            "{\"id\":\"" + run.id +
                "\",\"event_id\":\"event_1\",\"task_type\":\"classify_importance\","
                "\"status\":\"queued\",\"access_level\":\"sanitized_summary\","
                "\"input_hash\":\"abc123\",\"output_schema\":\"tandrel.classification.v1\","
                "\"budget_ms\":20000,\"retry_count\":0,\"error_code\":null,"
                "\"cost\":{\"model_used\":\"local_heuristic\",\"tier_used\":\"fast\","
                "\"degraded_from_tier\":null,\"degrade_reason\":null,"
                "\"escalated_from_run_id\":null,\"input_tokens_uncached\":0,"
                "\"input_tokens_cache_read\":0,\"input_tokens_cache_write\":0,"
                "\"output_tokens\":0,\"usage_source\":\"estimated\",\"price_micros\":0},"
                "\"started_at\":null,\"finished_at\":null}");
  EXPECT_EQ(to_json_value(run.task_type).dump(), "\"classify_importance\"");
  EXPECT_EQ(to_json_value(HarnessRunStatus::Cancelled).dump(), "\"cancelled\"");
}

TEST(HarnessRun, FullRunRoundTrips) {
  auto run = HarnessRun::create(request(HarnessTaskType::ChatToolCall));
  run.status = HarnessRunStatus::Failed;
  // The largest 32-bit value here and the largest 64-bit values for budget and price check that no
  // number is narrowed or passed through a signed type on the way out and back.
  run.retry_count = 4294967295u;
  run.budget_ms = std::numeric_limits<uint64_t>::max();
  run.error_code = "harness_error";
  run.started_at = UtcTime{1700000000, 123000000};
  run.finished_at = UtcTime{1700000001, 5};
  // The initialiser is positional, and the token counts sit side by side: uncached input 100,
  // cache read 30, cache write 7, output 20. Swapping them would still compile, so keep to the
  // order of the fields.
  run.cost = HarnessRunCost{"gpt-4o",
                            ModelTier::Fast,
                            ModelTier::Capable,
                            "primary_unconfigured",
                            "run_prev",
                            100,
                            30,
                            7,
                            20,
                            UsageSource::Provider,
                            std::numeric_limits<uint64_t>::max()};
  auto text = *run.to_json();
  // Checks the written digits themselves, not just that reading undoes writing. A double cannot
  // hold this number and would round it up to 18446744073709551616.
  EXPECT_NE(text.find("\"price_micros\":18446744073709551615"), std::string::npos);
  auto back = HarnessRun::from_json(text);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, run);
}

// The model, both tiers, the degrade reason and the escalation id come from the route. Nothing has
// been used at that point, so the token counts and price are zero and the usage is marked
// Estimated.
TEST(HarnessRun, CostFromRouteCopiesTheRoute) {
  TierRoute route;
  route.model = "m";
  route.tier = ModelTier::Fast;
  route.degraded_from_tier = ModelTier::Capable;
  route.degrade_reason = "primary_unconfigured";
  route.escalated_from_run_id = "run_x";
  auto cost = HarnessRunCost::from_route(route);
  EXPECT_EQ(cost, (HarnessRunCost{"m", ModelTier::Fast, ModelTier::Capable, "primary_unconfigured",
                                  "run_x", 0, 0, 0, 0, UsageSource::Estimated, 0}));
}

// A stored run with every required key; `cost` and the optionals are spliced in per case.
std::string stored_run(std::string_view extra) {
  // extra goes in just before the closing brace and must be empty or begin with a comma. The fixed
  // part is 163 characters long, and the columns in ReaderErrors build on that: with ,"cost":{}
  // appended, the inner closing brace falls at 173.
  return std::string(
             "{\"id\":\"run_1\",\"event_id\":\"e\",\"task_type\":\"parse_rule\","
             "\"status\":\"succeeded\",\"access_level\":\"body\",\"input_hash\":\"h\","
             "\"output_schema\":\"s\",\"budget_ms\":5,\"retry_count\":1") +
         std::string(extra) + "}";
}

// Leaves out the three optional keys. The numbers run from 1 to 5 without repeats, so two fields
// read into each other's place would show up in the comparison.
constexpr std::string_view kCost =
    "{\"model_used\":\"m\",\"tier_used\":\"capable\",\"input_tokens_uncached\":1,"
    "\"input_tokens_cache_read\":2,\"input_tokens_cache_write\":3,\"output_tokens\":4,"
    "\"usage_source\":\"provider\",\"price_micros\":5}";

TEST(HarnessRun, ReaderDefaultsAndOptionals) {
  // No cost key: the local-heuristic cost; absent and null optionals read as none.
  auto run = HarnessRun::from_json(stored_run(",\"error_code\":null"));
  ASSERT_TRUE(run) << run.error().to_string();
  EXPECT_EQ(run->cost, HarnessRunCost::local_heuristic());
  EXPECT_FALSE(run->error_code);
  EXPECT_FALSE(run->started_at);

  // A cost without its three optionals reads them as none.
  run = HarnessRun::from_json(stored_run(",\"cost\":" + std::string(kCost)));
  ASSERT_TRUE(run) << run.error().to_string();
  EXPECT_EQ(run->cost, (HarnessRunCost{"m", ModelTier::Capable, std::nullopt, std::nullopt,
                                       std::nullopt, 1, 2, 3, 4, UsageSource::Provider, 5}));

  // The one-key object form of an enum value.
  run = HarnessRun::from_json(
      "[\"r\",\"e\",{\"compose_reply\":null},\"queued\",\"header\",\"h\",\"s\",1,0,null," +
      std::string(kCost) + ",null,null]");
  // The run just read was a positional array of all 13 elements with the cost as an object inside
  // it, so the two forms can be mixed across levels.
  ASSERT_TRUE(run) << run.error().to_string();
  EXPECT_EQ(run->task_type, HarnessTaskType::ComposeReply);
}

TEST(HarnessRun, ReaderErrors) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Ten elements, ending with error_code. The cost at index 10 may be absent and takes its
  // default, but started_at at index 11 may not, which is why the error says length 11. In object
  // form an absent started_at simply reads as none.
  const std::string ten = "[\"r\",\"e\",\"parse_rule\",\"queued\",\"header\",\"h\",\"s\",1,0,null]";
  // An absent cost gets the default, but a cost that is present must be a complete object: null is
  // refused, and {} fails on model_used. Repeated keys are refused before their value is looked
  // at, so "status":null reports a duplicate rather than a bad value. The budget is unsigned,
  // hence -1 is an invalid value, reported at its last digit in column 50.
  const Case cases[] = {
      {"{}", "missing field `id` at line 1 column 2"},
      {stored_run(",\"cost\":{}"), "missing field `model_used` at line 1 column 173"},
      {stored_run(",\"cost\":null"),
       "invalid type: null, expected struct HarnessRunCost at line 1 column 175"},
      {stored_run(",\"cost\":\"local\""),
       "invalid type: string \"local\", expected struct HarnessRunCost at line 1 column 178"},
      {ten, "invalid length 11, expected struct HarnessRun with 13 elements at line 1 column 57"},
      {stored_run(",\"cost\":{\"model_used\":\"m\",\"tier_used\":\"slow\"}"),
       "unknown variant `slow`, expected `capable` or `fast` at line 1 column 207"},
      {stored_run(
           ",\"cost\":{\"model_used\":\"m\",\"tier_used\":\"fast\",\"input_tokens_uncached\":1,"
           "\"input_tokens_cache_read\":2,\"input_tokens_cache_write\":3,"
           "\"output_tokens\":4,\"price_micros\":5}"),
       "missing field `usage_source` at line 1 column 326"},
      {stored_run(",\"cost\":" + std::string(kCost) + ",\"cost\":" + std::string(kCost)),
       "duplicate field `cost` at line 1 column 362"},
      {stored_run(",\"started_at\":\"yesterday\""),
       "input contains invalid characters at line 1 column 188"},
      {stored_run(",\"status\":null"), "duplicate field `status` at line 1 column 172"},
      {"{\"id\":\"r\",\"event_id\":\"e\",\"task_type\":null}",
       "expected value at line 1 column 38"},
      {"[\"r\",\"e\",\"parse_rule\",\"queued\",\"header\",\"h\",\"s\",-1,0]",
       "invalid value: integer `-1`, expected u64 at line 1 column 50"},
  };
  for (const auto& c : cases) EXPECT_EQ(harness_run_read_error(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace tandrel

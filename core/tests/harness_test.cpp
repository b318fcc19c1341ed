// The harness frame around every task: reuse by input hash, the run rows and their states, the
// audit row and its metadata, store failures, the input hash and the error-code texts.
#include "core/harness/harness.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "core/records/memory.h"
#include "core/store/sqlite_store.h"
#include "core/tests/store_test_support.h"

namespace tandrel {
namespace {

using store_test::exec;
using store_test::query;

// GoogleTest builds a new fixture object for each test, so every test starts with an empty store
// and a call counter of zero. That is why the row counts below can be absolute numbers.
class HarnessTest : public ::testing::Test {
 protected:
  // A fatal assertion in SetUp keeps the test body from running, so the tests use store_ without
  // checking it again.
  void SetUp() override {
    auto s = SqliteStore::open_in_memory();
    ASSERT_TRUE(s) << s.error().to_string();
    store_ = *s;
  }

  // The default hash is just 64 equal characters, the length of a SHA-256 hex digest. With event
  // and hash fixed, two calls with the same task give identical requests, which the reuse tests
  // depend on.
  HarnessRequest request(HarnessTaskType task, std::string hash = std::string(64, 'a')) {
    HarnessRequest r;
    r.task_type = task;
    r.event_id = "event_1";
    r.access_level = AccessLevel::SanitizedSummary;
    r.input_hash = std::move(hash);
    r.output_schema = "tandrel.test.v1";
    r.budget_ms = 60000;
    return r;
  }

  // Runs a task that counts its calls and answers `answer` (or fails with `fail`).
  CoreResult<HarnessOutcome<std::string>> run(const HarnessRequest& req,
                                              std::optional<CoreError> fail = std::nullopt,
                                              std::optional<HarnessRunCost> cost = std::nullopt) {
    // The lambda borrows fail and this by reference; that holds because the finished outcome is
    // returned from here, after the task has been called.
    return run_harness_task(
        *store_, req, std::move(cost),
        [&]() -> CoreResult<std::string> {
          // Counted before the failure branch, so a failing attempt counts too: one failure and
          // one retry make 2.
          ++calls_;
          if (fail) return unexpected(*fail);
          return std::string("answer");
        },
        kNoOutputCheck);
  }

  // A table name cannot be a bound SQL parameter, so it is joined into the statement. The count
  // comes back as text, hence comparisons with "1" and not 1.
  std::string count(const char* table) {
    return query(*store_, std::string("SELECT COUNT(*) FROM ") + table);
  }

  // Collects the metadata keys in the order the object yields them; the expected lists are
  // alphabetical, so order is asserted along with content. It also expects exactly one audit row
  // per run.
  std::vector<std::string> metadata_keys(const std::string& run_id) {
    auto logs = store_->list_audit_logs_for_target(run_id);
    EXPECT_TRUE(logs && logs->size() == 1);
    std::vector<std::string> keys;
    // The expectation above does not stop the function, so an empty or failed list is guarded here
    // before element 0 is read.
    if (logs && !logs->empty()) {
      for (const auto& [k, v] : *(*logs)[0].metadata.as_object()) keys.push_back(k);
    }
    return keys;
  }

  std::shared_ptr<SqliteStore> store_;
  // Tells whether the task body really ran, which the returned outcome alone would not prove.
  int calls_ = 0;
};

TEST_F(HarnessTest, SecondIdenticalRequestReusesTheRunAndWritesNothing) {
  auto first = run(request(HarnessTaskType::ClassifyImportance));
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_FALSE(first->is_reused());
  EXPECT_EQ(first->output, "answer");
  EXPECT_EQ(first->run.status, HarnessRunStatus::Succeeded);
  EXPECT_TRUE(first->run.started_at && first->run.finished_at);
  EXPECT_EQ(first->run.retry_count, 0u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(first->run.id.rfind("run_", 0), 0u);

  auto second = run(request(HarnessTaskType::ClassifyImportance));
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->is_reused());
  // Compares the whole run record, id and times included, so a second run with equal results would
  // not pass.
  EXPECT_EQ(second->run, first->run);
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(count("harness_run"), "1");
  EXPECT_EQ(count("audit_log"), "1");

  // The same input under another task type is its own run.
  auto other = run(request(HarnessTaskType::RetrieveMemory));
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->is_reused());
  EXPECT_EQ(count("harness_run"), "2");
}

// The two tasks answer differently, "answer" and "fresh", so the output shows which one supplied
// the result. An identical request would otherwise be answered from the first run.
TEST_F(HarnessTest, SkippedReuseRunsAgainBesideTheEarlierRun) {
  const HarnessRequest req = request(HarnessTaskType::ClassifyImportance);
  ASSERT_TRUE(run(req));
  auto fresh = run_harness_task(
      *store_, req, std::nullopt,
      [&]() -> CoreResult<std::string> {
        ++calls_;
        return std::string("fresh");
      },
      kNoOutputCheck, HarnessReuse::Skip);
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  EXPECT_FALSE(fresh->is_reused());
  EXPECT_EQ(fresh->output, "fresh");
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(count("harness_run"), "2");
}

TEST_F(HarnessTest, ParseAndAssignmentReviewTasksRunEveryTime) {
  for (auto task : {HarnessTaskType::ParseRule, HarnessTaskType::ParseAssignment,
                    HarnessTaskType::ReviewAssignment}) {
    // The fixture lives through the whole loop, so the counter is reset for each task type, while
    // the stored rows keep adding up.
    calls_ = 0;
    ASSERT_TRUE(run(request(task)));
    auto again = run(request(task));
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->is_reused()) << enum_name(task);
    EXPECT_EQ(calls_, 2) << enum_name(task);
  }
  // Three task types run twice each, which gives 3 x 2 = 6 run rows and as many audit rows.
  EXPECT_EQ(count("harness_run"), "6");
  EXPECT_EQ(count("audit_log"), "6");
}

TEST_F(HarnessTest, FailedRunIsRecordedAndNotReused) {
  auto failed = run(request(HarnessTaskType::ExtractAction), CoreError::Adapter("HTTP 500"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), CoreError::Adapter("HTTP 500"));  // the caller gets the whole error
  auto runs = store_->list_harness_runs(HarnessRunStatus::Failed);
  ASSERT_TRUE(runs && runs->size() == 1);
  const HarnessRun& row = (*runs)[0];
  // The row keeps the code for the kind of error; the message "HTTP 500" is checked on the error
  // handed to the caller.
  EXPECT_EQ(row.error_code, "adapter_error");
  EXPECT_TRUE(row.started_at && row.finished_at);
  // A failed run records error_code in its audit metadata and has no elapsed_ms or over_budget; a
  // succeeded run is the other way round.
  EXPECT_EQ(metadata_keys(row.id),
            (std::vector<std::string>{"access_level", "degraded", "error_code", "event_id",
                                      "model_used", "status", "task_type", "tier_used"}));

  // Same task and same hash as the failed run. Were failed rows reused, one passing network fault
  // would block this input for good.
  auto retried = run(request(HarnessTaskType::ExtractAction));
  ASSERT_TRUE(retried);
  EXPECT_FALSE(retried->is_reused());
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(count("harness_run"), "2");
}

// The task itself succeeds with 7; it is the output check, which accepts nothing above 1, that
// turns the run into a failure. The check's error reaches the caller unchanged.
TEST_F(HarnessTest, OutputCheckFailureFailsTheRun) {
  auto r = run_harness_task(
      *store_, request(HarnessTaskType::ProposeMemory), std::nullopt,
      []() -> CoreResult<int> { return 7; },
      [](const int& v) -> CoreResult<void> {
        if (v > 1) return unexpected(CoreError::Validation("score must be 0..1"));
        return {};
      });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "validation error: score must be 0..1");
  EXPECT_EQ(query(*store_, "SELECT json_extract(payload, '$.error_code') FROM harness_run"),
            "validation_error");
}

TEST_F(HarnessTest, SucceededRunAuditMetadata) {
  TierRoute route;
  route.model = "gpt-4o-mini";
  route.tier = ModelTier::Fast;
  // A route that names the tier it fell from must show up as "degraded":true in the audit
  // metadata. The reason text is not among the metadata keys.
  route.degraded_from_tier = ModelTier::Capable;
  route.degrade_reason = "primary_unconfigured";
  auto done =
      run(request(HarnessTaskType::ExtractAction), std::nullopt, HarnessRunCost::from_route(route));
  ASSERT_TRUE(done);
  EXPECT_EQ(done->run.cost, HarnessRunCost::from_route(route));
  EXPECT_EQ(
      metadata_keys(done->run.id),
      (std::vector<std::string>{"access_level", "degraded", "elapsed_ms", "event_id", "model_used",
                                "over_budget", "status", "task_type", "tier_used"}));
  auto logs = store_->list_audit_logs_for_target(done->run.id);
  ASSERT_TRUE(logs);
  // Works on a copy because the elapsed time differs from run to run: it is first checked to be an
  // unsigned number, then set to 0 so that the whole text can be compared.
  JsonValue m = (*logs)[0].metadata;
  ASSERT_NE(m.find("elapsed_ms"), nullptr);
  EXPECT_TRUE(m.find("elapsed_ms")->as_u64());
  m.set("elapsed_ms", JsonValue(0));
  EXPECT_EQ(m.dump(),
            "{\"access_level\":\"sanitized_summary\",\"degraded\":true,\"elapsed_ms\":0,"
            "\"event_id\":\"event_1\",\"model_used\":\"gpt-4o-mini\",\"over_budget\":false,"
            "\"status\":\"succeeded\",\"task_type\":\"extract_action\",\"tier_used\":\"fast\"}");
  EXPECT_EQ((*logs)[0].action, AuditAction::HarnessRun);
  EXPECT_EQ((*logs)[0].target_type, AuditTargetType::HarnessRun);

  // Without an initial cost the run keeps the local cost on the task's built-in tier.
  auto local = run(request(HarnessTaskType::CreateReminder));
  ASSERT_TRUE(local);
  EXPECT_EQ(local->run.cost.model_used, "local_heuristic");
  EXPECT_EQ(local->run.cost.tier_used, ModelTier::Capable);
}

TEST_F(HarnessTest, StoreFailures) {
  // Insert fails: nothing is written and the task never runs.
  exec(*store_, "ALTER TABLE harness_run RENAME TO harness_run_gone");
  // ParseRule is never answered from an earlier run, so each call in this test truly reaches the
  // store. With a reusable task type the third call would return the succeeded run of the second.
  auto r = run(request(HarnessTaskType::ParseRule));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Storage);
  EXPECT_EQ(calls_, 0);
  // The run table must be back before the next phase, which needs the run row written and only the
  // audit insert to fail.
  exec(*store_, "ALTER TABLE harness_run_gone RENAME TO harness_run");

  // The audit insert after success fails: the error comes back, the row stays succeeded.
  exec(*store_, "ALTER TABLE audit_log RENAME TO audit_log_gone");
  r = run(request(HarnessTaskType::ParseRule));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Storage);
  // The status column holds JSON text, so the double quotes are part of the stored value.
  EXPECT_EQ(query(*store_, "SELECT status FROM harness_run"), "\"succeeded\"");

  // ... and after a failure: the audit error replaces the task's error, the row stays failed.
  r = run(request(HarnessTaskType::ParseRule), CoreError::Adapter("down"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Storage);
  // Two rows exist by now, the succeeded one from the step before and this one, hence the filter
  // on status.
  EXPECT_EQ(query(*store_, "SELECT COUNT(*) FROM harness_run WHERE status = '\"failed\"'"), "1");
}

TEST(HarnessInputHash, CompactJsonDigest) {
  // Golden digest of {"a":1,"b":"x"}; insertion order of the keys does not matter.
  JsonValue ab = JsonValue::object();
  ab.set("a", JsonValue(1));
  ab.set("b", JsonValue("x"));
  JsonValue ba = JsonValue::object();
  ba.set("b", JsonValue("x"));
  ba.set("a", JsonValue(1));
  // Written out instead of computed, so that a change in how the JSON is written cannot move both
  // sides of the comparison together. Such a change would also stop new requests from matching the
  // hashes of stored runs.
  const std::string golden = "ecf9e98ec0641e23113ff3ce8bdc78d0ddd249886517fd4a7f68cc83d4e65667";
  EXPECT_EQ(harness_input_hash(ab), golden);
  EXPECT_EQ(harness_input_hash(ba), golden);

  // A record hashes its fields in declaration order: {"uncached_input":1,"cache_read":2,...}.
  EXPECT_EQ(harness_input_hash(UsageFields{1, 2, 3, 4}),
            sha256_hex("{\"uncached_input\":1,\"cache_read\":2,\"cache_write\":3,\"output\":4}"));
}

TEST(HarnessInputHash, UnwritableInputIsValidationError) {
  ModelMemoryCandidate c;
  // JSON has no way to write NaN, so the record cannot be turned into text to hash and the call
  // must return an error instead of a digest.
  c.confidence = std::numeric_limits<float>::quiet_NaN();
  auto h = harness_input_hash(c);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind(), CoreError::Kind::Validation);
}

TEST(HarnessBudget, ElapsedAndOverBudget) {
  using std::chrono::nanoseconds;
  // 1,999,999,999 ns is just short of 2000 ms; the fraction is cut off, not rounded, which leaves
  // 1999.
  EXPECT_EQ(harness_elapsed_ms(nanoseconds(1999999999)), 1999u);
  // The result is unsigned, so a negative duration must come out as 0 and not wrap round to a huge
  // number.
  EXPECT_EQ(harness_elapsed_ms(nanoseconds(-5)), 0u);
  // The budget comes first and the elapsed time second. The limit is inclusive: 1000 ms of 1000 is
  // within budget, 1001 is over.
  EXPECT_FALSE(harness_over_budget(1000, 1000));
  EXPECT_TRUE(harness_over_budget(1000, 1001));
}

TEST(HarnessErrorText, Table) {
  // The last two rows show the fallback, a fixed prefix followed by the code as given. Matching is
  // case-sensitive: "not_found" has its own text, while "NOT_FOUND" falls through.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"duplicate", "幂等键冲突"},
      {"not_found", "依赖记录已不存在"},
      {"storage_error", "本地存储错误"},
      {"harness_error", "Harness 内部错误"},
      {"adapter_error", "调用 AI 服务网络/HTTP 失败"},
      {"validation_error", "AI 输出未通过校验（可能模型拒绝整理这簇邮件，或返回字段不合规）"},
      {"privacy_violation", "隐私级别拒绝读取正文"},
      {"classification_error", "AI 响应 JSON 解析失败"},
      {"audit_error", "错误码 audit_error"},
      {"NOT_FOUND", "错误码 NOT_FOUND"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(harness_error_text(code), text) << code;
}

}  // namespace
}  // namespace tandrel

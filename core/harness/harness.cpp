/*
 * Holds the steps that run_harness_task strings together: look for a reusable run, insert and
 * start a new one, then record its end and audit it. One HarnessRun travels through these steps,
 * and its changes are written to the store as it goes. The row update and the audit insert are
 * separate store calls, so an audit error can come back when the row already shows the run as
 * finished.
 */
#include "core/harness/harness.h"

#include <limits>

#include "core/records/audit_log.h"

namespace tandrel {

// Names the exceptions only, so a new task type is reusable unless it is added here.
bool harness_task_reusable(HarnessTaskType task) {
  return task != HarnessTaskType::ParseRule && task != HarnessTaskType::ParseAssignment &&
         task != HarnessTaskType::ReviewAssignment && task != HarnessTaskType::ChatPlanTurn;
}

uint64_t harness_elapsed_ms(std::chrono::nanoseconds elapsed) {
  if (elapsed.count() <= 0) return 0;
  // Seconds and remainder are converted apart so that the overflow test can work on whole seconds.
  // For 2345999999 ns this gives 2 s and 345 ms, together 2345; the last fraction is cut off, not
  // rounded.
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto rest = elapsed - secs;
  const uint64_t whole = static_cast<uint64_t>(secs.count());
  const uint64_t extra = static_cast<uint64_t>(rest.count()) / 1000000u;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // Dividing the limit avoids the overflow that testing whole * 1000 + extra directly could run
  // into.
  if (whole > (kMax - extra) / 1000u) return kMax;
  return whole * 1000u + extra;
}

CoreResult<void> audit_harness_run(Store& store, const HarnessRun& run, JsonValue metadata) {
  metadata.set("event_id", JsonValue(run.event_id));
  metadata.set("task_type", JsonValue(std::string(enum_name(run.task_type))));
  metadata.set("access_level", JsonValue(std::string(enum_name(run.access_level))));
  metadata.set("tier_used",
               JsonValue(std::string(run.cost.tier_used == ModelTier::Fast ? "fast" : "capable")));
  metadata.set("model_used", JsonValue(run.cost.model_used));
  metadata.set("degraded", JsonValue(run.cost.degraded_from_tier.has_value()));
  return store.insert_audit_log(AuditLog::create(
      AuditAction::HarnessRun, AuditTargetType::HarnessRun, run.id, std::move(metadata)));
}

std::string harness_error_text(std::string_view error_code) {
  struct Row {
    std::string_view code;
    std::string_view text;
  };
  static constexpr Row kTexts[] = {
      {"duplicate", "幂等键冲突"},
      {"not_found", "依赖记录已不存在"},
      {"storage_error", "本地存储错误"},
      {"harness_error", "Harness 内部错误"},
      {"adapter_error", "调用 AI 服务网络/HTTP 失败"},
      {"validation_error", "AI 输出未通过校验（可能模型拒绝整理这簇邮件，或返回字段不合规）"},
      {"privacy_violation", "隐私级别拒绝读取正文"},
      {"classification_error", "AI 响应 JSON 解析失败"},
  };
  for (const Row& r : kTexts) {
    if (r.code == error_code) return std::string(r.text);
  }
  // Codes without a row, such as "rule_error" and "audit_error", end here and are shown raw.
  return "错误码 " + std::string(error_code);
}

namespace harness_detail {

CoreResult<std::optional<HarnessRun>> find_reusable(Store& store, const HarnessRequest& request) {
  // An empty optional tells the caller to run the task; for these task types the store is not even
  // asked.
  if (!harness_task_reusable(request.task_type)) return std::optional<HarnessRun>{};
  return store.find_idempotent_harness_run(request.task_type, request.input_hash);
}

CoreResult<HarnessRun> start_run(Store& store, const HarnessRequest& request,
                                 std::optional<HarnessRunCost> initial_cost) {
  HarnessRun run = HarnessRun::create(request);
  // Set before the insert, so the row carries the routed cost from its first write.
  if (initial_cost) run.cost = std::move(*initial_cost);
  if (auto r = store.insert_harness_run(run); !r) return unexpected(std::move(r).error());
  run.status = HarnessRunStatus::Running;
  run.started_at = now_utc();
  // If this second write fails, the inserted row stays behind without having reached Running, and
  // the task is not called.
  if (auto r = store.update_harness_run(run); !r) return unexpected(std::move(r).error());
  return run;
}

CoreResult<void> finish_succeeded(Store& store, HarnessRun& run, uint64_t elapsed_ms) {
  run.status = HarnessRunStatus::Succeeded;
  run.finished_at = now_utc();
  // The row is saved first, so a failed update leaves no audit entry claiming success.
  if (auto r = store.update_harness_run(run); !r) return r;
  JsonValue metadata = JsonValue::object();
  metadata.set("status", JsonValue(std::string("succeeded")));
  metadata.set("elapsed_ms", JsonValue(elapsed_ms));
  // Reaching the budget exactly is not over it: with 60000 ms, 60000 gives false and 60001 gives
  // true.
  metadata.set("over_budget", JsonValue(harness_over_budget(run.budget_ms, elapsed_ms)));
  return audit_harness_run(store, run, std::move(metadata));
}

CoreError finish_failed(Store& store, HarnessRun& run, CoreError error) {
  run.status = HarnessRunStatus::Failed;
  // Only the machine code goes into the row; the detail text reaches the caller through the
  // returned error.
  run.error_code = error.code();
  run.finished_at = now_utc();
  if (auto r = store.update_harness_run(run); !r) return std::move(r).error();
  JsonValue metadata = JsonValue::object();
  metadata.set("status", JsonValue(std::string("failed")));
  metadata.set("error_code", JsonValue(*run.error_code));
  // By now the row holds the task's error code, so an audit error replaces the task's error only
  // in what the caller sees.
  if (auto r = audit_harness_run(store, run, std::move(metadata)); !r) return std::move(r).error();
  return error;
}

}  // namespace harness_detail
}  // namespace tandrel

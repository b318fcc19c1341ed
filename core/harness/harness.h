// Harness runs: every AI or pipeline task runs as one recorded, audited execution of one task
// type on one input. An identical earlier run (same task type and input hash, succeeded) is
// reused instead of running again, except for the parse and assignment-review tasks, whose
// answers must reflect the moment. Otherwise the run moves queued -> running -> succeeded or
// failed in table harness_run, and every executed run ends with one audit row.
//
// The harness holds no lock: each store operation takes the store's connection lock for its own
// statement, and the task (model calls included) runs on the caller's thread without any lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/error/core_error.h"
#include "core/json/json.h"
#include "core/records/harness_run.h"
#include "core/store/store.h"
#include "core/text/text_helpers.h"

namespace tandrel {

// The result of a run that did not fail: either the finished run with the task's output, or the
// earlier succeeded run that was reused as stored (outputs are not stored, so none comes back).
template <class T>
struct HarnessOutcome {
  HarnessRun run;
  // Present exactly for a completed run.
  std::optional<T> output;

  static HarnessOutcome completed(HarnessRun run, T output) {
    return HarnessOutcome{std::move(run), std::move(output)};
  }
  static HarnessOutcome reused(HarnessRun run) { return HarnessOutcome{std::move(run), {}}; }
  bool is_reused() const { return !output.has_value(); }
};

// Whether a run may stand in an earlier identical run. Skip is for a caller that needs the
// task's output itself: outputs are not stored, so a reused run cannot give one.
enum class HarnessReuse { Allowed, Skip };

// The lower-case hex SHA-256 (64 characters) of the input's compact JSON: records in field
// declaration order, JSON values with object keys in byte order. A writer failure (a non-finite
// required float) is CoreError::Validation with the writer's text.
template <class Input>
CoreResult<std::string> harness_input_hash(const Input& input) {
  auto text = to_json_text(input);
  if (!text) return unexpected(CoreError::from_json_error(text.error()));
  return sha256_hex(*text);
}

// Whether an earlier succeeded run may stand in for this task type.
bool harness_task_reusable(HarnessTaskType task);

// Monotonic elapsed time as whole milliseconds, saturating; negative durations give 0.
uint64_t harness_elapsed_ms(std::chrono::nanoseconds elapsed);

// A run is over budget only when it took strictly longer than its budget.
inline bool harness_over_budget(uint64_t budget_ms, uint64_t elapsed_ms) {
  return budget_ms < elapsed_ms;
}

// Writes the harness audit row of a finished run: `metadata` (an object) completed with the
// run's event id, task type, access level, tier and model used and whether it was degraded.
// Returns the insert's error.
CoreResult<void> audit_harness_run(Store& store, const HarnessRun& run, JsonValue metadata);

// The user-facing text of a run's error code ("错误码 {}" for codes without their own text).
std::string harness_error_text(std::string_view error_code);

namespace harness_detail {

// Steps of a run that do not depend on the output type; each returns the store's error.
CoreResult<std::optional<HarnessRun>> find_reusable(Store& store, const HarnessRequest& request);
CoreResult<HarnessRun> start_run(Store& store, const HarnessRequest& request,
                                 std::optional<HarnessRunCost> initial_cost);
CoreResult<void> finish_succeeded(Store& store, HarnessRun& run, uint64_t elapsed_ms);
// Records the failure and returns the error to hand back: `error`, or the store's own error when
// recording it failed.
CoreError finish_failed(Store& store, HarnessRun& run, CoreError error);

}  // namespace harness_detail

// Runs one task in the harness frame. `work()` returns CoreResult<T>; `check(const T&)` returns
// CoreResult<void> (the output check of the task). The request is consumed; `initial_cost` (the
// routed cost, usually HarnessRunCost::from_route) replaces the run's preset local cost when
// given. With HarnessReuse::Skip the reuse lookup is left out and the task always runs.
// Returns the completed or reused outcome, the task's error (after recording the run as
// failed), or a store error (see harness_detail for which row state it leaves).
template <class Work, class Check>
auto run_harness_task(Store& store, HarnessRequest request,
                      std::optional<HarnessRunCost> initial_cost, Work&& work, Check&& check,
                      HarnessReuse reuse = HarnessReuse::Allowed)
    -> CoreResult<HarnessOutcome<typename std::invoke_result_t<Work&>::value_type>> {
  using T = typename std::invoke_result_t<Work&>::value_type;
  if (reuse == HarnessReuse::Allowed) {
    auto earlier = harness_detail::find_reusable(store, request);
    if (!earlier) return unexpected(std::move(earlier).error());
    if (*earlier) return HarnessOutcome<T>::reused(std::move(**earlier));
  }

  auto started = harness_detail::start_run(store, request, std::move(initial_cost));
  if (!started) return unexpected(std::move(started).error());
  HarnessRun run = std::move(*started);

  const auto begin = std::chrono::steady_clock::now();
  CoreResult<T> output = work();
  if (!output) {
    return unexpected(harness_detail::finish_failed(store, run, std::move(output).error()));
  }
  if (CoreResult<void> checked = check(std::as_const(*output)); !checked) {
    return unexpected(harness_detail::finish_failed(store, run, std::move(checked).error()));
  }
  const uint64_t elapsed = harness_elapsed_ms(std::chrono::steady_clock::now() - begin);
  if (auto done = harness_detail::finish_succeeded(store, run, elapsed); !done) {
    return unexpected(std::move(done).error());
  }
  return HarnessOutcome<T>::completed(std::move(run), std::move(*output));
}

// A task without an output check of its own.
inline constexpr auto kNoOutputCheck = [](const auto&) -> CoreResult<void> { return {}; };

}  // namespace tandrel

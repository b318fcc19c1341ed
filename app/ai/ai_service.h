// The AI feature's service: the AI chain as the user sees it (both tiers' health with the recent
// run counts, the recorded harness runs as rows, the diagnostic probe) and the chat assistant's
// summary of the newest stored mail. Built by the composition root (app/compose/app_services.h)
// from the shared context; the snapshot and the chat tools are handed it. The AI processing of
// stored mail is still on Service (app/ai/ai_processing.cpp), beside the decision extraction and
// the delivery it calls.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ai/ai_status.h"
#include "app/error.h"
#include "core/json/value.h"
#include "core/records/harness_run.h"
#include "core/records/mail_event.h"

namespace tandrel {

struct ServiceContext;

// Takes the shared context's locks in its order (app/service_context.h).
class AiService {
 public:
  explicit AiService(std::shared_ptr<ServiceContext> context);
  AiService(const AiService&) = delete;
  AiService& operator=(const AiService&) = delete;

  // --- AI chain status, run views and the diagnostic probe (app/ai/ai_status.cpp) ---

  // Both tiers' health, the run counts of the last 86400 s, the newest classification time and,
  // while AI is off, the events waiting for AI. Store read failures are returned.
  AppResult<AiRuntimeStatusDto> ai_runtime_status();
  // The newest max(limit, 1) harness runs as rows, newest run time first.
  AppResult<std::vector<RecentHarnessRunDto>> list_recent_harness_runs(uint64_t limit);
  // Every run of one mail event as rows, newest run time first; none for an unknown id.
  AppResult<std::vector<RecentHarnessRunDto>> event_harness_runs(const std::string& event_id);
  // The row of one run, with the focus hits of its newest audit row that carries them; a failed
  // audit read is returned.
  AppResult<RecentHarnessRunDto> build_recent_harness_run_dto(const HarnessRun& run);
  // Classifies a fixed in-memory message on the tier classify_importance routes to, counts the
  // result on that tier and writes one audit note. A failing chain is a result with ok false;
  // only a failed audit write is returned as an error.
  AppResult<AiDiagnosticProbeDto> ai_diagnostic_probe();
  // The forms of ai_runtime_status and list_recent_harness_runs over lists already read, so that
  // one snapshot reads each table once. The first never fails; the rows fail with the audit read
  // of a run.
  AiRuntimeStatusDto ai_runtime_status_over(const std::vector<HarnessRun>& runs,
                                            const std::vector<MailEvent>& events);
  AppResult<std::vector<RecentHarnessRunDto>> recent_harness_runs_over(std::vector<HarnessRun> runs,
                                                                       uint64_t limit);

  // --- recent-inbox summary (app/ai/inbox_summary.cpp) ---

  // The result object {"_cost", "events", "highlights", "summary"} for the newest `limit` events
  // (clamped to 1..30) that the privacy gate does not leave out, each with only the texts it
  // lets through. Fails with the routing error, Validation "近期邮箱摘要需要配置 Capable
  // 模型端点" (local endpoint) or "近期邮箱摘要缺少 AI API key" before any store read; then with
  // a store error, Core Adapter for transport failures and "近期邮箱摘要 API 返回 HTTP {status}:
  // {body}", and Validation for a reply that is not JSON, has no content or JSON object, does not
  // parse ("近期邮箱摘要输出格式错误: …") or has no summary ("近期邮箱摘要缺少 summary").
  AppResult<JsonValue> build_recent_inbox_summary(uint64_t limit);

 private:
  std::shared_ptr<ServiceContext> context_;
};

}  // namespace tandrel

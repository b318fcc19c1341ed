// The thread-line refresh over the whole mail store, the list of thread lines, and the retry of
// one failed line from its own member mail.
#include <fmt/format.h>

#include <mutex>
#include <set>
#include <utility>

#include "app/ai/thread_line_view.h"
#include "app/audit_note.h"
#include "app/mail/sync_dtos.h"
#include "app/service_context.h"
#include "app/threads/thread_lines.h"
#include "app/threads/thread_service.h"
#include "app/wire/core_views.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// A thread line needs at least two mails of one sender domain and subject signature.
constexpr size_t kMinClusterMembers = 2;

// A whole refresh concerns no single line, so its notes are filed under this fixed target; a retry
// files its note under the line's id instead.
constexpr std::string_view kRefreshTarget = "thread-refresh";
constexpr std::string_view kDeterministicFailure =
    "这条主线的失败原因是同输入必然同结果（如信息量不足），等簇内邮件有新进展后下次扫描会自动重试"
    "。";

AppResult<RoutedTier> resolve_thread_tier(const AiRuntimeView& ai_runtime) {
  return route_task(ai_runtime, HarnessTaskType::SynthesizeThreadLine);
}

// The error text of the newest failure audit row of the run; none when that row has no
// non-blank error text, or when there is no failure row.
AppResult<std::optional<std::string>> last_failure_text(SqliteStore& store,
                                                        const std::string& run_id) {
  // write_line_audit files its rows under the run's id, with "state" and "error" in the metadata,
  // and this reads them back. Rows of any other state, such as those of a reused line, are passed
  // over.
  auto logs = store.list_audit_logs_for_target(run_id);
  if (!logs) return unexpected(AppError::Core(std::move(logs).error()));
  for (const AuditLog& log : *logs) {
    const JsonValue* state = log.metadata.find("state");
    if (!state || !state->as_string() || *state->as_string() != "extraction_failed") continue;
    const JsonValue* error = log.metadata.find("error");
    if (!error || !error->as_string()) return std::optional<std::string>{};
    if (trim_unicode_whitespace(*error->as_string()).empty()) return std::optional<std::string>{};
    return std::optional<std::string>(*error->as_string());
  }
  return std::optional<std::string>{};
}

// Leaves out the mail the privacy gate keeps from every model task (ignored mail, by its decision
// or by a block rule now), so that no thread line is made of it: a cluster of it alone would
// still show the model its sender and subject.
AppResult<void> drop_ignored_mail(const ServiceContext& context, std::vector<MailEvent>& events) {
  auto gate = context.core->privacy_gate();
  if (!gate) return unexpected(AppError::Core(std::move(gate).error()));
  // A gate that could not be had was returned as an error above, so mail is never clustered
  // without having been checked.
  std::erase_if(events, [&](const MailEvent& e) {
    return !gate->access(e, AccessLevel::SanitizedSummary).include;
  });
  return {};
}

}  // namespace

bool is_deterministic_synthesis_failure(std::string_view failure) {
  const std::string_view text = strip_core_error_prefix(trim_unicode_whitespace(failure));
  // Fixed messages are compared whole and messages with a varying tail by their start, so "thread
  // synthesizer returned unknown urgency: soon" matches through its prefix. A text not listed here
  // lets the retry go ahead, so rewording one of these messages in the synthesizer means changing
  // it here too.
  return text == "thread synthesizer title is required" ||
         text == "thread synthesizer status_summary is required" ||
         text.starts_with("thread synthesizer title exceeds") ||
         text.starts_with("thread synthesizer status_summary exceeds") ||
         text.starts_with("thread synthesizer returned unknown urgency: ") ||
         text ==
             "thread synthesizer next_step is required when a matched focus has desired_outcome" ||
         text == "thread synthesizer next_step must reference matched focus desired_outcome";
}

ThreadService::ThreadService(std::shared_ptr<ServiceContext> context, AiRuntimeView ai_runtime,
                             Ports ports)
    : context_(std::move(context)), ai_runtime_(std::move(ai_runtime)), ports_(std::move(ports)) {}

AppResult<ThreadRefreshSummaryDto> ThreadService::refresh_thread_lines() {
  // The mutex is not recursive and stays held through the port calls, so no port may call
  // refresh_thread_lines or retry_thread_line on this service.
  std::lock_guard guard(thread_lines_mutex_);
  SqliteStore& store = *context_->core->store();
  auto events = store.list_mail_events();
  if (!events) return unexpected(AppError::Core(std::move(events).error()));
  // This comes before clustering because ignored mail must not count towards the minimum: of three
  // matching mails with two ignored, one is left and forms no cluster.
  if (auto r = drop_ignored_mail(*context_, *events); !r) return unexpected(std::move(r).error());
  const std::vector<EventCluster> clusters = build_thread_clusters(*events, kMinClusterMembers);
  // Drops the loaded mail before the model calls start. The clusters are read after this, so they
  // must not refer into events.
  events->clear();

  ThreadRefreshSummaryDto summary;
  // Without a cluster no model is needed, so the old lines are archived before any routing is
  // tried and a routing failure cannot keep them on the list.
  if (clusters.empty()) {
    auto archived = store.archive_all_thread_lines();
    if (!archived) return unexpected(AppError::Core(std::move(archived).error()));
    summary.archived = *archived;
    if (auto r = record_audit_note(store, "note", "刷新主线",
                                   fmt::format("无候选簇（归档旧主线 {} 条）", summary.archived),
                                   kRefreshTarget);
        !r) {
      return unexpected(std::move(r).error());
    }
    return summary;
  }

  auto tier = resolve_thread_tier(ai_runtime_);
  if (!tier) return unexpected(std::move(tier).error());
  // This has to precede the loop, or it would archive the lines the loop writes. A cluster whose
  // input is unchanged can get its line back, since the reuse path also finds archived lines; such
  // a line still counts in the archived total.
  auto archived = store.archive_all_thread_lines();
  if (!archived) return unexpected(AppError::Core(std::move(archived).error()));
  summary.archived = *archived;
  summary.cluster_total = clusters.size();

  for (const EventCluster& cluster : clusters) {
    auto outcome =
        synthesize_thread_lines(*context_, ai_runtime_, ports_, cluster, *tier, std::nullopt);
    // Leaving here skips the contact candidates and the closing note, and the old lines of
    // clusters not yet reached stay archived until a later refresh.
    if (!outcome) return unexpected(std::move(outcome).error());
    switch (outcome->kind) {
      case ThreadSynthesisOutcomeKind::Written:
        ++summary.succeeded;
        break;
      case ThreadSynthesisOutcomeKind::NoThreadLine:
        ++summary.no_thread_line;
        break;
      case ThreadSynthesisOutcomeKind::Failed:
        ++summary.failed;
        // A failed cluster does not stop the others, and only the last failure's text is kept.
        // Three clusters ending written, failed and without a line give succeeded 1, failed 1,
        // no_thread_line 1 and cluster_total 3.
        summary.last_error = outcome->message;
        break;
    }
  }

  // Runs after the loop because the candidates come from the active lines, which are complete only
  // now.
  auto contacts = ports_.propose_contact_memory_candidates();
  if (!contacts) return unexpected(std::move(contacts).error());
  if (auto r = record_audit_note(
          store, "note", "刷新主线",
          fmt::format(
              "成功 {} / 暂无主线 {} / 总簇 {} / 失败 {}（归档旧主线 {} 条，联系人候选 +{}）",
              summary.succeeded, summary.no_thread_line, summary.cluster_total, summary.failed,
              summary.archived, *contacts),
          kRefreshTarget);
      !r) {
    return unexpected(std::move(r).error());
  }
  return summary;
}

AppResult<std::vector<ThreadLineDto>> ThreadService::list_thread_lines() {
  SqliteStore& store = *context_->core->store();
  auto lines = store.list_thread_lines(std::nullopt);
  if (!lines) return unexpected(AppError::Core(std::move(lines).error()));
  // Failed and no-thread placeholders stay in the list; a failed one's id is what
  // retry_thread_line takes.
  std::erase_if(*lines,
                [](const ThreadLine& line) { return line.state == ThreadLineState::Archived; });
  auto events = store.list_mail_events();
  if (!events) return unexpected(AppError::Core(std::move(events).error()));
  auto runs = store.list_harness_runs(std::nullopt);
  if (!runs) return unexpected(AppError::Core(std::move(runs).error()));
  std::vector<ThreadLineDto> out;
  out.reserve(lines->size());
  for (const ThreadLine& line : *lines) {
    auto dto = build_thread_line_dto(line, *events, *runs, store);
    if (!dto) return unexpected(AppError::Core(std::move(dto).error()));
    out.push_back(std::move(*dto));
  }
  return out;
}

AppResult<ThreadRefreshSummaryDto> ThreadService::retry_thread_line(const std::string& id) {
  // The whole retry under the lock: a refresh that ran meanwhile may have changed the line.
  std::lock_guard guard(thread_lines_mutex_);
  SqliteStore& store = *context_->core->store();
  auto found = store.get_thread_line(id);
  if (!found) return unexpected(AppError::Core(std::move(found).error()));
  if (!*found) return unexpected(AppError::NotFound("thread line " + id));
  const ThreadLine line = std::move(**found);
  if (line.state != ThreadLineState::ExtractionFailed) {
    return unexpected(AppError::Validation("只有综合失败的主线可以重试"));
  }
  // The line itself holds no failure text; it is found in the audit log through the run the line
  // was last written from.
  auto failure = last_failure_text(store, line.source_run_id);
  if (!failure) return unexpected(std::move(failure).error());
  // Refused before any mail is loaded or a model is called. When no failure text was found, the
  // retry goes ahead.
  if (*failure && is_deterministic_synthesis_failure(**failure)) {
    return unexpected(AppError::Validation(std::string(kDeterministicFailure)));
  }

  auto events = store.list_mail_events();
  if (!events) return unexpected(AppError::Core(std::move(events).error()));
  const std::set<std::string> members(line.member_event_ids.begin(), line.member_event_ids.end());
  std::erase_if(*events, [&](const MailEvent& e) { return !members.contains(e.id); });
  if (auto r = drop_ignored_mail(*context_, *events); !r) return unexpected(std::move(r).error());
  // Counted after both filters: a line of three members with one no longer stored and one now
  // ignored has one left and is refused.
  if (events->size() < kMinClusterMembers) {
    return unexpected(AppError::Validation("主线证据邮件不足，无法重试综合"));
  }
  const std::vector<EventCluster> clusters = build_thread_clusters(*events, kMinClusterMembers);
  // Enough mail may be left and still form no cluster, because at least two of them must share
  // sender domain and subject signature.
  if (clusters.empty()) return unexpected(AppError::Validation("证据邮件已无法构成同一主线簇"));

  auto tier = resolve_thread_tier(ai_runtime_);
  if (!tier) return unexpected(std::move(tier).error());
  // Only the first cluster is synthesized, which is why cluster_total is 1 below. Passing line.id
  // makes the result take the failed line's place.
  auto outcome =
      synthesize_thread_lines(*context_, ai_runtime_, ports_, clusters.front(), *tier, line.id);
  if (!outcome) return unexpected(std::move(outcome).error());

  // A synthesis that fails again is not an error of this call: it is noted and returned in the
  // summary, with the new failure text in last_error.
  const bool written = outcome->kind == ThreadSynthesisOutcomeKind::Written;
  const bool failed = outcome->kind == ThreadSynthesisOutcomeKind::Failed;
  uint64_t contacts = 0;
  if (written) {
    auto made = ports_.propose_contact_memory_candidates();
    if (!made) return unexpected(std::move(made).error());
    contacts = *made;
  }
  if (auto r = record_audit_note(store, "note", "重试主线",
                                 fmt::format("成功 {} / 失败 {}，联系人候选 +{}", written ? 1 : 0,
                                             failed ? 1 : 0, contacts),
                                 id);
      !r) {
    return unexpected(std::move(r).error());
  }
  ThreadRefreshSummaryDto summary;
  // A Written result archives the failed line and stands in another one, while a new failure is
  // written into the failed line itself and archives nothing here.
  summary.archived = written ? 1 : 0;
  summary.cluster_total = 1;
  summary.succeeded = written ? 1 : 0;
  summary.failed = failed ? 1 : 0;
  summary.no_thread_line = outcome->kind == ThreadSynthesisOutcomeKind::NoThreadLine ? 1 : 0;
  summary.last_error = outcome->message;
  return summary;
}

std::optional<HarnessRun> latest_thread_synthesis_run(const std::vector<HarnessRun>& runs,
                                                      std::string_view input_hash) {
  const HarnessRun* best = nullptr;
  std::optional<UtcTime> best_time;
  for (const HarnessRun& run : runs) {
    if (run.task_type != HarnessTaskType::SynthesizeThreadLine || run.input_hash != input_hash) {
      continue;
    }
    const std::optional<UtcTime> t = run.finished_at ? run.finished_at : run.started_at;
    // ">=" lets a later run of the list win a tie; a run without a time only beats nothing.
    const bool better = !best || (t && (!best_time || !(*t < *best_time)));
    // Lets the later of two untimed runs win. With A finished at 10:00, B untimed and C finished
    // at 10:00, A is taken first, B changes nothing and C replaces A on the tie.
    const bool untimed_tie = best && !t && !best_time;
    if (better || untimed_tie) {
      best = &run;
      best_time = t;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace tandrel

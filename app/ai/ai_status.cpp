#include "app/ai/ai_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "app/ai/ai_processing.h"
#include "app/ai/ai_service.h"
#include "app/ai/routed_classifier.h"
#include "app/audit_note.h"
#include "app/service_context.h"
#include "app/stored/form_rules.h"
#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"
#include "core/text/redaction.h"
#include "core/text/text_helpers.h"

namespace tandrel {

static_assert(ProbeTierNames::names[0] == EnumNames<ModelTier>::names[0] &&
                  ProbeTierNames::names[1] == EnumNames<ModelTier>::names[1],
              "a probe's tier names start with the names of the model tiers");

namespace {

constexpr int64_t kRecentWindowSeconds = 86400;
constexpr std::string_view kFallbackReason = "remote_model_unavailable";
constexpr std::string_view kProbeTarget = "ai-diagnostic";
constexpr std::string_view kProbeBody = "This is a short Tandrel AI diagnostic probe.";
constexpr std::string_view kProbePreview = "Please classify this short diagnostic fixture.";

// The most characters of a failed probe's text shown on the settings screen.
constexpr size_t kProbeReasonChars = 300;

// What a failed probe reports: the error's display text, so that a refused key shows the
// server's own words. A server may echo the request's Authorization header into its refusal,
// so every secret the service knows goes, the probed key among them, before the text is cut
// short (a cut key would slip past the redaction).
std::string probe_failure_text(const CoreError& error, const std::optional<std::string>& key,
                               SecretRegistry& secrets) {
  std::string text = error.to_string();
  if (key) secrets.add(*key);
  secrets.redact(text);
  return truncate_chars(text, kProbeReasonChars);
}

template <class E>
std::string name_of(E e) {
  return std::string(enum_name(e));
}

// Whole milliseconds from start to finish, truncated toward zero. The second and nanosecond
// differences are brought to one sign first, so that truncating the nanoseconds truncates the
// whole; far-apart stored times saturate instead of overflowing.
int64_t millis_between(UtcTime start, UtcTime finish) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t seconds = 0;
  if (__builtin_sub_overflow(finish.seconds, start.seconds, &seconds)) {
    return finish.seconds > start.seconds ? kMax : kMin;
  }
  int64_t nanos = static_cast<int64_t>(finish.nanos) - static_cast<int64_t>(start.nanos);
  if (seconds > 0 && nanos < 0) {
    seconds -= 1;
    nanos += 1'000'000'000;
  } else if (seconds < 0 && nanos > 0) {
    seconds += 1;
    nanos -= 1'000'000'000;
  }
  int64_t millis = 0;
  if (__builtin_mul_overflow(seconds, int64_t{1000}, &millis) ||
      __builtin_add_overflow(millis, nanos / 1'000'000, &millis)) {
    return seconds > 0 ? kMax : kMin;
  }
  return millis;
}

// The hits of the newest audit row whose metadata object carries "focus_hits"; an unreadable
// value gives no hits.
std::vector<FocusHit> focus_hits_of(const std::vector<AuditLog>& rows) {
  for (const auto& row : rows) {
    const auto* object = row.metadata.as_object();
    if (!object) continue;
    const auto found = object->find("focus_hits");
    if (found == object->end()) continue;
    auto hits = from_json_value<std::vector<FocusHit>>(found->second);
    return hits ? std::move(*hits) : std::vector<FocusHit>{};
  }
  return {};
}

}  // namespace

AiTierStatusDto AiTierStatusDto::from_record(const TierStatus& s) {
  return AiTierStatusDto{s.provider,
                         s.model,
                         s.configured,
                         s.has_key,
                         s.circuit_open,
                         s.circuit_open_until,
                         s.last_failure_reason,
                         s.last_failure_at};
}

RecentHarnessRunDto RecentHarnessRunDto::from_record(const HarnessRun& run,
                                                     const std::vector<FocusHit>& focus_hits) {
  const HarnessRunCost& cost = run.cost;
  RecentHarnessRunDto dto;
  dto.id = run.id;
  dto.event_id = run.event_id;
  dto.task_type = run.task_type;
  dto.tier_used = cost.tier_used;
  dto.model_used = cost.model_used;
  dto.input_tokens_uncached = cost.input_tokens_uncached;
  dto.input_tokens_cache_read = cost.input_tokens_cache_read;
  dto.input_tokens_cache_write = cost.input_tokens_cache_write;
  dto.output_tokens = cost.output_tokens;
  dto.tokens = cost.input_tokens_uncached + cost.input_tokens_cache_read +
               cost.input_tokens_cache_write + cost.output_tokens;
  dto.price_micros = cost.price_micros;
  dto.usage_source = cost.usage_source;
  if (run.started_at && run.finished_at) {
    dto.duration_ms = millis_between(*run.started_at, *run.finished_at);
  }
  dto.status = run.status;
  dto.started_at = run.started_at;
  dto.degraded_from_tier = cost.degraded_from_tier;
  dto.degrade_reason = cost.degrade_reason;
  dto.error_code = run.error_code;
  dto.retry_count = run.retry_count;
  for (const auto& hit : focus_hits) dto.focus_hits.push_back(FocusHitDto::from_record(hit));
  return dto;
}

std::optional<UtcTime> harness_run_time(const HarnessRun& run) {
  return run.started_at ? run.started_at : run.finished_at;
}

void sort_runs_newest_first(std::vector<HarnessRun>& runs) {
  std::stable_sort(runs.begin(), runs.end(), [](const HarnessRun& a, const HarnessRun& b) {
    const auto ta = harness_run_time(a);
    const auto tb = harness_run_time(b);
    if (!tb) return ta.has_value();
    return ta && *ta > *tb;
  });
}

MailEvent diagnostic_probe_event() {
  const UtcTime now = now_utc();
  MailEvent e;
  e.id = "diagnostic-probe";
  e.mailbox_id = "diagnostic";
  e.message_uid = "diagnostic";
  e.message_id = "<diagnostic-probe@tandrel.invalid>";
  e.sender = "diagnostic@tandrel.invalid";
  e.subject = "Diagnostic approval request";
  e.received_at = now;
  e.created_at = now;
  e.updated_at = now;
  e.privacy_level = PrivacyLevel::S3MailHeader;
  e.decision = MailDecision::Pending;
  e.body_preview = std::string(kProbePreview);
  e.body_text = std::string(kProbeBody);
  return e;
}

ClassificationRequest diagnostic_probe_request() {
  ClassificationRequest request;
  request.event = diagnostic_probe_event();
  request.body_text = std::string(kProbeBody);
  request.sanitized_preview = std::string(kProbePreview);
  return request;
}

AppResult<AiRuntimeStatusDto> AiService::ai_runtime_status() {
  auto& store = *context_->core->store();
  auto runs = store.list_harness_runs(std::nullopt);
  if (!runs) return unexpected(AppError::Core(std::move(runs).error()));
  // The mail waiting for the AI is counted from the heads alone (its decision and whether the
  // AI has read it): the bodies of every stored mail are not read for a count.
  uint64_t awaiting = 0;
  if (!ai_runtime_->read([](const AiRuntime& r) { return r.enabled; })) {
    auto shared = store.shared_mail_event_heads();
    if (!shared) return unexpected(AppError::Core(std::move(shared).error()));
    const MailHeads& heads = **shared;
    awaiting =
        static_cast<uint64_t>(std::count_if(heads.begin(), heads.end(), awaits_ai_processing));
  }
  return ai_runtime_status_counted(*runs, awaiting);
}

AiRuntimeStatusDto AiService::ai_runtime_status_over(const std::vector<HarnessRun>& runs,
                                                     const std::vector<MailEvent>& events) {
  return ai_runtime_status_counted(runs, static_cast<uint64_t>(std::count_if(
                                             events.begin(), events.end(), awaits_ai_processing)));
}

AiRuntimeStatusDto AiService::ai_runtime_status_counted(const std::vector<HarnessRun>& runs,
                                                        uint64_t awaiting_ai) {
  const AiRuntime runtime = ai_runtime_->copy();
  AiRuntimeStatusDto dto;
  if (!runtime.enabled) dto.ai_disabled_pending_count = static_cast<uint32_t>(awaiting_ai);

  UtcTime cutoff = now_utc();
  cutoff.seconds -= kRecentWindowSeconds;
  for (const auto& run : runs) {
    const auto at = harness_run_time(run);
    if (!at) continue;
    if (*at >= cutoff) {
      ++dto.recent_runs_total;
      if (run.cost.degrade_reason == kFallbackReason) ++dto.recent_runs_fallback;
    }
    if (run.task_type == HarnessTaskType::ClassifyImportance &&
        (!dto.last_classification_at || *at > *dto.last_classification_at)) {
      dto.last_classification_at = at;
    }
  }
  dto.capable = AiTierStatusDto::from_record(tier_status(runtime, ModelTier::Capable));
  dto.fast = AiTierStatusDto::from_record(tier_status(runtime, ModelTier::Fast));
  if (runtime.enabled) {
    dto.ai_paused_until = task_paused_until(runtime, HarnessTaskType::ClassifyImportance);
  }
  return dto;
}

AppResult<RecentHarnessRunDto> AiService::build_recent_harness_run_dto(const HarnessRun& run) {
  auto rows = context_->core->store()->list_audit_logs_for_target(run.id);
  if (!rows) return unexpected(AppError::Core(std::move(rows).error()));
  return RecentHarnessRunDto::from_record(run, focus_hits_of(*rows));
}

namespace {

AppResult<std::vector<RecentHarnessRunDto>> build_rows(AiService& service,
                                                       const std::vector<HarnessRun>& runs) {
  std::vector<RecentHarnessRunDto> rows;
  rows.reserve(runs.size());
  for (const auto& run : runs) {
    auto row = service.build_recent_harness_run_dto(run);
    if (!row) return unexpected(std::move(row).error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

}  // namespace

AppResult<std::vector<RecentHarnessRunDto>> AiService::list_recent_harness_runs(uint64_t limit) {
  auto runs = context_->core->store()->list_harness_runs(std::nullopt);
  if (!runs) return unexpected(AppError::Core(std::move(runs).error()));
  return recent_harness_runs_over(std::move(*runs), limit);
}

AppResult<std::vector<RecentHarnessRunDto>> AiService::recent_harness_runs_over(
    std::vector<HarnessRun> runs, uint64_t limit) {
  sort_runs_newest_first(runs);
  const size_t keep =
      static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(limit, 1), runs.size()));
  runs.resize(keep);
  return build_rows(*this, runs);
}

AppResult<std::vector<RecentHarnessRunDto>> AiService::event_harness_runs(
    const std::string& event_id) {
  auto runs = context_->core->store()->list_harness_runs(std::nullopt);
  if (!runs) return unexpected(AppError::Core(std::move(runs).error()));
  std::erase_if(*runs, [&](const HarnessRun& run) { return run.event_id != event_id; });
  sort_runs_newest_first(*runs);
  return build_rows(*this, *runs);
}

namespace {

// Why a tier cannot be tried at all, in the user's words: what the form (or the stored settings)
// still lacks.
std::string untried_tier_text(const AiRuntime& runtime, ModelTier tier) {
  const TierEndpoint endpoint = tier_endpoint(runtime, tier);
  const std::string_view name = tier == ModelTier::Capable ? "高级模型" : "快速模型";
  if (is_blank(endpoint.model)) return fmt::format("{}还没有填写模型名，无法检测", name);
  return fmt::format("{}还没有 API 密钥：请填写密钥后再检测", name);
}

// Whether `live` serves calls of `tier` at the endpoint the probe tried, key included.
bool same_endpoint(const AiRuntime& live, const TierEndpoint& tried) {
  const TierEndpoint in_use = tier_endpoint(live, tried.tier);
  return in_use.provider == tried.provider && in_use.base_url == tried.base_url &&
         in_use.model == tried.model && in_use.api_key == tried.api_key;
}

}  // namespace

AppResult<AiDiagnosticProbeDto> AiService::ai_diagnostic_probe(
    const std::optional<AiFormInput>& form) {
  auto& store = *context_->core->store();
  const SharedAiRuntime& ai_runtime = ai_runtime_;
  const auto refuse = [&](const std::string& text) -> AppResult<AiDiagnosticProbeDto> {
    if (auto noted = record_audit_note(store, "note", "诊断 AI 链路失败", text, kProbeTarget);
        !noted) {
      return unexpected(std::move(noted).error());
    }
    return AiDiagnosticProbeDto{false, text, "unavailable", "unavailable", "unavailable"};
  };

  AiRuntime tried;
  if (form) {
    auto drafted = runtime_with_form(ai_runtime->copy(), *form);
    if (!drafted) return refuse(drafted.error().to_string());
    tried = std::move(*drafted);
  } else {
    tried = ai_runtime->copy();
  }
  // The probe asks the model whatever the remote-AI switch and the breaker say: the user wants
  // to know whether the endpoint answers before switching AI on, and a success is the way out of
  // an open breaker without waiting for it.
  tried.enabled = true;
  tried.capable_health = TierHealth{};
  tried.fast_health = TierHealth{};
  auto routed = resolve_task_tier(tried, HarnessTaskType::ClassifyImportance);
  if (!routed) {
    const ModelTier refused_tier = routed.error().to_string().find("capable") != std::string::npos
                                       ? ModelTier::Capable
                                       : ModelTier::Fast;
    return refuse(untried_tier_text(tried, refused_tier));
  }

  // The local rule engine is a choice, not a fault: it calls no model, so there is nothing to
  // try and nothing to count, and the answer says what it does.
  if (form_rules::is_local_ai_provider(routed->route.provider)) {
    AiDiagnosticProbeDto dto;
    dto.ok = true;
    dto.reason = fmt::format(
        "{}用的是本地规则引擎：它不调用模型，邮件只按你的规则分拣，不会交给 AI 整理；要让 AI "
        "整理邮件，请为它选择 OpenAI 兼容接口",
        routed->route.tier == ModelTier::Capable ? "高级模型" : "快速模型");
    dto.tier_used = "local_heuristic";
    dto.provider = routed->route.provider;
    dto.model_used = routed->route.model;
    auto noted = record_audit_note(store, "note", "诊断 AI 链路成功", dto.model_used, kProbeTarget);
    if (!noted) return unexpected(std::move(noted).error());
    return dto;
  }

  const ClassificationRequest request = diagnostic_probe_request();
  const ModelTier tier = routed->route.tier;
  // Only a result of the endpoint in use says anything about that tier's health.
  const bool counts = ai_runtime->read(
      [&](const AiRuntime& live) { return same_endpoint(live, routed->endpoint); });
  auto outcome = build_classification_client(*routed, request, tried);

  if (!outcome) {
    // The tier's health keeps the bare code, which the retry planning reads; the user is
    // shown the text.
    if (counts) note_tier_failure(runtime_view_, tier, outcome.error());
    const std::string reason =
        probe_failure_text(outcome.error(), routed->endpoint.api_key, *store.secrets());
    auto noted = record_audit_note(store, "note", "诊断 AI 链路失败", reason, kProbeTarget);
    if (!noted) return unexpected(std::move(noted).error());
    return AiDiagnosticProbeDto{false, reason, name_of(tier), routed->route.provider,
                                routed->route.model};
  }

  if (counts) note_tier_success(runtime_view_, tier);
  AiDiagnosticProbeDto dto;
  dto.ok = true;
  dto.reason = outcome->reason;
  dto.tier_used = outcome->tier_used ? name_of(*outcome->tier_used) : "local_heuristic";
  dto.model_used = outcome->model.value_or(routed->route.model);
  dto.provider = outcome->provider.value_or(routed->route.provider);
  auto noted = record_audit_note(store, "note", "诊断 AI 链路成功", dto.model_used, kProbeTarget);
  if (!noted) return unexpected(std::move(noted).error());
  return dto;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(AiTierStatusDto);
TANDREL_JSON_INSTANTIATE_SHAPE(AiTierStatusDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AiRuntimeStatusDto);
TANDREL_JSON_INSTANTIATE_SHAPE(AiRuntimeStatusDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(RecentHarnessRunDto);
TANDREL_JSON_INSTANTIATE_SHAPE(RecentHarnessRunDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(AiDiagnosticProbeDto);
TANDREL_JSON_INSTANTIATE_SHAPE(AiDiagnosticProbeDto);

}  // namespace tandrel

// Decision extraction of one stored mail event: at most one decision item per event over its
// whole life, made by one harness run of the decision extractor over the event, the user's
// active focus projects and the mail's keyword hits on them.
#include <utility>
#include <vector>

#include "app/ai/model_tiers.h"
#include "app/decisions/decision_service.h"
#include "app/focus/focus_projects.h"
#include "app/service_context.h"
#include "core/harness/drafting_tasks.h"
#include "core/records/audit_log.h"

namespace tandrel {
namespace {

constexpr std::string_view kDecisionIgnoredMail = "已拦截的邮件不支持决断抽取";

// What the model was given, in bytes, for the size estimate of the run's cost when the provider
// reports no usage.
size_t extraction_input_bytes(const MailEvent& shown, const std::vector<FocusProject>& projects) {
  const auto size = [](const std::optional<std::string>& text) {
    return text ? text->size() : size_t{0};
  };
  size_t bytes = shown.sender.size() + shown.subject.size() + size(shown.body_preview) +
                 size(shown.body_text) + size(shown.ai_summary);
  for (const FocusProject& p : projects) bytes += p.title.size() + size(p.desired_outcome);
  return bytes;
}

JsonValue run_metadata(const MailEvent& event, bool is_decision_request) {
  JsonValue metadata = JsonValue::object();
  metadata.set("event_id", event.id);
  metadata.set("task_type", enum_name(HarnessTaskType::ExtractDecisionItem));
  metadata.set("is_decision_request", is_decision_request);
  return metadata;
}

AppResult<void> write_run_audit(SqliteStore& store, const HarnessRun& run, JsonValue metadata) {
  const AuditLog row = AuditLog::create(AuditAction::HarnessRun, AuditTargetType::HarnessRun,
                                        run.id, std::move(metadata));
  if (auto r = store.insert_audit_log(row); !r) return unexpected(core_error(std::move(r).error()));
  return {};
}

}  // namespace

AppResult<std::optional<DecisionItem>> DecisionService::extract_decision(const MailEvent& event) {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  const AiRuntimeView& ai_runtime = ai_runtime_;
  SqliteStore& store = *core->store();
  // The privacy gate over the rules as they are now: ignored mail is never extracted, and the
  // rest is shown at the level the gate gives it.
  auto gate = core->privacy_gate();
  if (!gate) return unexpected(core_error(std::move(gate).error()));
  const GatedMail mail = gate->mail(event, AccessLevel::Body);
  if (!mail.access.include) {
    return unexpected(AppError::Validation(std::string(kDecisionIgnoredMail)));
  }
  // An event keeps the one item it got, whatever became of it.
  auto existing = store.latest_decision_item_for_event(event.id);
  if (!existing) return unexpected(core_error(std::move(existing).error()));
  if (*existing) return std::move(*existing);

  auto routed = route_task(ai_runtime, HarnessTaskType::ExtractDecisionItem);
  if (!routed) return unexpected(std::move(routed).error());
  const ModelTier tier = routed->route.tier;

  // Focus hits and the run's identity come from what the model is shown, so a text the gate
  // keeps back shows through neither, and a changed verdict is a new run.
  const MailEvent shown = mail_visible_to_model(event, mail.access);
  auto projects = store.list_focus_projects(FocusStatus::Active);
  if (!projects) return unexpected(core_error(std::move(projects).error()));
  const std::vector<FocusHit> hits = compute_focus_hits(*projects, shown, {});

  auto focus_hash = hash_focus_projects(*projects);
  if (!focus_hash) return unexpected(std::move(focus_hash).error());
  auto input_hash =
      harness_input_hash(decision_extraction_input(shown, std::move(*focus_hash), hits));
  if (!input_hash) return unexpected(core_error(std::move(input_hash).error()));

  auto outcome = run_on_tier(ai_runtime, tier, [&] {
    return run_extract_decision_task(*core->harness(),
                                     extract_decision_request(event.id, std::move(*input_hash)),
                                     HarnessRunCost::from_route(routed->route), routed->endpoint,
                                     decision_extractor_input(event, mail, *projects, hits), mail);
  });
  if (!outcome) return unexpected(core_error(std::move(outcome).error()));
  if (outcome->is_reused()) {
    // The identical earlier run left its item, if any, behind; nothing is written again.
    auto again = store.latest_decision_item_for_event(event.id);
    if (!again) return unexpected(core_error(std::move(again).error()));
    return std::move(*again);
  }

  HarnessRun run = std::move(outcome->run);
  const DecisionExtractorOutput output = std::move(*outcome->output);
  decision_extraction_run_cost(run, routed->route.provider, routed->route.model, output,
                               extraction_input_bytes(shown, *projects));
  if (auto saved = save_tier_run(*core->harness(), run, ai_runtime, tier); !saved) {
    return unexpected(core_error(std::move(saved).error()));
  }

  if (!output.decision) {
    JsonValue metadata = run_metadata(event, false);
    FocusHit::to_json_value_list_field(metadata, "focus_hits", hits);
    if (auto r = write_run_audit(store, run, std::move(metadata)); !r) return unexpected(r.error());
    return std::optional<DecisionItem>{};
  }

  const ExtractedDecision& decision = *output.decision;
  DecisionItem item = DecisionItem::create(event.id, decision.ask_text, decision.evidence_excerpt,
                                           decision.urgency, decision.deadline, run.id);
  item.deadline_source = decision.deadline_source;
  item.focus_hits = decision.focus_hits;
  if (auto r = store.insert_decision_item(item); !r) {
    return unexpected(core_error(std::move(r).error()));
  }
  if (auto r = ports_.schedule_decision_deadline_wakeups(item); !r) return unexpected(r.error());

  JsonValue metadata = run_metadata(event, true);
  metadata.set("decision_id", item.id);
  to_json_value_field(metadata, "urgency", item.urgency);
  to_json_value_field(metadata, "deadline_source", item.deadline_source);
  FocusHit::to_json_value_list_field(metadata, "focus_hits", item.focus_hits);
  if (auto r = write_run_audit(store, run, std::move(metadata)); !r) return unexpected(r.error());
  return std::optional<DecisionItem>(std::move(item));
}

}  // namespace tandrel

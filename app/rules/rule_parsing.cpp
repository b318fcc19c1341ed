/*
 * Turns a user's sentence into a stored rule candidate by running a model task on a routed tier.
 * parse_rule_utterance picks the route and the fallback, run_rule_candidate_ai performs and saves
 * one attempt, and maybe_escalate may swap a weak fast answer for a capable one. Whichever attempt
 * is kept supplies the draft, the run id and the cost written to the audit row. The candidate is
 * stored before the ask port is called, since the asks are derived from stored candidates.
 */
#include "app/rules/rule_parsing.h"

#include <optional>
#include <string>
#include <utility>

#include "app/audit_note.h"
#include "app/rules/rule_service.h"
#include "app/service_context.h"
#include "app/stored/form_rules.h"
#include "app/wire/rule_views.h"
#include "core/harness/parse_tasks.h"
#include "core/model/rule_parser.h"
#include "core/pipeline/core_engine.h"
#include "core/records/audit_log.h"

namespace tandrel {
namespace {

// Confidence below this asks for a second opinion: 0.49 qualifies, while exactly 0.5 does not.
constexpr float kEscalationThreshold = 0.5f;

// The callers return the parse error themselves after this note; if the note cannot be written,
// they return the note's error instead.
AppResult<void> note_paused_rule_parse(const ServiceContext& context, const AppError& error) {
  return record_audit_note(*context.core->store(), "protect", "规则解析暂停", error.to_string(),
                           "parse-rule");
}

// Builds a route for a tier chosen here, bypassing the normal task routing. The optional arguments
// record why the tier differs: degraded_from with a reason after a failure, or the id of the run
// being escalated.
AppResult<RoutedTier> request_tier(const AiRuntimeView& ai_runtime, ModelTier tier,
                                   std::optional<ModelTier> degraded_from,
                                   std::optional<std::string> degrade_reason,
                                   std::optional<std::string> escalated_from_run_id) {
  return ai_runtime.read([&](const AiRuntime& runtime) {
    return request_for_tier(runtime, HarnessTaskType::ParseRule, tier, degraded_from,
                            std::move(degrade_reason), std::move(escalated_from_run_id));
  });
}

// A low-confidence answer of the fast tier gets a second opinion from the capable tier when the
// override allows it; when that cannot be had, the first answer stands.
RuleParseAttempt maybe_escalate(const ServiceContext& context, const AiRuntimeView& ai_runtime,
                                RuleParseAttempt kept, const AiTaskOverride& task_override,
                                std::string_view utterance,
                                const std::vector<MailboxAccount>& accounts) {
  // All three conditions must hold, so a capable answer is never escalated, however low its
  // confidence. The negated comparison also keeps an answer whose confidence is not a number.
  if (!(kept.draft.parser_confidence < kEscalationThreshold) || !task_override.allow_escalate ||
      kept.run.cost.tier_used != ModelTier::Fast) {
    return kept;
  }
  // The first run's id goes into the new route, so the audit row of a second opinion can name the
  // run it replaced.
  auto route =
      request_tier(ai_runtime, ModelTier::Capable, std::nullopt, std::nullopt, kept.run.id);
  if (!route) return kept;
  auto second = run_rule_candidate_ai(context, ai_runtime, *route, utterance, accounts);
  if (!second) return kept;
  // The second answer replaces the first outright; their confidences are not compared.
  return std::move(*second);
}

// The cost must belong to the run that produced the draft, since the tier, model, degradation and
// escalation fields are read from it. Absent texts become JSON null, so the keys are always
// present.
JsonValue candidate_audit_metadata(const RuleCandidate& candidate, const HarnessRunCost& cost) {
  auto text_or_null = [](const std::optional<std::string>& text) {
    return text ? JsonValue(*text) : JsonValue(nullptr);
  };
  JsonValue metadata = JsonValue::object();
  metadata.set("category", "note");
  metadata.set("action", "解析规则候选");
  metadata.set("emphasis", candidate.draft.source_utterance);
  metadata.set("target", candidate.id);
  metadata.set("task_type", "parse_rule");
  metadata.set("run_id", candidate.created_by_run_id);
  metadata.set("parser_confidence", candidate.draft.parser_confidence);
  metadata.set("tier_used", cost.tier_used == ModelTier::Fast ? "fast" : "capable");
  metadata.set("model_used", cost.model_used);
  metadata.set("degraded", cost.degraded_from_tier.has_value());
  metadata.set("degrade_reason", text_or_null(cost.degrade_reason));
  metadata.set("escalated_from_run_id", text_or_null(cost.escalated_from_run_id));
  return metadata;
}

}  // namespace

AppResult<RuleParseAttempt> run_rule_candidate_ai(const ServiceContext& context,
                                                  const AiRuntimeView& ai_runtime,
                                                  const RoutedTier& route,
                                                  std::string_view utterance,
                                                  const std::vector<MailboxAccount>& accounts) {
  RuleParseInput input;
  input.utterance = std::string(utterance);
  // Only the account ids go into the request input; the full accounts are passed separately to the
  // task and to the cost calculation.
  for (const MailboxAccount& account : accounts) input.mailbox_ids.push_back(account.id);
  auto request = parse_rule_request(input);
  if (!request) return unexpected(AppError::Core(std::move(request).error()));

  const ModelTier tier = route.route.tier;
  Store& runs = *context.core->harness();
  // The callback moves the request out, so it can supply it for one call only.
  auto outcome = run_on_tier(ai_runtime, tier, [&] {
    return run_parse_rule_task(runs, std::move(*request), HarnessRunCost::from_route(route.route),
                               route.endpoint, utterance, accounts);
  });
  if (!outcome) return unexpected(AppError::Core(std::move(outcome).error()));
  // A parse is never reused, so a completed outcome always carries its output.
  HarnessRun run = std::move(outcome->run);
  RuleParseOutcome parsed = std::move(*outcome->output);
  // The cost is completed before the run is saved, so the saved run carries the final figures. It
  // reads the parse outcome, whose draft is therefore moved out only at the end.
  run.cost = rule_parse_run_cost(std::move(run.cost), route.endpoint.provider, route.endpoint.model,
                                 parsed, utterance.size(), accounts);
  // A failed save makes the whole attempt fail, even though the model answered, and the caller
  // then treats it like any other failed attempt.
  if (auto saved = save_tier_run(runs, run, ai_runtime, tier); !saved) {
    return unexpected(AppError::Core(std::move(saved).error()));
  }
  return RuleParseAttempt{std::move(run), std::move(parsed.draft)};
}

AppResult<RuleCandidateDto> RuleService::parse_rule_utterance(std::string_view utterance) {
  const ServiceContext& context = *context_;
  const AiRuntimeView& ai_runtime = ai_runtime_;
  auto trimmed = form_rules::require_non_empty(utterance, "规则描述");
  if (!trimmed) return unexpected(std::move(trimmed).error());
  // The attempts below take views of this string, so it has to live until the last one has
  // finished.
  const std::string text = std::move(*trimmed);

  SqliteStore& store = *context.core->store();
  auto accounts = store.list_mailbox_accounts();
  if (!accounts) return unexpected(AppError::Core(std::move(accounts).error()));

  auto route = route_task(ai_runtime, HarnessTaskType::ParseRule);
  if (!route) {
    // The error is moved into a local because the note has to read it before it is returned.
    AppError error = std::move(route).error();
    if (auto noted = note_paused_rule_parse(context, error); !noted) {
      return unexpected(std::move(noted).error());
    }
    return unexpected(std::move(error));
  }
  const AiTaskOverride task_override = route->route.task_override;

  std::optional<RuleParseAttempt> kept;
  auto first = run_rule_candidate_ai(context, ai_runtime, *route, text, *accounts);
  if (first) {
    kept = maybe_escalate(context, ai_runtime, std::move(*first), task_override, text, *accounts);
  } else {
    AppError error = std::move(first).error();
    // The override's tier picks the fallback. Capable with allow_degrade retries on the fast tier,
    // Fast with allow_escalate retries on the capable tier, and every other combination writes the
    // pause note and returns the first error.
    if (task_override.tier == ModelTier::Capable && task_override.allow_degrade) {
      // The new route records Capable as the tier it fell from and the error's code as the reason,
      // which is what marks the run as degraded in the audit row.
      auto fast =
          request_tier(ai_runtime, ModelTier::Fast, ModelTier::Capable, error.code(), std::nullopt);
      if (!fast) return unexpected(std::move(fast).error());
      auto retry = run_rule_candidate_ai(context, ai_runtime, *fast, text, *accounts);
      if (!retry) return unexpected(std::move(retry).error());
      // A degraded answer can still be escalated when both allowances are set. For example,
      // capable fails, fast answers with 0.3, and capable is tried once more; if that fails too,
      // the 0.3 answer is kept.
      kept = maybe_escalate(context, ai_runtime, std::move(*retry), task_override, text, *accounts);
    } else if (task_override.tier == ModelTier::Fast && task_override.allow_escalate) {
      // No escalated-from id is given, because a failed attempt returns only an error and no run
      // to name.
      auto capable =
          request_tier(ai_runtime, ModelTier::Capable, std::nullopt, std::nullopt, std::nullopt);
      if (!capable) return unexpected(std::move(capable).error());
      auto retry = run_rule_candidate_ai(context, ai_runtime, *capable, text, *accounts);
      if (!retry) return unexpected(std::move(retry).error());
      kept = std::move(*retry);
    } else {
      if (auto noted = note_paused_rule_parse(context, error); !noted) {
        return unexpected(std::move(noted).error());
      }
      return unexpected(std::move(error));
    }
  }

  // Every branch that did not return has filled kept. The draft is copied rather than moved, and
  // the run id ties the candidate to the attempt that produced it.
  RuleCandidate candidate = RuleCandidate::create(kept->draft, kept->run.id);
  if (auto stored = store.insert_rule_candidate(candidate); !stored) {
    return unexpected(AppError::Core(std::move(stored).error()));
  }
  const AuditLog row =
      AuditLog::create(AuditAction::HarnessRun, AuditTargetType::RuleCandidate, candidate.id,
                       candidate_audit_metadata(candidate, kept->run.cost));
  if (auto audited = store.insert_audit_log(row); !audited) {
    return unexpected(AppError::Core(std::move(audited).error()));
  }
  // Its approval ask comes with it, so the user can answer right away.
  if (auto derived = ports_.derive_candidate_asks(); !derived) {
    return unexpected(std::move(derived).error());
  }
  return RuleCandidateDto::from_record(candidate);
}

}  // namespace tandrel

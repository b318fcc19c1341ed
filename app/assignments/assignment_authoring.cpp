// Assignment authoring: assignment candidates made from one sentence of the user by the model,
// or from the assignment form by hand, and the list of all candidates. A candidate only waits
// for the user's decision; nothing here puts an assignment into force.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/ai/model_tiers.h"
#include "app/assignments/assignment_input.h"
#include "app/assignments/assignment_service.h"
#include "app/audit_note.h"
#include "app/service_context.h"
#include "app/stored/form_rules.h"
#include "app/wire/core_views.h"
#include "core/harness/parse_tasks.h"
#include "core/model/assignment_parser_client.h"
#include "core/records/audit_log.h"

namespace tandrel {
namespace {

// Passed to `AssignmentCandidate::create` where a parsed candidate passes the id of its harness
// run, since a form entry has no run. Every manual candidate carries this same text, so it tells
// how a candidate was made but not which one it is.
constexpr std::string_view kManualRunId = "assignment_candidate:manual";
constexpr std::string_view kManualRationale = "用户显式提交的嘱托候选";

// The note of a parse that could not run or failed; its own failure takes the place of `error`.
AppError note_paused_assignment_parse(const ServiceContext& context, AppError error) {
  // No candidate exists when a parse stops this early, so the note's target is a fixed word
  // instead of an id.
  if (auto noted = record_audit_note(*context.core->store(), "protect", "嘱托解析暂停",
                                     error.to_string(), "parse-assignment");
      !noted) {
    return std::move(noted).error();
  }
  return error;
}

// A form field left blank counts as no link: absent, "" and "  " all give nullopt, while " f1 "
// gives "f1".
std::optional<std::string> trimmed_id(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*id);
  if (trimmed.empty()) return std::nullopt;
  // The trimmed view points into the caller's string, so the result has to be a copy.
  return std::string(trimmed);
}

// Reads the draft through the candidate because by this time it has been moved out of the parse
// result. The run must already carry its completed cost, from which the tier and model are taken.
JsonValue parse_audit_metadata(const AssignmentCandidate& candidate, const HarnessRun& run) {
  JsonValue metadata = JsonValue::object();
  metadata.set("category", "note");
  metadata.set("action", "解析嘱托候选");
  metadata.set("emphasis", candidate.draft.source_utterance);
  metadata.set("target", candidate.id);
  metadata.set("task_type", "parse_assignment");
  metadata.set("run_id", run.id);
  metadata.set("parser_confidence", candidate.draft.parser_confidence);
  metadata.set("tier_used", enum_name(run.cost.tier_used));
  metadata.set("model_used", run.cost.model_used);
  return metadata;
}

// The parse run with its cost completed and saved, and its draft; every failure is the one the
// paused-parse note reports.
AppResult<std::pair<HarnessRun, AssignmentCandidateDraft>> run_parse(
    const ServiceContext& context, const AiRuntimeView& ai_runtime, const RoutedTier& route,
    const std::string& utterance, const std::vector<MailboxAccount>& accounts,
    const std::vector<FocusProject>& projects) {
  AssignmentParseInput input;
  input.utterance = utterance;
  // The request gets only the ids; the full accounts and projects go to the parse task and the
  // cost calculation as separate arguments.
  for (const MailboxAccount& account : accounts) input.mailbox_ids.push_back(account.id);
  for (const FocusProject& project : projects) input.focus_ids.push_back(project.id);
  // Built before the tier is entered, so input it refuses ends the parse without a run being
  // started.
  auto request = parse_assignment_request(input);
  if (!request) return unexpected(core_error(std::move(request).error()));

  const ModelTier tier = route.route.tier;
  Store& runs = *context.core->harness();
  // The closure moves the request out, so it can be called only once; another attempt would need a
  // request built anew.
  auto outcome = run_on_tier(ai_runtime, tier, [&] {
    return run_parse_assignment_task(runs, std::move(*request),
                                     HarnessRunCost::from_route(route.route), route.endpoint,
                                     utterance, accounts, projects);
  });
  if (!outcome) return unexpected(core_error(std::move(outcome).error()));
  // A parse is never reused, so a completed outcome always carries its output.
  HarnessRun run = std::move(outcome->run);
  AssignmentParserOutcome parsed = std::move(*outcome->output);
  // Has to come before the save, so that the stored run has the final cost, and before the draft
  // is moved out below, because the calculation reads the whole parse outcome.
  run.cost = assignment_parse_run_cost(std::move(run.cost), route.endpoint.provider,
                                       route.endpoint.model, parsed, utterance, accounts, projects);
  // A run that cannot be saved fails the parse even though a draft is at hand, so no candidate is
  // made that names a run whose final state was not stored.
  if (auto saved = save_tier_run(runs, run, ai_runtime, tier); !saved) {
    return unexpected(core_error(std::move(saved).error()));
  }
  return std::pair{std::move(run), std::move(parsed.draft)};
}

}  // namespace

// Writes in a fixed order: the run, the candidate, its approval ask, the audit row. Each failure
// ends the call and keeps what was written before it, so an error from the last two steps still
// leaves a pending candidate in the list.
AppResult<AssignmentCandidateDto> AssignmentService::parse_assignment_candidate(
    std::string_view utterance) {
  auto trimmed = form_rules::require_non_empty(utterance, "嘱托描述");
  if (!trimmed) return unexpected(std::move(trimmed).error());
  const std::string text = std::move(*trimmed);

  SqliteStore& store = *context_->core->store();
  // Store errors here are returned plainly; the paused-parse note is kept for a missing route or a
  // failed parse.
  auto accounts = store.list_mailbox_accounts();
  if (!accounts) return unexpected(core_error(std::move(accounts).error()));
  auto projects = store.list_focus_projects(std::nullopt);
  if (!projects) return unexpected(core_error(std::move(projects).error()));

  auto route = route_task(ai_runtime_, HarnessTaskType::ParseAssignment);
  if (!route) return unexpected(note_paused_assignment_parse(*context_, std::move(route).error()));

  auto parsed = run_parse(*context_, ai_runtime_, *route, text, *accounts, *projects);
  if (!parsed)
    return unexpected(note_paused_assignment_parse(*context_, std::move(parsed).error()));
  // These names refer into `parsed`. The draft is moved into the candidate next, but the run must
  // stay intact for the audit row at the end.
  auto& [run, draft] = *parsed;

  auto candidate = AssignmentCandidate::create(run.id, std::move(draft));
  if (!candidate) return unexpected(core_error(std::move(candidate).error()));
  if (auto stored = store.insert_assignment_candidate(*candidate); !stored) {
    return unexpected(core_error(std::move(stored).error()));
  }
  // Must follow the insert: the derivation reads the candidates from the store, and finds the new
  // one there as pending without an open ask.
  if (auto derived = ports_.derive_candidate_asks(); !derived) {
    return unexpected(std::move(derived).error());
  }
  // Written as a full audit row instead of a short note so that it can carry the run id,
  // confidence, tier and model.
  const AuditLog row =
      AuditLog::create(AuditAction::HarnessRun, AuditTargetType::AssignmentCandidate, candidate->id,
                       parse_audit_metadata(*candidate, run));
  if (auto audited = store.insert_audit_log(row); !audited) {
    return unexpected(core_error(std::move(audited).error()));
  }
  return AssignmentCandidateDto::from_record(*candidate);
}

// The path without a model: no route, no run and no paused-parse note. The three texts are checked
// before anything is stored, and the first one refused (original wording, then title, then
// instruction) is the error returned.
AppResult<AssignmentCandidateDto> AssignmentService::create_assignment_candidate(
    const UserAssignmentInputDto& input, std::string_view source_utterance) {
  auto utterance = form_rules::require_non_empty(source_utterance, "嘱托原文");
  if (!utterance) return unexpected(std::move(utterance).error());
  auto title = form_rules::require_non_empty(input.title, "嘱托标题");
  if (!title) return unexpected(std::move(title).error());
  auto instruction = form_rules::require_non_empty(input.instruction, "嘱托说明");
  if (!instruction) return unexpected(std::move(instruction).error());

  AssignmentCandidateDraft draft;
  draft.title = std::move(*title);
  draft.instruction = std::move(*instruction);
  // Copied as the form gave them; `approve_assignment_candidate` validates the stored draft again
  // before an assignment is made from it.
  draft.trigger = input.trigger;
  draft.watch_scope = input.watch_scope;
  draft.success_condition = input.success_condition;
  draft.on_unmet_actions = input.on_unmet_actions;
  draft.priority = input.priority;
  // The ids are only trimmed, not looked up here, and approval copies them unchanged onto the
  // assignment.
  draft.linked_focus_id = trimmed_id(input.linked_focus_id);
  draft.linked_mailbox_id = trimmed_id(input.linked_mailbox_id);
  draft.rationale = std::string(kManualRationale);
  draft.source_utterance = std::move(*utterance);
  // No parser estimated anything here, so the confidence is a constant.
  draft.parser_confidence = 1.0f;

  auto candidate = AssignmentCandidate::create(std::string(kManualRunId), std::move(draft));
  if (!candidate) return unexpected(core_error(std::move(candidate).error()));
  SqliteStore& store = *context_->core->store();
  if (auto stored = store.insert_assignment_candidate(*candidate); !stored) {
    return unexpected(core_error(std::move(stored).error()));
  }
  // Runs before the note, so a failed derivation leaves the candidate stored but no note of its
  // creation.
  if (auto derived = ports_.derive_candidate_asks(); !derived) {
    return unexpected(std::move(derived).error());
  }
  if (auto noted =
          record_audit_note(store, "note", "创建嘱托候选", candidate->draft.title, candidate->id);
      !noted) {
    return unexpected(std::move(noted).error());
  }
  return AssignmentCandidateDto::from_record(*candidate);
}

// Passing nullopt sets no status filter, so decided candidates are listed beside pending ones, in
// the order the store returns them.
AppResult<std::vector<AssignmentCandidateDto>> AssignmentService::list_assignment_candidates() {
  auto candidates = context_->core->store()->list_assignment_candidates(std::nullopt);
  if (!candidates) return unexpected(core_error(std::move(candidates).error()));
  std::vector<AssignmentCandidateDto> out;
  out.reserve(candidates->size());
  for (const AssignmentCandidate& c : *candidates) {
    out.push_back(AssignmentCandidateDto::from_record(c));
  }
  return out;
}

}  // namespace tandrel

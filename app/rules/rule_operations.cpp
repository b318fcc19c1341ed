/*
 * Creates, switches and reviews mail rules against the store, recording each change as it goes.
 * Single and imported rules share the path through add_rule, while an approval builds its rule
 * from a stored candidate's draft. Approval and rejection follow the same tail: change the
 * candidate, write a review row, then call the ask port so that it sees the new status. Store
 * errors pass through from_core or AppError::Core, and the first failing step decides what the
 * caller gets.
 */
#include <utility>

#include "app/audit_note.h"
#include "app/rules/rule_drafts.h"
#include "app/rules/rule_service.h"
#include "app/service_context.h"
#include "app/stored/form_rules.h"
#include "app/wire/rule_views.h"
#include "core/model/rule_parser.h"
#include "core/pipeline/core_engine.h"
#include "core/records/audit_log.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// The row is filed under the candidate's id for approvals and rejections alike, even when the
// metadata's "target" names the new rule.
AppResult<void> insert_review_row(SqliteStore& store, const RuleCandidate& candidate,
                                  JsonValue metadata) {
  return from_core(store.insert_audit_log(AuditLog::create(AuditAction::MemoryReview,
                                                           AuditTargetType::RuleCandidate,
                                                           candidate.id, std::move(metadata))));
}

}  // namespace

// The operations dereference context_ and its core without a test, and call the port directly, so
// all three must be set before the first call.
RuleService::RuleService(std::shared_ptr<ServiceContext> context, AiRuntimeView ai_runtime,
                         Ports ports)
    : context_(std::move(context)), ai_runtime_(std::move(ai_runtime)), ports_(std::move(ports)) {}

AppResult<RuleDto> RuleService::add_rule(const RuleDraftDto& draft) {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  auto result = form_rules::require_non_empty(draft.result, "规则结果");
  if (!result) return unexpected(std::move(result).error());
  auto value = form_rules::require_non_empty(draft.value, "规则内容");
  if (!value) return unexpected(std::move(value).error());
  // A kind that is blank after trimming is passed on as the name of RuleKind::Custom, so the
  // predicate step gets a non-empty word.
  std::string kind(trim_unicode_whitespace(draft.kind));
  if (kind.empty()) kind = enum_name(RuleKind::Custom);

  SqliteStore& store = *core->store();
  // One read of the accounts serves three steps: resolving a mailbox value, labelling the
  // predicate and building the returned view.
  auto accounts = from_core(store.list_mailbox_accounts());
  if (!accounts) return unexpected(std::move(accounts).error());
  auto predicate = predicate_from_rule_draft(kind, *value, *accounts);
  if (!predicate) return unexpected(std::move(predicate).error());
  // The label becomes the rule's pattern; a predicate without one falls back to the value from the
  // form.
  std::string pattern = rule_predicate_label(*predicate, *accounts).value_or(*value);
  // The result text fixes type, action and priority together: "block" gives a block rule with
  // action skip and priority 110. It is parsed after the predicate, so a bad value is reported
  // before an unknown result.
  auto defaults = parse_rule_result(*result);
  if (!defaults) return unexpected(std::move(defaults).error());

  const MailRule rule = MailRule::create(defaults->rule_type, std::move(pattern), *predicate,
                                         defaults->action, defaults->priority);
  if (auto saved = from_core(store.upsert_mail_rule(rule)); !saved) {
    return unexpected(std::move(saved).error());
  }
  if (auto noted = record_audit_note(store, "note", "新建规则", rule.pattern, rule.id); !noted) {
    return unexpected(std::move(noted).error());
  }
  RuleDto dto = RuleDto::from_record(rule, *accounts, {}, {});
  if (draft.note) {
    const std::string_view note = trim_unicode_whitespace(*draft.note);
    if (!note.empty()) dto.note = std::string(note);
  }
  return dto;
}

// Each draft is stored and noted on its own before the next is tried. With three drafts and an
// invalid second one, the first rule stays, the third is never reached and the error is returned
// instead of a count.
AppResult<uint64_t> RuleService::import_rules(const std::vector<RuleDraftDto>& drafts) {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  if (drafts.empty()) return unexpected(AppError::Validation("没有可导入的规则"));
  uint64_t added = 0;
  for (const RuleDraftDto& draft : drafts) {
    auto rule = add_rule(draft);
    if (!rule) return unexpected(std::move(rule).error());
    ++added;
  }
  // This summary note comes on top of the one add_rule writes per rule; it covers many rules, so
  // it carries a fixed target instead of a rule id.
  auto noted = record_audit_note(*core->store(), "note", "导入规则", std::to_string(added) + " 条",
                                 "rules-import");
  if (!noted) return unexpected(std::move(noted).error());
  return added;
}

AppResult<bool> RuleService::toggle_rule(const std::string& id) {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  SqliteStore& store = *core->store();
  // Flipped in one hold of the store, so a rule a cloud pull replaces meanwhile is either the one
  // flipped or replaced after, never replaced by a copy taken before.
  const UtcTime now = now_utc();
  // The result has two layers: an error when the store fails, and an empty optional when no rule
  // has this id. Both are tested before the rule is read.
  auto toggled =
      from_core(store.modify_mail_rule(id, [&](MailRule& live) -> CoreResult<ChangeAction> {
        live.enabled = !live.enabled;
        live.updated_at = now;
        return ChangeAction::Write;
      }));
  if (!toggled) return unexpected(std::move(toggled).error());
  if (!*toggled) return unexpected(AppError::NotFound("rule " + id));
  // This is the rule after the flip, so a rule that was off is noted as "启用规则" and the method
  // returns true. The reference points into toggled, which has to outlive it.
  const MailRule& rule = **toggled;
  auto noted = record_audit_note(store, "note", rule.enabled ? "启用规则" : "停用规则",
                                 rule.pattern, rule.id);
  if (!noted) return unexpected(std::move(noted).error());
  return rule.enabled;
}

AppResult<RuleDto> RuleService::approve_rule_candidate(
    const std::string& id, const std::optional<RuleCandidateDraftDto>& edited) {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  SqliteStore& store = *core->store();
  // The edited draft is read and checked before the hold; its errors count only for a pending
  // candidate, after the status check.
  std::optional<AppResult<RuleCandidateDraft>> edit;
  // edit has three states: empty when the caller sent no edit, an error when the edit is unusable,
  // or the checked draft. The error is only stored here, for the claim below to report.
  if (edited) {
    edit = [&]() -> AppResult<RuleCandidateDraft> {
      auto draft = rule_draft_from_dto(*edited);
      if (!draft) return unexpected(std::move(draft).error());
      // The conversion accepts an empty predicate, so it is refused here, ahead of the general
      // draft validation, to give its own message.
      if (draft->predicate.is_empty()) {
        return unexpected(AppError::Core(CoreError::Validation("rule predicate is required")));
      }
      if (auto valid = from_core(validate_rule_draft(*draft)); !valid) {
        return unexpected(std::move(valid).error());
      }
      return std::move(*draft);
    }();
  }
  const RuleCandidateStatus status =
      edited ? RuleCandidateStatus::Edited : RuleCandidateStatus::Approved;

  // The status is checked and set in one hold of the store, so of two approvals at once only
  // one makes a rule; the other finds the candidate reviewed.
  std::optional<AppError> refused;
  // The callback can only answer Write or Keep, so it hands its other results out through refused,
  // before and rule.
  std::optional<RuleCandidate> before;
  std::optional<MailRule> rule;
  auto claimed =
      store.modify_rule_candidate(id, [&](RuleCandidate& candidate) -> CoreResult<ChangeAction> {
        if (candidate.status != RuleCandidateStatus::Pending) {
          refused = AppError::Validation("该规则候选已经处理过");
          return ChangeAction::Keep;
        }
        if (edit && !*edit) {
          refused = edit->error();
          return ChangeAction::Keep;
        }
        // Copied ahead of the draft and status changes, so that undoing the claim restores the
        // original draft along with the pending status.
        before = candidate;
        if (edit) candidate.draft = **edit;
        set_rule_candidate_review_status(candidate, status);
        // Converting inside the hold lets a failed conversion answer Keep, instead of first
        // claiming the candidate and then having to release it.
        auto made = mail_rule_from_candidate(candidate);
        if (!made) {
          refused = std::move(made).error();
          return ChangeAction::Keep;
        }
        rule = std::move(*made);
        return ChangeAction::Write;
      });
  // The order matters: store failure, unknown id, then a refusal by the callback. Past all three
  // the callback has answered Write, so rule and before are set.
  if (!claimed) return unexpected(AppError::Core(std::move(claimed).error()));
  if (!*claimed) return unexpected(AppError::NotFound("rule candidate " + id));
  if (refused) return unexpected(std::move(*refused));
  const RuleCandidate& candidate = **claimed;
  // These links are taken from the claimed candidate, so after an edit the rule carries the edited
  // utterance.
  rule->source_candidate_id = candidate.id;
  rule->source_utterance = candidate.draft.source_utterance;

  if (auto saved = from_core(store.upsert_mail_rule(*rule)); !saved) {
    // Without its rule the approval is taken back, so the candidate can be approved again.
    (void)store.modify_rule_candidate(id, [&](RuleCandidate& live) -> CoreResult<ChangeAction> {
      // The claim is undone only while the candidate still equals the claimed copy. If it was
      // rejected in between, that later decision stands. The outcome is ignored because the caller
      // needs the save error.
      if (live != candidate) return ChangeAction::Keep;
      live = *before;
      return ChangeAction::Write;
    });
    return unexpected(std::move(saved).error());
  }
  // The row stresses the rationale and points at the new rule; candidate_id keeps the way back,
  // and status tells an edited approval from a plain one.
  JsonValue metadata = JsonValue::object();
  metadata.set("category", "allow");
  metadata.set("action", "批准规则候选");
  metadata.set("emphasis", candidate.draft.rationale);
  metadata.set("target", rule->id);
  metadata.set("candidate_id", candidate.id);
  metadata.set("status", enum_name(status));
  if (auto audited = insert_review_row(store, candidate, std::move(metadata)); !audited) {
    return unexpected(std::move(audited).error());
  }
  // Its approval ask, whichever path decided it, asks about nothing any more.
  if (auto derived = ports_.derive_candidate_asks(); !derived) {
    return unexpected(std::move(derived).error());
  }

  auto accounts = from_core(store.list_mailbox_accounts());
  if (!accounts) return unexpected(std::move(accounts).error());
  return RuleDto::from_record(*rule, *accounts, {}, {});
}

// Unlike approval, this sets the status without looking at the old one, and it does not touch a
// rule already made from the candidate.
AppResult<RuleCandidateDto> RuleService::reject_rule_candidate(const std::string& id) {
  const std::shared_ptr<CoreEngine>& core = context_->core;
  SqliteStore& store = *core->store();
  auto rejected =
      store.modify_rule_candidate(id, [](RuleCandidate& candidate) -> CoreResult<ChangeAction> {
        set_rule_candidate_review_status(candidate, RuleCandidateStatus::Rejected);
        return ChangeAction::Write;
      });
  if (!rejected) return unexpected(AppError::Core(std::move(rejected).error()));
  if (!*rejected) return unexpected(AppError::NotFound("rule candidate " + id));
  const RuleCandidate& candidate = **rejected;
  JsonValue metadata = JsonValue::object();
  metadata.set("category", "block");
  metadata.set("action", "驳回规则候选");
  metadata.set("emphasis", candidate.draft.source_utterance);
  metadata.set("target", candidate.id);
  metadata.set("status", "rejected");
  if (auto audited = insert_review_row(store, candidate, std::move(metadata)); !audited) {
    return unexpected(std::move(audited).error());
  }
  if (auto derived = ports_.derive_candidate_asks(); !derived) {
    return unexpected(std::move(derived).error());
  }
  return RuleCandidateDto::from_record(candidate);
}

}  // namespace tandrel

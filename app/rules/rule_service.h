// The rules feature's service: adding rules from the rule form or an import list, switching a
// rule on or off, parsing a sentence that describes a rule into a rule candidate, approving
// (optionally after an edit) or rejecting a proposed rule candidate, and proposing rule candidates
// for the senders the stored mail shows often. Built by the composition
// root (app/compose/app_services.h) from the shared context, the AI runtime's read face and its
// ports; the agent's ask answers and tick, the mail intake and the chat's rule proposal reach it
// through their ports, and the rule commands take it.
//
// Each operation stores its change and writes its audit rows; nothing spans one transaction, so
// what was written before a failure stays. An approval first claims the candidate (its status
// checked and set in one hold of the store, so two approvals at once make one rule), and gives the
// claim back when its rule cannot be stored.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ai/ai_runtime.h"
#include "app/error.h"

namespace tandrel {

struct RuleCandidateDraftDto;
struct RuleCandidateDto;
struct RuleDraftDto;
struct RuleDto;
struct ServiceContext;

// Takes no lock of its own but the store's and the AI runtime's; the operations its ports name take
// theirs in their order (app/settings/live_settings.h).
class RuleService {
 public:
  // What the feature needs of the others, bound by the composition root.
  struct Ports {
    // Withdraws the open approval asks of decided candidates and gives every pending memory,
    // rule and assignment candidate without an open approval ask one; the count of asks made.
    // The first store error or refused ask ends it.
    std::function<AppResult<uint64_t>()> derive_candidate_asks;
  };

  RuleService(std::shared_ptr<ServiceContext> context, AiRuntimeView ai_runtime, Ports ports);
  RuleService(const RuleService&) = delete;
  RuleService& operator=(const RuleService&) = delete;

  // --- rule suggestions (app/rules/first_scan_rules.cpp) ---

  // Proposes a pending rule candidate for each sender seen at least twice that no rule or
  // candidate names yet, by the suggestion classes of first_scan_suggestion; derives the asks
  // and notes "首扫规则建议" when any was made. Returns the count; store errors as Core (the
  // candidates stored before stay).
  AppResult<uint64_t> suggest_first_scan_rules();

  // --- rule operations (app/rules/rule_operations.cpp) ---

  // A new rule from the rule form; its view (no hits), with the form's trimmed note, when not
  // blank, as the view's note (the note is not stored). Validation "规则结果不能为空",
  // "规则内容不能为空", the predicate and result texts of predicate_from_rule_draft and
  // parse_rule_result; store errors as Core.
  AppResult<RuleDto> add_rule(const RuleDraftDto& draft);

  // add_rule for each draft in order; the number added. Validation "没有可导入的规则" for an
  // empty list; the first failure stops the import (rules added before it stay, no import note).
  AppResult<uint64_t> import_rules(const std::vector<RuleDraftDto>& drafts);

  // Flips the rule's enabled flag and returns it. NotFound "rule {id}".
  AppResult<bool> toggle_rule(const std::string& id);

  // Turns a pending candidate into an enabled rule, after replacing its draft by `edited` when
  // given, then derives the candidate asks (its approval ask withdrawn); returns the rule's view.
  // A failed derivation is returned with the rule kept. NotFound "rule candidate {id}"; Validation
  // "该规则候选已经处理过" for a reviewed candidate; the conversion texts of an edited draft, then
  // Core validation "rule predicate is required" and the draft's own validation.
  AppResult<RuleDto> approve_rule_candidate(const std::string& id,
                                            const std::optional<RuleCandidateDraftDto>& edited);

  // Marks the candidate rejected, whatever its status, derives the candidate asks (its approval
  // ask withdrawn) and returns its view. NotFound "rule candidate {id}"; a failed derivation is
  // returned with the rejection kept.
  AppResult<RuleCandidateDto> reject_rule_candidate(const std::string& id);

  // --- parsing a rule sentence (app/rules/rule_parsing.cpp) ---

  // Parses the trimmed sentence into a pending candidate, stores it with its audit row, derives
  // the candidate asks (it gets its approval ask) and returns its view; a failed derivation is
  // returned with the candidate kept. Validation "规则描述不能为空" for a blank sentence; a routing
  // refusal or a failed attempt without an allowed fallback writes the note "规则解析暂停" and
  // returns the error; a failed retry is returned without a note; store errors are AppError::Core.
  AppResult<RuleCandidateDto> parse_rule_utterance(std::string_view utterance);

 private:
  std::shared_ptr<ServiceContext> context_;
  // The read face of the AI runtime its model tasks are routed over (the AI service owns it).
  AiRuntimeView ai_runtime_;
  Ports ports_;
};

}  // namespace tandrel

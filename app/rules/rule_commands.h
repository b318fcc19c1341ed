// The rule commands: adding rules from the rule form or an import list, switching a rule on or
// off, and approving (optionally after an edit) or rejecting a proposed rule candidate. Each
// stores its change and writes its audit rows; nothing spans one transaction, so what was
// written before a failure stays.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/error.h"
#include "app/service.h"
#include "app/views/rule_views.h"

namespace tandrel {

// A new rule from the rule form; its view (no hits), with the form's trimmed note, when not
// blank, as the view's note (the note is not stored). Validation "规则结果不能为空",
// "规则内容不能为空", the predicate and result texts of predicate_from_rule_draft and
// parse_rule_result; store errors as Core.
AppResult<RuleDto> add_rule(Service& service, const RuleDraftDto& draft);

// add_rule for each draft in order; the number added. Validation "没有可导入的规则" for an
// empty list; the first failure stops the import (rules added before it stay, no import note).
AppResult<uint64_t> import_rules(Service& service, const std::vector<RuleDraftDto>& drafts);

// Flips the rule's enabled flag and returns it. NotFound "rule {id}".
AppResult<bool> toggle_rule(Service& service, const std::string& id);

// Turns a pending candidate into an enabled rule, after replacing its draft by `edited` when
// given; returns the rule's view. NotFound "rule candidate {id}"; Validation
// "该规则候选已经处理过" for a reviewed candidate; the conversion texts of an edited draft, then
// Core validation "rule predicate is required" and the draft's own validation.
AppResult<RuleDto> approve_rule_candidate(Service& service, const std::string& id,
                                          const std::optional<RuleCandidateDraftDto>& edited);

// Marks the candidate rejected, whatever its status, and returns its view. NotFound
// "rule candidate {id}".
AppResult<RuleCandidateDto> reject_rule_candidate(Service& service, const std::string& id);

}  // namespace tandrel

// The application side of rule authoring: the predicate of the rules screen's structured form,
// the defaults a rule result implies, an edited draft from the front end, and the mail rule made
// from an approved candidate.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/wire/rule_views.h"
#include "core/records/mail_rule.h"
#include "core/records/mailbox_account.h"

namespace tandrel {

// What a rule result implies for a new rule: allow -> allow, ai_judge, 100; block -> block,
// skip, 110; protect -> protect, notify_only, 90.
struct RuleResultDefaults {
  RuleResult result = RuleResult::Allow;
  RuleType rule_type = RuleType::Allow;
  RuleAction action = RuleAction::AiJudge;
  int32_t priority = 100;
  bool operator==(const RuleResultDefaults&) const = default;
};

// The defaults of a result text ("allow", "block", "protect"; trimmed, ASCII case ignored), or
// Validation "未知规则结果：{trimmed, lower-cased text}".
AppResult<RuleResultDefaults> parse_rule_result(std::string_view text);

// The normalised predicate of a structured rule: kind mailbox/邮箱 (the account named by id or
// email, else Validation "请选择有效邮箱账户"), domain/域名/sender_domain, keyword/subject/关键词/
// 项目/类别 (a list split at , ， ; ； + 、), anything else the sender. Validation
// "规则谓词不能为空" when nothing is left.
AppResult<RulePredicate> predicate_from_rule_draft(std::string_view kind, std::string_view value,
                                                   const std::vector<MailboxAccount>& accounts);

// The draft the user edited on the rules screen: the predicate normalised (it may be empty),
// result and action checked against the rule vocabulary ("未知规则结果：{}", "未知规则动作：{}"),
// rationale and source utterance required ("解析说明不能为空", "规则原文不能为空"), priority and
// confidence as given.
AppResult<RuleCandidateDraft> rule_draft_from_dto(const RuleCandidateDraftDto& dto);

// The enabled mail rule of an approved candidate, with a fresh "rule" id: rule type from the
// draft's result, the predicate's label (else the source utterance) as pattern, the draft's
// predicate and action, and the larger of the draft's and the result's priority. The caller sets
// the source utterance and candidate id.
AppResult<MailRule> mail_rule_from_candidate(const RuleCandidate& candidate);

}  // namespace tandrel

/*
 * Turns rule text from forms and candidate drafts into checked rule records. parse_rule_result is
 * the shared base: it maps a result name to its rule type, default action and default priority,
 * and both rule_draft_from_dto and mail_rule_from_candidate draw on it, each taking different
 * fields. Predicates built from form input are normalized before they are handed on. Nothing is
 * stored here; bad input comes back as an error, and the first failing check decides which.
 */
#include "app/rules/rule_drafts.h"

#include <algorithm>
#include <string>

#include "app/stored/form_rules.h"
#include "core/model/rule_parser.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// Works on decoded code points because the full-width comma, full-width semicolon and ideographic
// comma take several bytes in UTF-8. Plus is a separator too, so "C++" yields the single keyword
// "C".
bool is_list_separator(char32_t c) {
  return c == U',' || c == U'\uFF0C' || c == U';' || c == U'\uFF1B' || c == U'+' || c == U'\u3001';
}

// The trimmed, non-empty pieces of a keyword list as the user types it.
std::vector<std::string> split_list_text(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  size_t pos = 0;
  auto take = [&](size_t end) {
    const std::string_view piece = trim_unicode_whitespace(text.substr(start, end - start));
    if (!piece.empty()) pieces.emplace_back(piece);
  };
  while (pos < text.size()) {
    // Remembers where the character begins, since next_char moves pos past it. For "a，b" the
    // separator spans bytes 1 to 3: the piece ends at 1 and the next starts at 4.
    const size_t at = pos;
    if (is_list_separator(next_char(text, pos))) {
      take(at);
      start = pos;
    }
  }
  // The last piece has no separator after it. Empty text or a trailing separator adds nothing, as
  // take drops empty pieces.
  take(text.size());
  return pieces;
}

}  // namespace

// Case and surrounding whitespace don't matter: " Block " reads as block. The priorities rank
// block (110) above allow (100) above protect (90), and mail_rule_from_candidate uses them as
// minimums.
AppResult<RuleResultDefaults> parse_rule_result(std::string_view text) {
  const std::string name = ascii_lowercase(trim_unicode_whitespace(text));
  if (name == "allow") {
    return RuleResultDefaults{RuleResult::Allow, RuleType::Allow, RuleAction::AiJudge, 100};
  }
  if (name == "block") {
    return RuleResultDefaults{RuleResult::Block, RuleType::Block, RuleAction::Skip, 110};
  }
  if (name == "protect") {
    return RuleResultDefaults{RuleResult::Protect, RuleType::Protect, RuleAction::NotifyOnly, 90};
  }
  return unexpected(AppError::Validation("未知规则结果：" + name));
}

AppResult<RulePredicate> predicate_from_rule_draft(std::string_view kind, std::string_view value,
                                                   const std::vector<MailboxAccount>& accounts) {
  const std::string k = ascii_lowercase(trim_unicode_whitespace(kind));
  const std::string v(trim_unicode_whitespace(value));
  // k is already lowercased, so an enum name containing capitals would not match here.
  const auto is = [&](RuleKind kind) { return k == enum_name(kind); };
  RulePredicate predicate;
  if (is(RuleKind::Mailbox) || k == "mailbox") {
    const auto found = std::find_if(accounts.begin(), accounts.end(), [&](const auto& a) {
      // The value may be an account id, matched exactly, or its address in any ASCII case. The
      // predicate stores the id either way.
      return a.id == v || ascii_equals_ignoring_case(a.email, v);
    });
    if (found == accounts.end()) return unexpected(AppError::Validation("请选择有效邮箱账户"));
    predicate.mailbox_id = found->id;
  } else if (is(RuleKind::Domain) || k == "domain" || k == "sender_domain") {
    predicate.sender_domain = normalize_domain_text(v);
  } else if (k == "keyword" || k == "subject" || is(RuleKind::Keyword) || is(RuleKind::Project) ||
             is(RuleKind::Category)) {
    predicate.subject_contains = split_list_text(v);
  } else {
    // Any unrecognized kind ends up here and is read as a sender, so a misspelt kind gives a
    // sender rule instead of an error.
    predicate.sender = v;
  }
  predicate = predicate.normalize();
  // Checked after normalizing, so input that comes to nothing is refused: a keyword value of ","
  // splits into no pieces at all.
  if (predicate.is_empty()) return unexpected(AppError::Validation("规则谓词不能为空"));
  return predicate;
}

AppResult<RuleCandidateDraft> rule_draft_from_dto(const RuleCandidateDraftDto& dto) {
  RuleCandidateDraft draft;
  draft.predicate = dto.predicate.to_record().normalize();
  auto defaults = parse_rule_result(dto.result);
  if (!defaults) return unexpected(std::move(defaults).error());
  // Just the result is taken from the defaults; action and priority come from the form, so an edit
  // may combine them differently.
  draft.result = defaults->result;
  const std::string action_name = ascii_lowercase(trim_unicode_whitespace(dto.action));
  const std::optional<RuleAction> action = rule_action_from_text(action_name);
  if (!action) return unexpected(AppError::Validation("未知规则动作：" + action_name));
  draft.action = *action;
  auto rationale = form_rules::require_non_empty(dto.rationale, "解析说明");
  if (!rationale) return unexpected(std::move(rationale).error());
  draft.rationale = std::move(*rationale);
  auto source = form_rules::require_non_empty(dto.source_utterance, "规则原文");
  if (!source) return unexpected(std::move(source).error());
  draft.source_utterance = std::move(*source);
  draft.priority = dto.priority;
  draft.parser_confidence = dto.parser_confidence;
  return draft;
}

AppResult<MailRule> mail_rule_from_candidate(const RuleCandidate& candidate) {
  const RuleCandidateDraft& draft = candidate.draft;
  // Goes through the result's name to reach its defaults, so a new RuleResult value needs a branch
  // in parse_rule_result before its candidates can become rules.
  auto defaults = parse_rule_result(enum_name(draft.result));
  if (!defaults) return unexpected(std::move(defaults).error());
  // The label describes the predicate; when there is none, the user's original wording serves as
  // the pattern.
  std::string pattern = rule_predicate_label(draft.predicate, {}).value_or(draft.source_utterance);
  // The default priority is a floor: an allow draft at 80 becomes 100 and a block draft at 20
  // becomes 110, while a draft at 150 keeps 150. The action is the draft's own, not the default.
  return MailRule::create(defaults->rule_type, std::move(pattern), draft.predicate, draft.action,
                          std::max(draft.priority, defaults->priority));
}

}  // namespace tandrel

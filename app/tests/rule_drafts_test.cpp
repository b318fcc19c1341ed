/*
 * Checks the conversions that carry a rule from form text to a stored shape: a kind and a value
 * become a predicate, a draft DTO becomes a typed draft, and a candidate becomes a mail rule. The
 * tests call these functions directly, with no service or database behind them, and take their
 * inputs and results from tables. Failures are compared by their full text, so rewording a message
 * breaks these tests.
 */
#include "app/rules/rule_drafts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel {
namespace {

MailboxAccount account(std::string id, std::string email) {
  MailboxAccount a;
  a.id = std::move(id);
  a.email = std::move(email);
  return a;
}

// A null argument leaves its optional field unset. As whole predicates are compared, a row that
// names one field also proves that the others stayed empty.
RulePredicate pred(const char* sender, const char* domain = nullptr,
                   std::vector<std::string> keywords = {}, const char* mailbox = nullptr) {
  RulePredicate p;
  if (sender) p.sender = sender;
  if (domain) p.sender_domain = domain;
  p.subject_contains = std::move(keywords);
  if (mailbox) p.mailbox_id = mailbox;
  return p;
}

std::string error_of(const AppError& e) { return e.to_string(); }

TEST(RuleDraftForm, PredicateOfEachKind) {
  const std::vector<MailboxAccount> accounts = {account("mailbox_1", "Work@Corp.com"),
                                                account("mailbox_2", "me@home.org")};
  // Kinds match after trimming and case folding, in English or Chinese. A mailbox is found by
  // address or by id, and the predicate keeps the id. Domains lose "@", "*." and the outer dots
  // and turn lower case, so " @*.Mail.Example.COM. " gives "mail.example.com", while a sender
  // keeps its case.
  const struct {
    std::string kind;
    std::string value;
    RulePredicate expected;
  } cases[] = {
      {" Mailbox ", "work@corp.COM", pred(nullptr, nullptr, {}, "mailbox_1")},
      {"邮箱", " mailbox_2 ", pred(nullptr, nullptr, {}, "mailbox_2")},
      {"DOMAIN", " @*.Mail.Example.COM. ", pred(nullptr, "mail.example.com")},
      {"sender_domain", "x.org", pred(nullptr, "x.org")},
      {"关键词", " 发票，合同;  报价+ 、 ", pred(nullptr, nullptr, {"发票", "合同", "报价"})},
      {"Subject", "周报", pred(nullptr, nullptr, {"周报"})},
      {"联系人", " Boss@X.com ", pred("Boss@X.com")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    auto got = predicate_from_rule_draft(c.kind, c.value, accounts);
    ASSERT_TRUE(got) << error_of(got.error());
    EXPECT_EQ(*got, c.expected);
  }
  // These values hold characters but nothing usable: " @*.. " strips down to nothing, a keyword
  // list of separators has no parts, and the ideographic space U+3000 counts as blank.
  const struct {
    std::string kind;
    std::string value;
    std::string error;
  } failures[] = {
      {"mailbox", "nobody@x.com", "validation: 请选择有效邮箱账户"},
      {"domain", " @*.. ", "validation: 规则谓词不能为空"},
      {"keyword", " ，+ 、 ", "validation: 规则谓词不能为空"},
      {"联系人", "\u3000", "validation: 规则谓词不能为空"},
  };
  for (const auto& f : failures) {
    auto got = predicate_from_rule_draft(f.kind, f.value, accounts);
    ASSERT_FALSE(got) << f.kind;
    EXPECT_EQ(error_of(got.error()), f.error);
  }
}

TEST(RuleDraftForm, ResultDefaultsAndEditedDraft) {
  EXPECT_EQ(*parse_rule_result(" BLOCK "),
            (RuleResultDefaults{RuleResult::Block, RuleType::Block, RuleAction::Skip, 110}));
  EXPECT_EQ(
      *parse_rule_result("protect"),
      (RuleResultDefaults{RuleResult::Protect, RuleType::Protect, RuleAction::NotifyOnly, 90}));
  // The message quotes the input after trimming and lower-casing, not as it was typed.
  EXPECT_EQ(error_of(parse_rule_result(" Maybe ").error()), "validation: 未知规则结果：maybe");

  RuleCandidateDraftDto dto;
  dto.predicate.sender_domain = " @Corp.COM ";
  dto.result = "Protect";
  // The action is read on its own and wins over the default of the result, which for protect would
  // be NotifyOnly.
  dto.action = " TASK ";
  dto.priority = -5;
  dto.rationale = " 说明 ";
  dto.source_utterance = " 原话 ";
  dto.parser_confidence = 0.25f;
  auto got = rule_draft_from_dto(dto);
  ASSERT_TRUE(got) << error_of(got.error());
  EXPECT_EQ(got->predicate, pred(nullptr, "corp.com"));
  EXPECT_EQ(got->result, RuleResult::Protect);
  EXPECT_EQ(got->action, RuleAction::CreateTask);
  // A negative priority passes through unchanged here; it is raised later, when the candidate
  // becomes a rule.
  EXPECT_EQ(got->priority, -5);
  EXPECT_EQ(got->rationale, "说明");
  EXPECT_EQ(got->source_utterance, "原话");
  EXPECT_FLOAT_EQ(got->parser_confidence, 0.25f);

  // An empty predicate is left for the approval to refuse.
  RuleCandidateDraftDto empty = dto;
  empty.predicate = {};
  EXPECT_TRUE(rule_draft_from_dto(empty));

  struct Edit {
    void (*apply)(RuleCandidateDraftDto&);
    std::string error;
  };
  const Edit edits[] = {
      {[](RuleCandidateDraftDto& d) { d.result = "deny"; }, "validation: 未知规则结果：deny"},
      {[](RuleCandidateDraftDto& d) { d.action = " Forward "; },
       "validation: 未知规则动作：forward"},
      {[](RuleCandidateDraftDto& d) { d.action = " "; }, "validation: 未知规则动作："},
      {[](RuleCandidateDraftDto& d) { d.rationale = "\u3000"; }, "validation: 解析说明不能为空"},
      {[](RuleCandidateDraftDto& d) { d.source_utterance = ""; }, "validation: 规则原文不能为空"},
  };
  for (const auto& edit : edits) {
    // Every edit starts from a fresh copy of the accepted draft, so the one changed field is what
    // causes the refusal.
    RuleCandidateDraftDto changed = dto;
    edit.apply(changed);
    auto failed = rule_draft_from_dto(changed);
    ASSERT_FALSE(failed) << edit.error;
    EXPECT_EQ(error_of(failed.error()), edit.error);
  }
}

TEST(RuleDraftForm, MailRuleOfApprovedCandidate) {
  // A priority below the level of its result is raised: Block at 100 becomes 110 and Allow at -1
  // becomes 100, while Allow at 120 stays. For the pattern the domain wins over the sender,
  // keywords are joined with " + ", and an empty predicate falls back to the source utterance.
  const struct {
    RuleResult result;
    int32_t priority;
    RulePredicate predicate;
    RuleType type;
    int32_t expected_priority;
    std::string pattern;
  } cases[] = {
      {RuleResult::Block, 100, pred("a@b.c", "b.c"), RuleType::Block, 110, "b.c"},
      {RuleResult::Protect, 100, pred(nullptr, nullptr, {}, "mailbox_1"), RuleType::Protect, 100,
       "mailbox_1"},
      {RuleResult::Allow, 120, pred(nullptr, nullptr, {"甲", "乙"}), RuleType::Allow, 120,
       "甲 + 乙"},
      {RuleResult::Allow, -1, RulePredicate{}, RuleType::Allow, 100, "原话"},
  };
  for (const auto& c : cases) {
    RuleCandidate candidate;
    candidate.draft.result = c.result;
    // CreateTask is the default of none of the results, so finding it on the rule proves that the
    // action was copied from the draft.
    candidate.draft.action = RuleAction::CreateTask;
    candidate.draft.priority = c.priority;
    candidate.draft.predicate = c.predicate;
    candidate.draft.source_utterance = "原话";
    auto rule = mail_rule_from_candidate(candidate);
    ASSERT_TRUE(rule);
    EXPECT_TRUE(rule->id.starts_with("rule_")) << rule->id;
    EXPECT_EQ(rule->rule_type, c.type);
    EXPECT_EQ(rule->priority, c.expected_priority);
    EXPECT_EQ(rule->pattern, c.pattern);
    EXPECT_EQ(rule->predicate, c.predicate);
    EXPECT_EQ(rule->action, RuleAction::CreateTask);
    EXPECT_TRUE(rule->enabled);
    // The conversion leaves the link to the candidate unset; a rule stored through an approval
    // does carry it.
    EXPECT_EQ(rule->source_candidate_id, std::nullopt);
  }
}

}  // namespace
}  // namespace tandrel

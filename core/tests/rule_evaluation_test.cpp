// Rule evaluation: the pass order (block, then protect, then allow, priority only within a
// pass), the effective predicate of a rule and the matcher's case and domain rules.
#include "core/pipeline/rule_evaluation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tandrel {
namespace {

MailRule rule(std::string id, RuleType type, std::string pattern, RuleAction action,
              int32_t priority = 0, RulePredicate predicate = {}, bool enabled = true) {
  MailRule r;
  r.id = std::move(id);
  r.rule_type = type;
  r.pattern = std::move(pattern);
  r.action = action;
  r.priority = priority;
  r.predicate = std::move(predicate);
  r.enabled = enabled;
  return r;
}

IncomingMessage rule_evaluation_message(std::string sender, std::string subject,
                                        std::string mailbox = "mb_1") {
  IncomingMessage m;
  m.mailbox_id = std::move(mailbox);
  m.message_uid = "1";
  m.sender = std::move(sender);
  m.subject = std::move(subject);
  return m;
}

struct PassCase {
  const char* name;
  std::vector<MailRule> rules;
  RuleDisposition disposition;
  AccessLevel level;
  std::string reason;
  std::vector<std::string> ids;
};

TEST(RuleEvaluation, PassOrderTable) {
  const std::string boss = "boss@corp.example";
  const std::vector<PassCase> cases = {
      {"no rules",
       {},
       RuleDisposition::MetadataOnly,
       AccessLevel::Header,
       "no allow rule matched",
       {}},
      {"only disabled rules",
       {rule("r1", RuleType::Allow, boss, RuleAction::AiJudge, 0, {}, false)},
       RuleDisposition::MetadataOnly,
       AccessLevel::Header,
       "no allow rule matched",
       {}},
      {"low block beats high protect",
       {rule("prot", RuleType::Protect, boss, RuleAction::AiJudge, 100),
        rule("blk", RuleType::Block, boss, RuleAction::AiJudge, 0)},
       RuleDisposition::Ignored,
       AccessLevel::Header,
       "blocked by rule blk",
       {"blk"}},
      {"allow with skip is a block",
       {rule("r1", RuleType::Allow, boss, RuleAction::Skip)},
       RuleDisposition::Ignored,
       AccessLevel::Header,
       "blocked by rule r1",
       {"r1"}},
      {"allow with notify_only protects",
       {rule("r1", RuleType::Allow, boss, RuleAction::NotifyOnly)},
       RuleDisposition::Protected,
       AccessLevel::Header,
       "protected by rule r1",
       {"r1"}},
      {"protect beats a higher allow",
       {rule("allow", RuleType::Allow, boss, RuleAction::AiJudge, 50),
        rule("prot", RuleType::Protect, boss, RuleAction::AiJudge, 1)},
       RuleDisposition::Protected,
       AccessLevel::Header,
       "protected by rule prot",
       {"prot"}},
      {"keyword create_task",
       {rule("kw", RuleType::Keyword, "合同", RuleAction::CreateTask)},
       RuleDisposition::CreateTask,
       AccessLevel::Body,
       "matched rule kw",
       {"kw"}},
      {"equal priority: first given decides",
       {rule("first", RuleType::Allow, boss, RuleAction::AiJudge, 5),
        rule("second", RuleType::Allow, boss, RuleAction::CreateTask, 5)},
       RuleDisposition::AiJudge,
       AccessLevel::Body,
       "matched rule first",
       {"first"}},
      {"higher priority given second decides",
       {rule("first", RuleType::Allow, boss, RuleAction::AiJudge, 5),
        rule("second", RuleType::Allow, boss, RuleAction::CreateTask, 6)},
       RuleDisposition::CreateTask,
       AccessLevel::Body,
       "matched rule second",
       {"second"}},
      {"non-matching block is no candidate",
       {rule("blk", RuleType::Block, "other@x.example", RuleAction::Skip, 100),
        rule("allow", RuleType::Allow, boss, RuleAction::AiJudge)},
       RuleDisposition::AiJudge,
       AccessLevel::Body,
       "matched rule allow",
       {"allow"}},
  };
  const IncomingMessage m = rule_evaluation_message("Boss <Boss@Corp.Example>", "关于合同的确认");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RuleEvaluation e = evaluate_rules(c.rules, m);
    EXPECT_EQ(e.disposition, c.disposition);
    EXPECT_EQ(e.access_level, c.level);
    EXPECT_EQ(e.decision_reason, c.reason);
    EXPECT_EQ(e.matched_rule_ids, c.ids);
  }
}

struct MatchCase {
  const char* name;
  MailRule rule;
  IncomingMessage message;
  bool matches;
};

TEST(RuleEvaluation, EffectivePredicateMatching) {
  RulePredicate two_keywords;
  two_keywords.subject_contains = {"invoice", "paid"};
  RulePredicate star_domain;
  star_domain.sender_domain = "*.Example.COM";
  RulePredicate mailbox_only;
  mailbox_only.mailbox_id = "MB_Work";
  RulePredicate accented;
  accented.subject_contains = {"É"};
  const std::vector<MatchCase> cases = {
      {"blank pattern, empty predicate",
       rule("r", RuleType::Allow, " \u3000 ", RuleAction::AiJudge),
       rule_evaluation_message("a@b.example", "x"), false},
      {"@domain pattern matches in any case",
       rule("r", RuleType::SenderDomain, "@Example.COM", RuleAction::AiJudge),
       rule_evaluation_message("X <bob@EXAMPLE.com>", "x"), true},
      {"subdomain matches", rule("r", RuleType::SenderDomain, "example.com", RuleAction::AiJudge),
       rule_evaluation_message("bob@mail.example.com", "x"), true},
      {"same ending without dot does not",
       rule("r", RuleType::SenderDomain, "example.com", RuleAction::AiJudge),
       rule_evaluation_message("bob@badexample.com", "x"), false},
      {"*. domain is the bare domain",
       rule("r", RuleType::Allow, "", RuleAction::AiJudge, 0, star_domain),
       rule_evaluation_message("bob@example.com", "x"), true},
      {"sender without @ never has a domain",
       rule("r", RuleType::SenderDomain, "example.com", RuleAction::AiJudge),
       rule_evaluation_message("example.com", "x"), false},
      {"sender text without @ may match a sender condition",
       rule("r", RuleType::Allow, "Mailer", RuleAction::AiJudge),
       rule_evaluation_message("MAILER-DAEMON", "x"), true},
      {"display name spoofing a protected address",
       rule("r", RuleType::Protect, "boss@corp.com", RuleAction::AiJudge),
       rule_evaluation_message("\"boss@corp.com\" <x@evil.io>", "x"), false},
      {"display name spoofing an allowed address",
       rule("r", RuleType::Allow, "boss@corp.com", RuleAction::AiJudge),
       rule_evaluation_message("boss@corp.com <x@evil.io>", "x"), false},
      {"bare address matches a named sender in any case",
       rule("r", RuleType::Protect, "boss@corp.com", RuleAction::AiJudge),
       rule_evaluation_message("Boss <BOSS@corp.com>", "x"), true},
      {"partial text matches within the address",
       rule("r", RuleType::Allow, "corp.com", RuleAction::AiJudge),
       rule_evaluation_message("Boss <boss@corp.com>", "x"), true},
      {"a sender of only @ is no condition", rule("r", RuleType::Allow, " @ ", RuleAction::AiJudge),
       rule_evaluation_message("a@b.example", "x"), false},
      {"only one of two keywords",
       rule("r", RuleType::Allow, "", RuleAction::AiJudge, 0, two_keywords),
       rule_evaluation_message("a@b.example", "Invoice due"), false},
      {"both keywords in upper case",
       rule("r", RuleType::Allow, "", RuleAction::AiJudge, 0, two_keywords),
       rule_evaluation_message("a@b.example", "INVOICE PAID"), true},
      {"mailbox id ignores ASCII case",
       rule("r", RuleType::Allow, "", RuleAction::AiJudge, 0, mailbox_only),
       rule_evaluation_message("a@b.example", "x", "mb_work"), true},
      {"mailbox id of another mailbox",
       rule("r", RuleType::Allow, "", RuleAction::AiJudge, 0, mailbox_only),
       rule_evaluation_message("a@b.example", "x", "mb_home"), false},
      {"no case folding beyond ASCII",
       rule("r", RuleType::Allow, "", RuleAction::AiJudge, 0, accented),
       rule_evaluation_message("a@b.example", "café é"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.rule.effective_predicate().matches(c.message), c.matches);
  }
}

TEST(RuleEvaluation, SpoofedDisplayNameIsNotProtected) {
  const std::vector<MailRule> rules = {
      rule("prot", RuleType::Protect, "boss@corp.com", RuleAction::AiJudge)};
  const RuleEvaluation spoofed =
      evaluate_rules(rules, rule_evaluation_message("\"boss@corp.com\" <x@evil.io>", "x"));
  EXPECT_EQ(spoofed.disposition, RuleDisposition::MetadataOnly);
  EXPECT_TRUE(spoofed.matched_rule_ids.empty());
  const RuleEvaluation real =
      evaluate_rules(rules, rule_evaluation_message("Boss <boss@corp.com>", "x"));
  EXPECT_EQ(real.disposition, RuleDisposition::Protected);
  EXPECT_EQ(real.matched_rule_ids, std::vector<std::string>{"prot"});
}

}  // namespace
}  // namespace tandrel

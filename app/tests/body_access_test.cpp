// Body access of the chat: grant keys, grants bound to one session and one scope, the standing
// allow rules that open a sender's mail, and the protect and block rules and decisions that win
// over them, so that only the user's grant opens such a body.
#include "app/chat/body_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chat/chat_service.h"
#include "app/tests/service_test_support.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;
using testing_support::Note;

// A key is session, scope and target joined by colons, with the target trimmed and in lower case.
// For a sender, the address in the last pair of angle brackets is taken; if there is none, or it
// is blank, the whole trimmed text stands. Grant and lookup meet only if both sides go through
// this normalisation.
TEST(BodyAccessGrantKey, TargetsAreNormalised) {
  const struct {
    const char* scope;
    const char* target;
    const char* key;
  } cases[] = {
      {"sender", " Li Wang <LI@Corp.COM> ", "s1:sender:li@corp.com"},
      {"sender", "li@corp.com", "s1:sender:li@corp.com"},
      {"sender", "A <a@x.io> B <b@Y.io>", "s1:sender:b@y.io"},
      {"sender", "  Name <  >  ", "s1:sender:name <  >"},
      {"sender", "No Address", "s1:sender:no address"},
      {"event", " event_ABC ", "s1:event:event_abc"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body_access_grant_key("s1", c.scope, c.target), c.key) << c.target;
  }
}

// Makes a rule whose pattern is the sender and whose predicate is empty. The enabled flag is set
// afterwards, so a test can have a rule that is stored but switched off.
MailRule rule(RuleType type, RuleAction action, const std::string& sender, bool enabled = true) {
  MailRule r = MailRule::create(type, sender, RulePredicate{}, action, 90);
  r.enabled = enabled;
  return r;
}

// Three things must hold together: the type is Allow, the action is AiJudge, and the pattern names
// the sender's exact address once both are normalised. Any other action of an Allow rule handles
// the mail without opening its body.
TEST(BodyAccessRule, OnlyAllowRulesThatHandTheMailToTheAi) {
  const struct {
    MailRule rule;
    bool opens;
  } cases[] = {
      {rule(RuleType::Allow, RuleAction::AiJudge, "li@corp.com"), true},
      {rule(RuleType::Allow, RuleAction::AiJudge, " Li <LI@Corp.com> "), true},
      {rule(RuleType::Allow, RuleAction::Skip, "li@corp.com"), false},
      {rule(RuleType::Allow, RuleAction::NotifyOnly, "li@corp.com"), false},
      {rule(RuleType::Allow, RuleAction::CreateTask, "li@corp.com"), false},
      {rule(RuleType::Protect, RuleAction::AiJudge, "li@corp.com"), false},
      {rule(RuleType::Block, RuleAction::AiJudge, "li@corp.com"), false},
      {rule(RuleType::Allow, RuleAction::AiJudge, "corp.com"), false},  // exact address only
      {rule(RuleType::Allow, RuleAction::AiJudge, "@"), false},         // names nobody
  };
  for (const auto& c : cases) {
    // Each rule stands alone in its list, so the answer cannot come from another case's rule.
    EXPECT_EQ(sender_has_body_access_rule({c.rule}, "li@corp.com"), c.opens) << c.rule.pattern;
  }
  EXPECT_FALSE(sender_has_body_access_rule({}, "li@corp.com"));
  // Equal text is not enough: a pattern without a real address must not match even a sender that
  // is spelled the same.
  EXPECT_FALSE(sender_has_body_access_rule({rule(RuleType::Allow, RuleAction::AiJudge, "@")}, "@"));
}

// Asks the opposite question to the test above: does something forbid the allow rules to open this
// mail? Both the rules in force now and the decision stored at sync can close it, and either is
// enough.
TEST(BodyAccessRule, ProtectAndBlockWinOverAllowAsAtSync) {
  MailEvent e;
  e.id = "event_1";
  e.mailbox_id = "mb_work";
  e.sender = "Li <li@corp.com>";
  e.subject = "Salary review";
  e.decision = MailDecision::Normal;
  const MailRule allow = rule(RuleType::Allow, RuleAction::AiJudge, "li@corp.com");
  // The word is in lower case while the subject begins with a capital, so the match must ignore
  // case.
  RulePredicate word;
  word.subject_contains = {"salary"};
  RulePredicate box;
  box.mailbox_id = "mb_work";
  // False means only that nothing forbids the body, not that it is open: the case without rules is
  // not closed, yet nothing there allows it either. In the mixed cases the allow rule comes first,
  // so the closing rule has to win by its meaning and not by its place in the list.
  const struct {
    const char* name;
    std::vector<MailRule> rules;
    MailDecision decision;
    bool closed;
  } cases[] = {
      {"allow only", {allow}, MailDecision::Normal, false},
      {"no rules", {}, MailDecision::Important, false},
      {"protect sender",
       {allow, rule(RuleType::Protect, RuleAction::AiJudge, "li@corp.com")},
       MailDecision::Normal,
       true},
      {"protect subject word",
       {allow, MailRule::create(RuleType::Protect, "salary", word, RuleAction::AiJudge, 1)},
       MailDecision::Normal,
       true},
      {"protect mailbox",
       {allow, MailRule::create(RuleType::Protect, "mb_work", box, RuleAction::AiJudge, 1)},
       MailDecision::Normal,
       true},
      {"notify only",
       {allow, rule(RuleType::Allow, RuleAction::NotifyOnly, "li@corp.com")},
       MailDecision::Normal,
       true},
      {"block sender",
       {allow, rule(RuleType::Block, RuleAction::Skip, "li@corp.com")},
       MailDecision::Normal,
       true},
      {"disabled protect",
       {allow, rule(RuleType::Protect, RuleAction::AiJudge, "li@corp.com", false)},
       MailDecision::Normal,
       false},
      {"protected at sync", {allow}, MailDecision::Protected, true},
      {"ignored at sync", {allow}, MailDecision::Ignored, true},
  };
  for (const auto& c : cases) {
    // The decision is the one part of the mail that differs between cases; sender, subject and
    // mailbox are shared.
    e.decision = c.decision;
    EXPECT_EQ(body_closed_to_rules(c.rules, e), c.closed) << c.name;
  }
}

class BodyAccess : public testing_support::ServiceTest {
 protected:
  // Subject, mailbox and decision keep their defaults, so with these events only the id and the
  // sender can decide, unless a test sets more.
  static MailEvent event(const std::string& id, const std::string& sender) {
    MailEvent e;
    e.id = id;
    e.sender = sender;
    return e;
  }

  // Goes through the service, so stored rules and the session's grants both count. An error fails
  // the test and reads as not granted.
  bool granted(const std::string& session, const MailEvent& e) {
    auto r = service->chat().body_access_granted(session, e);
    EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
    return r && *r;
  }
};

// The grant is given with a display name and mixed case and still covers other spellings of the
// address. It does not reach another session or another sender of the same domain.
TEST_F(BodyAccess, SenderGrantCoversTheSendersMailInItsSessionOnly) {
  ASSERT_TRUE(service->chat().grant_body_access_once("chat_s", "sender", "Li Wang <LI@Corp.com>"));
  // The note keeps the target as the user's side gave it; the normalised form is used for the key
  // only.
  EXPECT_EQ(audit_notes(*service).back(),
            (Note{"已允许本轮正文访问", "sender:Li Wang <LI@Corp.com>", "Li Wang <LI@Corp.com>"}));
  EXPECT_TRUE(granted("chat_s", event("event_1", "li@corp.com")));
  EXPECT_TRUE(granted("chat_s", event("event_2", "李 <Li@CORP.com>")));
  EXPECT_FALSE(granted("chat_t", event("event_1", "li@corp.com")));
  EXPECT_FALSE(granted("chat_s", event("event_3", "wang@corp.com")));
  // A display name that spells the address is not the address.
  EXPECT_FALSE(granted("chat_s", event("event_4", "\"li@corp.com\" <x@evil.io>")));
}

// The second mail has the same sender, which must not help: an event grant is tied to the id, and
// to its session like a sender grant.
TEST_F(BodyAccess, EventGrantCoversThatEventOnly) {
  ASSERT_TRUE(service->chat().grant_body_access_once("chat_s", "event", "event_1"));
  EXPECT_TRUE(granted("chat_s", event("event_1", "li@corp.com")));
  EXPECT_FALSE(granted("chat_s", event("event_2", "li@corp.com")));
  EXPECT_FALSE(granted("chat_t", event("event_1", "li@corp.com")));
}

// No grant is given in this test, so what opens comes from the stored rules alone. A disabled
// rule, or an Allow rule with another action, opens nothing.
TEST_F(BodyAccess, EnabledAllowRulesOpenEverySession) {
  auto& store = *service->core->store();
  ASSERT_TRUE(store.upsert_mail_rule(rule(RuleType::Allow, RuleAction::AiJudge, "li@corp.com")));
  ASSERT_TRUE(
      store.upsert_mail_rule(rule(RuleType::Allow, RuleAction::AiJudge, "wang@corp.com", false)));
  ASSERT_TRUE(store.upsert_mail_rule(rule(RuleType::Allow, RuleAction::CreateTask, "zhao@x.io")));
  EXPECT_TRUE(granted("chat_any", event("event_1", "Li <li@corp.com>")));
  EXPECT_FALSE(granted("chat_any", event("event_2", "wang@corp.com")));
  EXPECT_FALSE(granted("chat_any", event("event_3", "zhao@x.io")));
}

// Uses two mails closed in different ways: one by a protect rule that matches its subject now, the
// other by the decision stored with it at sync, which no current rule explains.
TEST_F(BodyAccess, ProtectedMailOfAnAllowedSenderOpensOnlyByTheUsersGrant) {
  auto& store = *service->core->store();
  ASSERT_TRUE(store.upsert_mail_rule(rule(RuleType::Allow, RuleAction::AiJudge, "li@corp.com")));
  RulePredicate word;
  word.subject_contains = {"salary"};
  ASSERT_TRUE(store.upsert_mail_rule(
      MailRule::create(RuleType::Protect, "salary", word, RuleAction::AiJudge, 1)));
  MailEvent salary = event("event_1", "li@corp.com");
  salary.subject = "Salary review";
  MailEvent kept = event("event_2", "li@corp.com");
  kept.subject = "Lunch";
  kept.decision = MailDecision::Protected;
  const MailEvent open = event("event_3", "li@corp.com");

  // Checked first to show that the allow rule does work for this sender, so the two refusals below
  // must come from the protection.
  EXPECT_TRUE(granted("chat_s", open));
  EXPECT_FALSE(granted("chat_s", salary));
  EXPECT_FALSE(granted("chat_s", kept));
  ASSERT_TRUE(service->chat().grant_body_access_once("chat_s", "event", "event_1"));
  // The event grant names the salary mail alone; the other closed mail opens through this sender
  // grant, which shows that both scopes win over protection.
  ASSERT_TRUE(service->chat().grant_body_access_once("chat_s", "sender", "li@corp.com"));
  EXPECT_TRUE(granted("chat_s", salary));
  EXPECT_TRUE(granted("chat_s", kept));
  // Another session has the same rules but no grant, so both mails stay closed there.
  EXPECT_FALSE(granted("chat_t", salary));
  EXPECT_FALSE(granted("chat_t", kept));
}

}  // namespace
}  // namespace tandrel

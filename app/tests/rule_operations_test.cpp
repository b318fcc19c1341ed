/*
 * Runs the rule service against its SQLite store and checks three traces of an operation: the
 * returned view, the stored row and the audit rows. Rules arrive by form, by import or by
 * approving a candidate that the fixture inserts itself, so no model is asked. Refused operations
 * are followed by a look at the store, to show that nothing changed. Audit rows are compared by
 * position, so the order of the calls within a test matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/rules/rule_service.h"
#include "app/tests/service_test_support.h"
#include "app/wire/rule_views.h"
#include "core/pipeline/core_engine.h"

namespace tandrel {
namespace {

using testing_support::audit_notes;
using testing_support::member;
using testing_support::Note;

RuleDraftDto rule_operations_form(std::string kind, std::string value, std::string result,
                                  std::optional<std::string> note = std::nullopt) {
  return RuleDraftDto{std::move(kind), std::move(value), std::move(result), std::move(note)};
}

class RuleOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::clear_ai_env();
    service_ = testing_support::open_with(std::make_shared<MemoryCredentialStore>());
    // A fatal failure in SetUp keeps the test body from running, so the helpers below may use
    // service_ without checking it.
    ASSERT_TRUE(service_);
    MailboxAccount work;
    work.id = "mailbox_work";
    work.email = "me@work.com";
    ASSERT_TRUE(store().upsert_mailbox_account(work));
  }

  SqliteStore& store() { return *service_->core->store(); }
  std::vector<MailRule> rules() { return *store().list_mail_rules(); }

  // Stores a candidate that waits for review, without a parser run behind it. The check is an
  // EXPECT because the ASSERT macros can't be used in a function that returns a value.
  RuleCandidate pending(RuleResult result, int32_t priority) {
    RuleCandidateDraft draft;
    draft.predicate.sender_domain = "spam.com";
    draft.result = result;
    draft.action = RuleAction::Skip;
    draft.priority = priority;
    draft.rationale = "拦截垃圾";
    draft.source_utterance = "拦截 spam.com";
    draft.parser_confidence = 0.86f;
    RuleCandidate c = RuleCandidate::create(draft, "run_1");
    EXPECT_TRUE(store().insert_rule_candidate(c));
    return c;
  }
  // The review rows of the candidates, oldest first.
  std::vector<JsonValue> review_rows() {
    std::vector<JsonValue> out;
    auto rows = store().list_audit_logs(1000);
    // The store lists the newest row first, so walking backwards makes rows[0] the earliest
    // review.
    for (auto it = rows->rbegin(); it != rows->rend(); ++it) {
      if (it->action == AuditAction::MemoryReview) out.push_back(it->metadata);
    }
    return out;
  }

  std::shared_ptr<TestApp> service_;
};

TEST_F(RuleOperationsTest, AddRuleFromTheForm) {
  struct Case {
    RuleDraftDto draft;
    RuleType type;
    RuleAction action;
    int32_t priority;
    std::string pattern;
  };
  const Case cases[] = {
      {rule_operations_form("联系人", " boss@corp.com ", " Protect "), RuleType::Protect,
       RuleAction::NotifyOnly, 90, "boss@corp.com"},
      {rule_operations_form("邮箱", "ME@work.com", "block"), RuleType::Block, RuleAction::Skip, 110,
       "me@work.com"},
      {rule_operations_form("", "newsletter", "allow"), RuleType::Allow, RuleAction::AiJudge, 100,
       "newsletter"},
  };
  std::string last_id;
  for (const auto& c : cases) {
    auto dto = service_->rules().add_rule(c.draft);
    ASSERT_TRUE(dto) << dto.error().to_string();
    // There are two layers to unwrap: the outer one says whether the query worked, the inner one
    // whether a row with this id exists.
    auto stored = *store().get_mail_rule(dto->id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rule_type, c.type);
    EXPECT_EQ(stored->action, c.action);
    EXPECT_EQ(stored->priority, c.priority);
    EXPECT_EQ(stored->pattern, c.pattern);
    EXPECT_TRUE(stored->enabled);
    last_id = dto->id;
  }
  // The empty kind is the custom kind: the value is the sender.
  EXPECT_EQ((*store().get_mail_rule(last_id))->predicate.sender, "newsletter");
  EXPECT_EQ(rules().size(), 3u);
  EXPECT_EQ(audit_notes(*service_).back(), (Note{"新建规则", "newsletter", last_id}));

  // The note is trimmed and shown in the view that add_rule returns, but a view rebuilt from the
  // stored row does not have it.
  auto noted =
      service_->rules().add_rule(rule_operations_form("域名", "x.org", "allow", "  周会  "));
  ASSERT_TRUE(noted);
  EXPECT_EQ(noted->note, "周会");
  auto again = RuleDto::from_record(**store().get_mail_rule(noted->id), {}, {}, {});
  EXPECT_NE(again.note, "周会");

  // A blank value and a value that reduces to nothing are refused at different steps. U+3000 fails
  // as missing content, while "@." counts as content and fails once the domain is stripped and the
  // predicate turns out empty.
  const std::pair<RuleDraftDto, std::string> failures[] = {
      {rule_operations_form("域名", "x.org", " "), "validation: 规则结果不能为空"},
      {rule_operations_form("域名", "\u3000", "allow"), "validation: 规则内容不能为空"},
      {rule_operations_form("邮箱", "nobody@x.com", "allow"), "validation: 请选择有效邮箱账户"},
      {rule_operations_form("域名", "@.", "allow"), "validation: 规则谓词不能为空"},
      {rule_operations_form("域名", "x.org", "Maybe"), "validation: 未知规则结果：maybe"},
  };
  for (const auto& [draft, expected] : failures) {
    auto got = service_->rules().add_rule(draft);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), expected);
  }
  // Three rules from the table and the one with a note; the five refusals added none.
  EXPECT_EQ(rules().size(), 4u);
}

TEST_F(RuleOperationsTest, ImportStopsAtTheFirstFailure) {
  EXPECT_EQ(service_->rules().import_rules({}).error().to_string(), "validation: 没有可导入的规则");
  // An import is not one transaction. The drafts are taken in order, so a.com is stored and stays,
  // b.com fails on its result, and c.com is not reached.
  auto failed = service_->rules().import_rules({rule_operations_form("域名", "a.com", "block"),
                                                rule_operations_form("域名", "b.com", "maybe"),
                                                rule_operations_form("域名", "c.com", "block")});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "validation: 未知规则结果：maybe");
  ASSERT_EQ(rules().size(), 1u);
  EXPECT_EQ(rules()[0].pattern, "a.com");

  auto added = service_->rules().import_rules({rule_operations_form("域名", "d.com", "block"),
                                               rule_operations_form("关键词", "周报", "allow")});
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 2u);
  const auto notes = audit_notes(*service_);
  // Four notes are one for each stored rule, a.com, d.com and 周报, plus the summary of the import
  // that succeeded. The import that failed leaves no summary.
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes.back(), (Note{"导入规则", "2 条", "rules-import"}));
}

TEST_F(RuleOperationsTest, ToggleFlipsAndNotes) {
  auto dto = service_->rules().add_rule(rule_operations_form("域名", "a.com", "block"));
  ASSERT_TRUE(dto);
  // The returned value is the new state, so a fresh, enabled rule gives false first and true on
  // the second call.
  EXPECT_EQ(service_->rules().toggle_rule(dto->id), false);
  EXPECT_EQ(service_->rules().toggle_rule(dto->id), true);
  EXPECT_TRUE((*store().get_mail_rule(dto->id))->enabled);
  const auto notes = audit_notes(*service_);
  // The notes are oldest first: the second to last belongs to the first toggle and the last to the
  // second.
  EXPECT_EQ(notes[notes.size() - 2], (Note{"停用规则", "a.com", dto->id}));
  EXPECT_EQ(notes.back(), (Note{"启用规则", "a.com", dto->id}));
  EXPECT_EQ(service_->rules().toggle_rule("rule_none").error().to_string(),
            "not found: rule rule_none");
}

TEST_F(RuleOperationsTest, ApproveOnceThenRejectKeepsTheRule) {
  // Priority 50 lies below the 110 of a block rule, so the approval has to raise it.
  const RuleCandidate c = pending(RuleResult::Block, 50);
  auto rule = service_->rules().approve_rule_candidate(c.id, std::nullopt);
  ASSERT_TRUE(rule) << rule.error().to_string();
  const MailRule stored = **store().get_mail_rule(rule->id);
  EXPECT_EQ(stored.priority, 110);
  EXPECT_EQ(stored.rule_type, RuleType::Block);
  EXPECT_EQ(stored.pattern, "spam.com");
  EXPECT_EQ(stored.source_candidate_id, c.id);
  EXPECT_EQ(stored.source_utterance, "拦截 spam.com");
  const RuleCandidate approved = **store().get_rule_candidate(c.id);
  EXPECT_EQ(approved.status, RuleCandidateStatus::Approved);
  EXPECT_TRUE(approved.reviewed_at);

  // A candidate can be approved once. The refusal leaves no review row, which is why two rows are
  // expected below and not three.
  EXPECT_EQ(service_->rules().approve_rule_candidate(c.id, std::nullopt).error().to_string(),
            "validation: 该规则候选已经处理过");
  // Rejecting is still accepted after an approval. It changes the status of the candidate but does
  // not remove the rule made from it.
  auto rejected = service_->rules().reject_rule_candidate(c.id);
  ASSERT_TRUE(rejected);
  // The extra parentheses keep the comma between the template arguments from splitting the macro's
  // arguments.
  EXPECT_EQ((EnumCodec<RuleCandidateStatus, RuleCandidateStatusViewNames>::name(rejected->status)),
            "Rejected");
  EXPECT_TRUE(*store().get_mail_rule(rule->id));

  const auto rows = review_rows();
  ASSERT_EQ(rows.size(), 2u);
  // The two rows differ in what they point at. An approval targets the new rule, names the
  // candidate separately and stresses the rationale; a rejection targets the candidate and
  // stresses the utterance. The category follows the decision, so approving a block rule is logged
  // as "allow".
  EXPECT_EQ(rows[0].dump(), R"({"action":"批准规则候选","candidate_id":")" + c.id +
                                R"(","category":"allow","emphasis":"拦截垃圾","status":"approved",)"
                                R"("target":")" +
                                rule->id + R"("})");
  EXPECT_EQ(rows[1].dump(),
            R"({"action":"驳回规则候选","category":"block","emphasis":"拦截 spam.com",)"
            R"("status":"rejected","target":")" +
                c.id + R"("})");

  EXPECT_EQ(service_->rules()
                .approve_rule_candidate("rule_candidate_x", std::nullopt)
                .error()
                .to_string(),
            "not found: rule candidate rule_candidate_x");
  EXPECT_EQ(service_->rules().reject_rule_candidate("rule_candidate_x").error().to_string(),
            "not found: rule candidate rule_candidate_x");
}

TEST_F(RuleOperationsTest, ApproveWithAnEditedDraft) {
  const RuleCandidate c = pending(RuleResult::Block, 50);
  RuleCandidateDraftDto edited = RuleCandidateDraftDto::from_record(c.draft);

  struct Refusal {
    void (*apply)(RuleCandidateDraftDto&);
    std::string error;
  };
  // The refusals come from two layers. An unknown action fails while the DTO is converted; an
  // empty predicate and a confidence above 1 pass that step and are refused by the core, hence the
  // "core:" prefix.
  const Refusal refusals[] = {
      {[](RuleCandidateDraftDto& d) { d.predicate = {}; },
       "core: validation error: rule predicate is required"},
      {[](RuleCandidateDraftDto& d) { d.parser_confidence = 1.5f; },
       "core: validation error: rule parser confidence must be 0..1"},
      {[](RuleCandidateDraftDto& d) { d.action = "forward"; }, "validation: 未知规则动作：forward"},
  };
  for (const auto& r : refusals) {
    RuleCandidateDraftDto changed = edited;
    r.apply(changed);
    auto got = service_->rules().approve_rule_candidate(c.id, changed);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().to_string(), r.error);
    // A refused approval leaves the candidate pending, so the same id can be approved further
    // down.
    EXPECT_EQ((*store().get_rule_candidate(c.id))->status, RuleCandidateStatus::Pending);
  }
  EXPECT_TRUE(rules().empty());

  // A priority of 200 is above the 110 of a block rule and is kept. With the domain cleared, the
  // mailbox is the one condition left, and the pattern has to come from it.
  edited.priority = 200;
  edited.predicate.sender_domain.reset();
  edited.predicate.mailbox_id = "mailbox_work";
  auto rule = service_->rules().approve_rule_candidate(c.id, edited);
  ASSERT_TRUE(rule) << rule.error().to_string();
  const MailRule stored = **store().get_mail_rule(rule->id);
  EXPECT_EQ(stored.priority, 200);
  // The stored pattern keeps the mailbox id; the view shows the account's address.
  EXPECT_EQ(stored.pattern, "mailbox_work");
  EXPECT_EQ(rule->value, "me@work.com");
  const RuleCandidate done = **store().get_rule_candidate(c.id);
  // Passing a draft marks the candidate Edited instead of Approved, and the edited draft replaces
  // the one it was created with.
  EXPECT_EQ(done.status, RuleCandidateStatus::Edited);
  EXPECT_EQ(done.draft.predicate.mailbox_id, "mailbox_work");
  EXPECT_EQ(member(review_rows().back(), "status"), "edited");
}

}  // namespace
}  // namespace tandrel

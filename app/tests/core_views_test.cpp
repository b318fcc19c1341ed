// The camelCase views of core records: their fixed key order, value forms (null for missing
// events and non-finite confidences, history length instead of history), the thread-line view
// that leaves absent late values out, the rules screen's row, the lenient parsers of form texts
// and the mailbox form defaults.
#include "app/wire/core_views.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/mail/mail_dtos.h"
#include "app/mail/sync_dtos.h"
#include "app/settings/settings_dto.h"
#include "app/tests/json_keys_test_support.h"
#include "app/wire/rule_views.h"

namespace tandrel {
namespace {

// The second field holds nanoseconds: zero prints no fraction, while 500000000 prints as ".500".
// The two constants together cover both forms of time text, so changing either one breaks the
// literal strings below.
constexpr UtcTime kCoreViewsT0{1700000000, 0};  // 2023-11-14T22:13:20Z
constexpr UtcTime kT1{1700000060, 500000000};   // 2023-11-14T22:14:20.500Z

// Turns a view into its JSON text. A failed conversion is recorded as a non-fatal failure with its
// error text, and the empty string returned instead makes the caller's comparison fail too,
// without reading a value that is not there.
template <class T>
std::string text_of(const T& view) {
  auto text = view.to_json();
  EXPECT_TRUE(text) << text.error().to_string();
  return text ? *text : std::string();
}

// The predicate's sender and mailbox id, the status and the review time stay at their defaults,
// which is where the nulls and "Pending" in the golden text come from. Each call builds a fresh
// record, so a test may change its copy and still call again for the untouched draft.
RuleCandidate sample_rule_candidate() {
  RuleCandidate c;
  c.id = "rule_candidate_1";
  c.draft.predicate.sender_domain = "example.com";
  c.draft.predicate.subject_contains = {"发票"};
  c.draft.result = RuleResult::Block;
  c.draft.action = RuleAction::NotifyOnly;
  c.draft.priority = -5;
  c.draft.rationale = "bills";
  c.draft.source_utterance = "发票只通知我";
  // 0.5 is exact in binary, so the float prints as 0.5 with no trailing rounding digits. A value
  // such as 0.1f could make the golden text depend on how floats are widened.
  c.draft.parser_confidence = 0.5f;
  c.created_by_run_id = "run_1";
  c.created_at = kCoreViewsT0;
  return c;
}

TEST(CoreViews, RuleCandidateGoldenText) {
  RuleCandidate c = sample_rule_candidate();
  EXPECT_EQ(text_of(RuleCandidateDto::from_record(c)),
            R"({"id":"rule_candidate_1","draft":{"predicate":{"sender":null,)"
            R"("senderDomain":"example.com","subjectContains":["发票"],"mailboxId":null},)"
            R"("result":"block","action":"notify_only","priority":-5,"rationale":"bills",)"
            R"("sourceUtterance":"发票只通知我","parserConfidence":0.5},"status":"Pending",)"
            R"("createdByRunId":"run_1","createdAt":"2023-11-14T22:13:20Z","reviewedAt":null})");

  c.status = RuleCandidateStatus::Rejected;
  c.reviewed_at = kT1;
  const std::string text = text_of(RuleCandidateDto::from_record(c));
  EXPECT_NE(text.find(R"("status":"Rejected")"), std::string::npos);
  EXPECT_NE(text.find(R"("reviewedAt":"2023-11-14T22:14:20.500Z")"), std::string::npos);

  // The edit form sends the same text back.
  auto back = RuleCandidateDraftDto::from_json(
      text_of(RuleCandidateDraftDto::from_record(sample_rule_candidate().draft)));
  // A fatal check is needed here because the next lines dereference the parsed draft.
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, RuleCandidateDraftDto::from_record(sample_rule_candidate().draft));
  // Beyond the equality of the two views, this proves that the predicate survives the full trip
  // from record to view to text and back to a record.
  EXPECT_EQ(back->predicate.to_record(), sample_rule_candidate().draft.predicate);
}

// JSON has no spelling for NaN or infinity, so a confidence that is not finite has to become null
// for the text to stay valid. One draft takes NaN and the other infinity, and both output paths
// are checked: the text writer and the JSON value tree.
TEST(CoreViews, NonFiniteConfidencesAreWrittenAsNull) {
  RuleCandidateDraft rule;
  rule.parser_confidence = std::numeric_limits<float>::quiet_NaN();
  AssignmentCandidateDraft assignment;
  assignment.parser_confidence = std::numeric_limits<float>::infinity();

  const auto rule_view = RuleCandidateDraftDto::from_record(rule);
  const auto assignment_view = AssignmentCandidateDraftDto::from_record(assignment);
  EXPECT_NE(text_of(rule_view).find(R"("parserConfidence":null)"), std::string::npos);
  EXPECT_NE(text_of(assignment_view).find(R"("parserConfidence":null)"), std::string::npos);
  // The key must still be present and hold null. Leaving it out would be a different shape for the
  // reader of the view.
  EXPECT_TRUE(rule_view.to_json_value().as_object()->at("parserConfidence").is_null());
  EXPECT_TRUE(assignment_view.to_json_value().as_object()->at("parserConfidence").is_null());
}

TEST(CoreViews, DecisionItemWithAndWithoutItsMailEvent) {
  DecisionItem item;
  item.id = "decision_1";
  item.event_id = "event_1";
  item.ask_text = "批准预算？";
  item.deadline = kT1;
  item.deadline_source = DeadlineSource::MailText;
  item.urgency = DecisionUrgency::Urgent;
  item.evidence_excerpt = "请今天回复";
  item.focus_hits = {FocusHit{"focus_1", FocusPriority::Top, HitKind::AiSemantic, std::nullopt}};
  item.source_run_id = "run_2";
  item.created_at = kCoreViewsT0;

  // The event supplies the last three keys of the view. Its mailbox_id is what appears under
  // "mailboxEmail", since from_record receives no account from which an address could be looked
  // up.
  MailEvent event;
  event.id = "event_1";
  event.mailbox_id = "mailbox_a";
  event.subject = "预算";
  event.sender = "boss@example.com";

  // The shared part ends with the comma after createdAt, so the two expectations below differ only
  // in subject, from and mailboxEmail.
  const std::string head =
      R"({"id":"decision_1","eventId":"event_1","askText":"批准预算？",)"
      R"("deadline":"2023-11-14T22:14:20.500Z","deadlineSource":"mail_text","urgency":"urgent",)"
      R"("evidenceExcerpt":"请今天回复","focusHits":[{"focusId":"focus_1","priority":"top",)"
      R"("hitKind":"ai_semantic","matchedTerm":null}],"sourceRunId":"run_2","status":"pending",)"
      R"("resolvedAt":null,"createdAt":"2023-11-14T22:13:20Z",)";
  EXPECT_EQ(text_of(DecisionItemDto::from_record(item, &event)),
            head + R"("subject":"预算","from":"boss@example.com","mailboxEmail":"mailbox_a"})");
  // A null event pointer is valid input: the three event keys stay in place with null values, and
  // the rest of the view is unchanged.
  EXPECT_EQ(text_of(DecisionItemDto::from_record(item, nullptr)),
            head + R"("subject":null,"from":null,"mailboxEmail":null})");

  // The deadline itself stays set, so this shows that the source becomes null on its own and does
  // not depend on a missing deadline.
  item.deadline_source.reset();
  EXPECT_NE(text_of(DecisionItemDto::from_record(item, nullptr)).find(R"("deadlineSource":null)"),
            std::string::npos);
}

TEST(CoreViews, KeyOrderOfEachView) {
  // The answer here and the cost estimate on the session are filled on purpose. Neither has a key
  // in the expected lists below, so a view that began to expose them would fail.
  AgentAsk ask;
  ask.answered_with = AskAnswer{};
  ChatSession session;
  session.total_cost_estimate = HarnessRunCost{};
  UserAssignment assignment;
  assignment.history.resize(3);
  // The five counts differ from one another, so two swapped fields would show up in the exact text
  // compared at the end of this test.
  ThreadRefreshSummaryDto summary{1, 2, 3, 4, 5, std::string("boom")};

  struct Case {
    std::string name;
    std::string text;
    std::vector<std::string> keys;
  };
  // Mostly default records are enough, because these views write a key even when its value is
  // absent. The key lists are ordered, so adding, removing or moving a field in a view means
  // changing its list here.
  const std::vector<Case> cases = {
      {"FocusHitDto",
       text_of(FocusHitDto::from_record(FocusHit{})),
       {"focusId", "priority", "hitKind", "matchedTerm"}},
      {"AgentAskDto",
       text_of(AgentAskDto::from_record(ask)),
       {"id", "kind", "urgency", "question", "contextRefs", "options", "origin", "channelPlan",
        "status", "createdAt", "expiresAt", "bubbleShownAt", "answeredAt"}},
      {"ChatSessionDto",
       text_of(ChatSessionDto::from_record(session, 0)),
       {"id", "status", "startedAt", "lastActivityAt", "archivedAt", "title", "turnCount"}},
      {"FocusProjectDto",
       text_of(FocusProjectDto::from_record(FocusProject{})),
       {"id", "title", "waitingOn", "desiredOutcome", "dueAt", "priority", "status", "keywords",
        "mailboxScope", "createdAt", "updatedAt", "archivedAt"}},
      {"AssignmentCandidateDto",
       text_of(AssignmentCandidateDto::from_record(AssignmentCandidate{})),
       {"id", "draft", "status", "createdByRunId", "createdAt", "reviewedAt"}},
      {"AssignmentCandidateDraftDto",
       text_of(AssignmentCandidateDraftDto::from_record(AssignmentCandidateDraft{})),
       {"title", "instruction", "trigger", "watchScope", "successCondition", "onUnmetActions",
        "priority", "linkedFocusId", "linkedMailboxId", "rationale", "sourceUtterance",
        "parserConfidence"}},
      {"UserAssignmentDto",
       text_of(UserAssignmentDto::from_record(assignment)),
       {"id", "title", "instruction", "trigger", "watchScope", "successCondition", "onUnmetActions",
        "priority", "status", "linkedFocusId", "linkedMailboxId", "createdAt", "updatedAt",
        "lastCheckAt", "lastCheckRunId", "completedAt", "historyLen"}},
      {"AuditEntryDto",
       text_of(AuditEntryDto{}),
       {"id", "time", "createdAt", "category", "action", "emphasis", "target"}},
      {"ThreadRefreshSummaryDto",
       to_json_text(summary).value(),
       {"archivedCount", "clusterTotal", "succeededCount", "failedCount", "noThreadLineCount",
        "lastError"}},
      {"RuleDto",
       text_of(RuleDto::from_record(MailRule{}, {}, {}, {})),
       {"id", "kind", "value", "result", "hits", "enabled", "note", "predicate", "sourceUtterance",
        "sourceCandidateId"}},
  };
  // Only the outer keys are compared: "predicate" and "draft" count as one key each, whatever they
  // contain. The name and full text are printed on failure because the cases share this one
  // assertion.
  for (const auto& c : cases)
    EXPECT_EQ(testing_support::top_level_keys(c.text), c.keys) << c.name << ": " << c.text;

  // The history was resized to three blank entries, and the view gives their number, not their
  // content.
  EXPECT_NE(text_of(UserAssignmentDto::from_record(assignment)).find(R"("historyLen":3)"),
            std::string::npos);
  EXPECT_EQ(to_json_text(summary).value(),
            R"({"archivedCount":1,"clusterTotal":2,"succeededCount":3,"failedCount":4,)"
            R"("noThreadLineCount":5,"lastError":"boom"})");
}

// Two kinds of absence meet in this view. Fields such as waitingOn are written as null, while the
// late values, for example retryCount, sampleSender and errorCode, lose their key altogether when
// unset.
TEST(CoreViews, ThreadLineLeavesAbsentLateValuesOut) {
  ThreadLine line;
  line.id = "thread_1";
  line.title = "报价";
  line.status_summary = "等对方";
  line.urgency = ThreadUrgency::Watch;
  line.member_event_ids = {"event_1", "event_2"};
  line.source_run_id = "run_3";
  line.state = ThreadLineState::NoThreadLine;
  line.created_at = kCoreViewsT0;
  line.updated_at = kT1;

  ThreadLineDto view = ThreadLineDto::from_record(line);
  EXPECT_EQ(view.to_json().value(),
            R"({"id":"thread_1","title":"报价","statusSummary":"等对方","waitingOn":null,)"
            R"("lastProgress":null,"nextStep":null,"urgency":"watch",)"
            R"("memberEventIds":["event_1","event_2"],"focusHits":[],"sourceRunId":"run_3",)"
            R"("state":"no_thread_line","createdAt":"2023-11-14T22:13:20Z",)"
            R"("updatedAt":"2023-11-14T22:14:20.500Z"})");

  // These are set on the view, not on the record: from_record left them empty, as the text above
  // ends with updatedAt.
  view.retry_count = 2;
  view.sample_sender = "a@example.com";
  const std::string text = view.to_json().value();
  // Taking the text from updatedAt to its end proves that the late keys come after it, in this
  // order, with nothing between or behind them.
  EXPECT_EQ(
      text.substr(text.find(R"("updatedAt")")),
      R"("updatedAt":"2023-11-14T22:14:20.500Z","retryCount":2,"sampleSender":"a@example.com"})");
  // The value is kept in a named variable because as_object returns a pointer into it, which is
  // used over several statements.
  const JsonValue value = view.to_json_value();
  const auto* object = value.as_object();
  // Thirteen fixed keys plus the two late values set above make 15.
  EXPECT_EQ(object->size(), 15u);
  EXPECT_FALSE(object->contains("errorCode"));
  EXPECT_TRUE(object->at("waitingOn").is_null());
}

TEST(CoreViews, RuleRowsOfTheRulesScreen) {
  MailboxAccount account;
  account.id = "mailbox_a";
  account.email = "me@example.com";

  MailRule mailbox_rule;
  mailbox_rule.id = "rule_1";
  mailbox_rule.rule_type = RuleType::Mailbox;
  // The mailbox id is stored in the pattern and the predicate is left empty, yet the row below
  // shows "mailboxId":"mailbox_a" in its predicate, so the view fills it from the pattern.
  mailbox_rule.pattern = "mailbox_a";
  mailbox_rule.action = RuleAction::NotifyOnly;
  mailbox_rule.priority = -3;

  MailRule keyword_rule;
  keyword_rule.id = "rule_2";
  keyword_rule.rule_type = RuleType::Keyword;
  keyword_rule.predicate.subject_contains = {"发票", "月结"};
  keyword_rule.source_utterance = "发票要提醒";

  MailEvent by_reason;
  // One reason text names both rules, so the count must find a rule id inside a longer sentence
  // and not expect the whole text to match.
  by_reason.decision_reason = "matched rule_2 and rule_1";
  const std::vector<MailEvent> events(3, by_reason);
  const std::vector<RuleHitEvent> hits = {{"h1", "rule_1", "e1", kCoreViewsT0}};

  // Three events name rule_1 in their reason and one hit record points to it. The row shows 3, not
  // 4, so the two sources are not added together. With no events, the hit record alone gives 1, as
  // checked further down.
  const RuleDto row = RuleDto::from_record(mailbox_rule, {account}, events, hits);
  EXPECT_EQ(text_of(row),
            R"({"id":"rule_1","kind":"邮箱","value":"me@example.com","result":"protect",)"
            R"("hits":3,"enabled":true,"note":"仅通知 · 优先级 -3","predicate":{"sender":null,)"
            R"("senderDomain":null,"subjectContains":[],"mailboxId":"mailbox_a"},)"
            R"("sourceUtterance":null,"sourceCandidateId":null})");
  // Without the account the mailbox id itself is the label.
  EXPECT_EQ(RuleDto::from_record(mailbox_rule, {}, {}, hits).value, "mailbox_a");
  EXPECT_EQ(RuleDto::from_record(mailbox_rule, {}, {}, hits).hits, 1u);

  // A keyword rule takes its label from the subject terms, joined with " + ". Its note quotes the
  // source utterance, where the mailbox rule, having none, shows its action and priority.
  const RuleDto keyword_row = RuleDto::from_record(keyword_rule, {}, {}, {});
  EXPECT_EQ(enum_name(keyword_row.kind), "关键词");
  EXPECT_EQ(keyword_row.value, "发票 + 月结");
  EXPECT_EQ(enum_name(keyword_row.result), "allow");
  EXPECT_EQ(keyword_row.note, "来自：发票要提醒");

  const std::pair<RuleAction, std::string_view> mailbox_results[] = {
      {RuleAction::Skip, "block"},
      {RuleAction::NotifyOnly, "protect"},
      {RuleAction::AiJudge, "allow"},
      {RuleAction::CreateTask, "allow"},
  };
  // The loop changes mailbox_rule in place, so it has to stay after the row checks that rely on
  // NotifyOnly and on the note made from it.
  for (const auto& [action, result] : mailbox_results) {
    mailbox_rule.action = action;
    EXPECT_EQ(enum_name(shown_rule_result(mailbox_rule)), result);
  }
}

TEST(CoreViews, LenientFormTexts) {
  // Outer whitespace, letter case and underscores do not matter, so "  Parse_Rule\t" and
  // "parserule" give the same type. Unrecognised text raises no error and becomes
  // ClassifyImportance, which here also covers well-formed names such as "compose_reply".
  const std::pair<std::string_view, HarnessTaskType> task_types[] = {
      {"  Parse_Rule\t", HarnessTaskType::ParseRule},
      {"parserule", HarnessTaskType::ParseRule},
      {"SENDNOTIFICATION", HarnessTaskType::SendNotification},
      {"retrieve_memory", HarnessTaskType::RetrieveMemory},
      {"compose_reply", HarnessTaskType::ClassifyImportance},
      {"review_assignment", HarnessTaskType::ClassifyImportance},
      {"", HarnessTaskType::ClassifyImportance},
  };
  for (const auto& [text, type] : task_types) EXPECT_EQ(parse_task_type_loose(text), type) << text;

  // Matching is on the whole trimmed word: "CAPABLE " is accepted, but "capable-ish" falls back to
  // Fast, as empty text does.
  const std::pair<std::string_view, ModelTier> tiers[] = {
      {"AdVanced", ModelTier::Capable},
      {"高级", ModelTier::Capable},
      {"CAPABLE ", ModelTier::Capable},
      {"capable-ish", ModelTier::Fast},
      {"", ModelTier::Fast},
  };
  for (const auto& [text, tier] : tiers) EXPECT_EQ(parse_model_tier_loose(text), tier) << text;

  // The trimming also removes the ideographic space U+3000, which Chinese input methods produce.
  // Empty text gives StartTls, not None, so a blank field does not turn encryption off.
  const std::pair<std::string_view, SmtpSecurity> securities[] = {
      {"SSL", SmtpSecurity::Tls},           {" ssl_tls ", SmtpSecurity::Tls},
      {"starttls", SmtpSecurity::StartTls}, {"Off", SmtpSecurity::None},
      {"\u3000plain", SmtpSecurity::None},  {"", SmtpSecurity::StartTls},
  };
  for (const auto& [text, security] : securities) {
    EXPECT_EQ(parse_smtp_security_loose(text), security) << text;
  }

  // Here an empty result means that no single status is selected: "all" and a blank text both give
  // nullopt, while real names still ignore case and outer spaces.
  EXPECT_EQ(parse_outgoing_status_filter(" sent"), OutgoingStatus::Sent);
  EXPECT_EQ(parse_outgoing_status_filter("FAILED"), OutgoingStatus::Failed);
  EXPECT_EQ(parse_outgoing_status_filter("all"), std::nullopt);
  EXPECT_EQ(parse_outgoing_status_filter(""), std::nullopt);
}

// The first form omits both keys and gets the defaults from from_json. The second sends values
// that differ from those defaults, so a parser that overwrote given values would be caught.
TEST(CoreViews, MailboxFormsDefaultSecurityAndCachePolicy) {
  auto draft = MailboxDraftDto::from_json(
      R"({"provider":"imap","email":"me@example.com","authType":"password"})");
  ASSERT_TRUE(draft) << draft.error().to_string();
  EXPECT_EQ(draft->smtp_security, "start_tls");
  EXPECT_EQ(draft->body_cache_policy, "store_full");

  auto update = MailboxUpdateDto::from_json(
      R"({"id":"mailbox_a","provider":"imap","email":"me@example.com","authType":"password",)"
      R"("smtpSecurity":"tls","bodyCachePolicy":"metadata_only"})");
  ASSERT_TRUE(update) << update.error().to_string();
  EXPECT_EQ(update->smtp_security, "tls");
  EXPECT_EQ(update->body_cache_policy, "metadata_only");
}

}  // namespace
}  // namespace tandrel

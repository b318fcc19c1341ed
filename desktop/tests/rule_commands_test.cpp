/*
 * Runs the rule and memory commands by name with JSON argument text, and checks their answers and
 * error texts. Most candidates are written straight into the store by the fixture and then
 * approved or rejected through commands. Two tests put a scripted local model server behind the AI
 * configuration: in one its reply becomes a candidate, in the other it refuses the call and quotes
 * the key it was sent. Rules are counted in the store itself, so a command's answer is checked
 * against what was really kept.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/records/mail_rule.h"
#include "core/records/memory.h"
#include "desktop/tests/command_test_support.h"
#include "testing/openai_server.h"

namespace tandrel::desktop {
namespace {

using testing_support::CommandTest;
using testing_support::FailureCase;
using testing_support::json_args;

class RuleCommandsTest : public CommandTest {
 protected:
  // Returns an id even when the insert fails: EXPECT marks the test failed but lets it go on.
  // Callers count on a new id per call although the draft is the same, since a used candidate
  // cannot be approved again.
  std::string put_rule_candidate() {
    RuleCandidateDraft draft;
    draft.predicate.sender_domain = "spam.com";
    draft.result = RuleResult::Block;
    draft.action = RuleAction::Skip;
    draft.priority = 50;
    draft.source_utterance = "拦截 spam.com";
    RuleCandidate c = RuleCandidate::create(draft, "run_1");
    EXPECT_TRUE(service_->core->store()->insert_rule_candidate(c));
    return c.id;
  }

  // Two calls must give two separate candidates despite equal contents, as the memory test
  // approves one and rejects the other.
  std::string put_memory_candidate() {
    MemoryCandidate c = MemoryCandidate::create(
        "event_1", "run_1",
        ModelMemoryCandidate{MemoryKind::Contact, "李总", "报价联系人", {}, 0.8f});
    EXPECT_TRUE(service_->core->store()->insert_memory_candidate(c));
    return c.id;
  }

  // A failed listing counts as 0 but also fails the test, so a store error cannot pass for an
  // expected empty list.
  size_t rule_count() {
    auto rules = service_->core->store()->list_mail_rules();
    EXPECT_TRUE(rules);
    return rules ? rules->size() : 0;
  }
};

TEST_F(RuleCommandsTest, ArgumentAndOperationErrorsReachThePageAsTheirTexts) {
  // Each row holds a command, its arguments and the whole error text. The prefix tells how far the
  // call got: "invalid args" for a missing key or a wrong JSON type, "validation" for a readable
  // value that is refused, "not found" for an id that names nothing. So the utterance 5 fails as
  // an integer, while the blank one is a string and fails validation. Keys must match exactly:
  // "id" does not stand in for "candidateId".
  const std::vector<FailureCase> cases = {
      {"cmd_add_rule", "{}",
       "invalid args `draft` for command `cmd_add_rule`: command cmd_add_rule missing required "
       "key draft"},
      {"cmd_add_rule", R"({"draft":{"kind":"邮箱","value":" ","result":"block"}})",
       "validation: 规则内容不能为空"},
      {"cmd_import_rules", R"({"drafts":[]})", "validation: 没有可导入的规则"},
      {"cmd_import_rules", R"({"drafts":{}})",
       "invalid args `drafts` for command `cmd_import_rules`: invalid type: map, expected a "
       "sequence"},
      {"cmd_toggle_rule", R"({"id":null})",
       "invalid args `id` for command `cmd_toggle_rule`: invalid type: null, expected a string"},
      {"cmd_toggle_rule", R"({"id":"rule_none"})", "not found: rule rule_none"},
      {"cmd_parse_rule_utterance", R"({"utterance":5})",
       "invalid args `utterance` for command `cmd_parse_rule_utterance`: invalid type: integer "
       "`5`, expected a string"},
      {"cmd_parse_rule_utterance", R"({"utterance":"  "})", "validation: 规则描述不能为空"},
      {"cmd_approve_rule_candidate", R"({"id":"rule_candidate_none"})",
       "not found: rule candidate rule_candidate_none"},
      {"cmd_approve_rule_candidate", R"({"id":"x","edited":7})",
       "invalid args `edited` for command `cmd_approve_rule_candidate`: invalid type: integer "
       "`7`, expected struct RuleCandidateDraftDto"},
      {"cmd_reject_rule_candidate", R"({"id":"rule_candidate_none"})",
       "not found: rule candidate rule_candidate_none"},
      {"cmd_add_memory_note", R"({"draft":{"kind":"todo","title":"  "}})",
       "validation: 记忆内容不能为空"},
      {"cmd_toggle_todo", R"({"id":"memory_none"})", "not found: todo memory_none"},
      {"cmd_archive_memory_item", "{}",
       "invalid args `id` for command `cmd_archive_memory_item`: command "
       "cmd_archive_memory_item missing required key id"},
      {"cmd_approve_memory_candidate", R"({"id":"x"})",
       "invalid args `candidateId` for command `cmd_approve_memory_candidate`: command "
       "cmd_approve_memory_candidate missing required key candidateId"},
      {"cmd_reject_memory_candidate", R"({"candidateId":[]})",
       "invalid args `candidateId` for command `cmd_reject_memory_candidate`: invalid type: "
       "sequence, expected a string"},
  };
  expect_failures(cases);
  // Neither the blank draft nor the empty import may leave a rule behind.
  EXPECT_EQ(rule_count(), 0u);
}

TEST_F(RuleCommandsTest, RulesAreAddedImportedToggledAndGrouped) {
  const JsonValue rule =
      ok("cmd_add_rule", R"({"draft":{"kind":"域名","value":"news.example","result":"block"}})");
  // Has to be fatal, because the next line dereferences what find returns.
  ASSERT_TRUE(rule.is_object());
  const std::string id = *rule.find("id")->as_string();
  // The answers must alternate, which shows that the first toggle was stored and not just
  // reported.
  EXPECT_EQ(ok("cmd_toggle_rule", R"({"id":")" + id + R"("})"), JsonValue(false));
  EXPECT_EQ(ok("cmd_toggle_rule", R"({"id":")" + id + R"("})"), JsonValue(true));

  // One unreadable draft refuses the whole list before anything is imported.
  auto refused =
      run("cmd_import_rules",
          R"({"drafts":[{"kind":"域名","value":"a.example","result":"block"},{"kind":1}]})");
  ASSERT_FALSE(refused);
  // Only the prefix is pinned; the reason that follows may change its wording.
  EXPECT_TRUE(refused.error().starts_with("invalid args `drafts` for command `cmd_import_rules`: "))
      << refused.error();
  // Still just the rule from cmd_add_rule: the readable a.example draft ahead of the bad one was
  // not kept.
  EXPECT_EQ(rule_count(), 1u);
  // The array form of a draft reads as the object form does.
  EXPECT_EQ(ok("cmd_import_rules", R"({"drafts":[{"kind":"域名","value":"a.example",
                "result":"block"},["关键词","发票","allow",null]]})"),
            JsonValue(uint64_t{2}));
  // One rule added earlier plus the two imported.
  EXPECT_EQ(rule_count(), 3u);

  const JsonValue groups = ok("cmd_list_rule_groups");
  ASSERT_TRUE(groups.is_array());
  EXPECT_FALSE(groups.as_array()->empty());
}

TEST_F(RuleCommandsTest, RuleCandidatesAreApprovedOrRejectedOnce) {
  // Left out and null both approve the candidate's own draft.
  for (const char* edited : {"", R"(,"edited":null)"}) {
    // Each round needs its own candidate, since the approval uses it up.
    const std::string id = put_rule_candidate();
    // The suffix lands after the id's closing quote and so brings its own comma: the null round
    // sends {"id":"...","edited":null}.
    const JsonValue rule =
        ok("cmd_approve_rule_candidate", R"({"id":")" + id + "\"" + edited + "}");
    ASSERT_TRUE(rule.is_object()) << edited;
    EXPECT_NE(rule.find("id"), nullptr);
    // The refusal is a validation error and not "not found", so the candidate's record has to
    // outlive its approval.
    EXPECT_EQ(run("cmd_approve_rule_candidate", R"({"id":")" + id + R"("})"),
              CommandOutcome(unexpected(std::string("validation: 该规则候选已经处理过"))));
  }
  const std::string id = put_rule_candidate();
  const JsonValue rejected = ok("cmd_reject_rule_candidate", R"({"id":")" + id + R"("})");
  EXPECT_EQ(*rejected.find("id"), JsonValue(id));
  EXPECT_EQ(*rejected.find("status"), JsonValue("Rejected"));
}

TEST_F(RuleCommandsTest, MemoryNotesTodosAndCandidates) {
  const JsonValue todo = ok("cmd_add_memory_note", R"({"draft":{"kind":"todo","title":"回电话"}})");
  // The answer is the new note's bare id, which the calls below pass back.
  ASSERT_TRUE(todo.is_string());
  const std::string todo_args = R"({"id":")" + *todo.as_string() + R"("})";
  EXPECT_EQ(ok("cmd_toggle_todo", todo_args), JsonValue(true));
  EXPECT_EQ(ok("cmd_toggle_todo", todo_args), JsonValue(false));
  EXPECT_EQ(ok("cmd_archive_memory_item", todo_args), JsonValue());

  // The array form gives the draft's fields by position, with null for those not set.
  const JsonValue contact = ok("cmd_add_memory_note", R"({"draft":["contact","李总",null,null]})");
  ASSERT_TRUE(contact.is_string());
  // The id exists here, so the refusal comes from the note's kind.
  EXPECT_EQ(run("cmd_toggle_todo", R"({"id":")" + *contact.as_string() + R"("})"),
            CommandOutcome(unexpected(std::string("validation: 只能切换待办类型记忆"))));

  const std::string approved = put_memory_candidate();
  const std::string rejected = put_memory_candidate();
  const JsonValue pending = ok("cmd_list_pending_memory_candidates");
  ASSERT_TRUE(pending.is_array());
  // Exactly the two stored above: notes added by command do not wait for approval.
  EXPECT_EQ(pending.as_array()->size(), 2u);
  EXPECT_EQ(ok("cmd_approve_memory_candidate", R"({"candidateId":")" + approved + R"("})"),
            JsonValue());
  EXPECT_EQ(ok("cmd_reject_memory_candidate", R"({"candidateId":")" + rejected + R"("})"),
            JsonValue());
  // Approval and rejection both take a candidate off the pending list.
  EXPECT_EQ(ok("cmd_list_pending_memory_candidates"), JsonValue(JsonValue::Array{}));
}

TEST_F(RuleCommandsTest, ParsedSentenceBecomesACandidateTheEditedDraftApproves) {
  std::string why;
  auto server = testing::OpenAiServer::start(why);
  // Where the local server cannot start, the test is skipped and not failed.
  if (!server) GTEST_SKIP() << "scripted model server unavailable: " << why;
  // Both the capable and the fast settings point at the scripted server, so the request arrives
  // there whichever of them the parser uses.
  service_->ai_runtime->write([&](AiRuntime& r) {
    r.capable_provider = r.fast_provider = "openai_compatible";
    r.capable_base_url = r.fast_base_url = server->base_url();
    r.capable_model = r.fast_model = "m";
    r.capable_api_key = r.fast_api_key = "sk-test";
    r.capable_api_key_set = r.fast_api_key_set = true;
    r.enabled = true;
  });
  // The two raw literals join into one JSON object, the text the model answers with. A single
  // reply is queued, matching the one request expected below.
  server->push(testing::ScriptedReply::content(
      R"({"predicate":{"sender":"boss@corp.com"},"result":"block","rationale":"拦截老板",)"
      R"("parser_confidence":0.9})"));
  const JsonValue candidate =
      ok("cmd_parse_rule_utterance", R"({"utterance":"拦截 boss@corp.com"})");
  ASSERT_TRUE(candidate.is_object());
  EXPECT_EQ(*candidate.find("status"), JsonValue("Pending"));
  EXPECT_EQ(server->request_count(), 1u);

  // The page sends back the draft it was shown, as the edited one.
  JsonValue args = JsonValue::object();
  args.set("id", *candidate.find("id"));
  // The draft goes back exactly as received, so the form the parse command writes must also be one
  // the approve command reads.
  args.set("edited", *candidate.find("draft"));
  const JsonValue rule = ok("cmd_approve_rule_candidate", args.dump());
  ASSERT_TRUE(rule.is_object());
  EXPECT_EQ(rule_count(), 1u);
}

// A model server (or a proxy before it) that quotes the request's key in its error body: the
// key the settings saved never reaches the page in the command's error text.
TEST_F(RuleCommandsTest, AKeyAServerEchoesNeverReachesThePage) {
  constexpr std::string_view kKey = "sk-live-echoed-7c41d2a9e0";
  std::string why;
  auto server = testing::OpenAiServer::start(why);
  if (!server) GTEST_SKIP() << "scripted model server unavailable: " << why;
  // Four equal refusals are queued so that repeated attempts meet the same answer. Each one ends
  // with the request's authorization header.
  server->push_n(testing::ScriptedReply::raw(401, "invalid credentials, got: ", "text/plain")
                     .echoing("authorization"),
                 4);
  const std::string url = server->base_url();
  JsonValue form = json_args(
      R"({"email":"me@corp.com","imapHost":"imap.corp.com","imapPort":993,"pollSeconds":60,)"
      R"("aiModel":"m","aiCapableModel":"m","aiFastModel":"m","aiVisionProvider":"local",)"
      R"("aiVisionBaseUrl":"local","aiVisionModel":"vision-none","aiEnabled":true,)"
      R"("imageRecognitionEnabled":false,"cloudOn":false,"scanWindowDays":30,)"
      R"("privacyLevel":"standard"})");
  // The prefixes build the member names: "ai" gives aiProvider and aiBaseUrl, "aiFast" gives
  // aiFastProvider and aiFastBaseUrl.
  for (const char* tier : {"ai", "aiCapable", "aiFast"}) {
    form.set(fmt::format("{}Provider", tier), "openai_compatible");
    form.set(fmt::format("{}BaseUrl", tier), url);
  }
  for (const char* key : {"aiApiKey", "aiCapableApiKey", "aiFastApiKey"}) form.set(key, kKey);
  JsonValue args = JsonValue::object();
  args.set("input", form);
  // The key goes in through the settings command, as a page would send it, and not by writing the
  // runtime directly.
  ASSERT_TRUE(run("cmd_update_settings", args.dump()));

  const CommandOutcome out =
      run("cmd_parse_rule_utterance", R"({"utterance":"拦截 boss@corp.com"})");
  ASSERT_FALSE(out) << *out;
  // Without a request that reached the server, the missing key below would prove nothing.
  ASSERT_GE(server->request_count(), 1u);
  EXPECT_EQ(out.error().find(kKey), std::string::npos) << out.error();
  // Shows that the server's text did come through with just the key masked; an error that dropped
  // the body would pass the check above as well.
  EXPECT_NE(out.error().find("invalid credentials, got: Bearer ***"), std::string::npos)
      << out.error();
}

}  // namespace
}  // namespace tandrel::desktop

// The assignment parser: its fixed system prompt, the user message with the mailbox and focus
// lines, the endpoint checks made before any request, the request it sends, every way a reply
// is refused, the fix-ups of an accepted draft, the adapter's refusals and the parse run cost.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/model/assignment_parser_client.h"
#include "core/model/model_client.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;
using testing::ScriptedUsage;

// Dereferences the parse result unchecked, so it takes valid RFC 3339 constants only.
UtcTime assignment_parser_at(std::string_view text) { return *parse_rfc3339(text); }

// A name of nullopt is kept apart from an empty string in the record, though the user message
// prints nothing after the display_name label for it. Fields not set here keep their defaults.
MailboxAccount account(std::string id, std::string email, std::optional<std::string> name) {
  MailboxAccount a;
  a.id = std::move(id);
  a.email = std::move(email);
  a.display_name = std::move(name);
  return a;
}

FocusProject project(std::string id, std::string title, FocusStatus status) {
  FocusProject p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.status = status;
  return p;
}

// A draft reply as a model writes it, with the given members in place of the defaults.
std::string draft_json(std::string_view title = "跟进报价", std::string_view source = "",
                       std::string_view confidence = "0.8",
                       std::string_view actions = R"([{"kind":"notify_user","value":)"
                                                  R"({"urgency":"today","message":null}}])") {
  // Title and source are pasted between quotes without escaping, so they must not contain quotes,
  // backslashes or control characters. Confidence and actions go in as raw JSON, which lets a test
  // write an out-of-range number such as 1.7 or an unknown action kind. The default source is
  // empty, so the caller's sentence has to fill it.
  return std::string(R"({"title":")") + std::string(title) +
         R"(","instruction":"周五前没回复就提醒我",)"
         R"("trigger":{"kind":"at","value":"2025-03-07T09:00:00Z"},)"
         R"("watch_scope":{"kind":"from_sender","value":"wang@client.example"},)"
         R"("success_condition":{"kind":"reply_received"},"on_unmet_actions":)" +
         std::string(actions) +
         R"(,"priority":"top","linked_focus_id":null,"linked_mailbox_id":"mailbox_a",)"
         R"("rationale":"周五理解为 3 月 7 日","source_utterance":")" +
         std::string(source) + R"(","parser_confidence":)" + std::string(confidence) + "}";
}

TEST(AssignmentParserPrompt, SystemPromptIsTheTwelveFixedLines) {
  // The blank entries count as lines of the prompt. The text is compared whole, so any change to
  // the prompt, even in spacing, has to be repeated here.
  const std::vector<std::string_view> lines = {
      "你是 Tandrel 的嘱托解析器。你只输出一个 JSON object，不写 Markdown。",
      "",
      "把用户自然语言嘱托解析为 AssignmentCandidateDraft。输出字段必须使用 snake_case：title, "
      "instruction, trigger, watch_scope, success_condition, on_unmet_actions, priority, "
      "linked_focus_id, linked_mailbox_id, rationale, source_utterance, parser_confidence。",
      "",
      "枚举形状必须匹配：",
      R"(- trigger: {"kind":"at","value":"RFC3339"} 或 {"kind":"before","value":{"deadline":"RFC3339","lead_time_seconds":整数}})",
      R"(- watch_scope: {"kind":"keyword_match","value":[字符串]} / {"kind":"from_sender","value":"email"} / {"kind":"sender_domain","value":"example.com"} / {"kind":"focus_project","value":"focus_id"})",
      R"(- success_condition: {"kind":"reply_received"} / {"kind":"manual_mark"} / {"kind":"deadline_passed"} / {"kind":"ai_judged_satisfied","value":{"user_description":"用户判定标准"}})",
      R"(- on_unmet_actions: 至少一个，优先 {"kind":"notify_user","value":{"urgency":"today","message":null}}；明确要求起草跟进时可用 draft_follow_up。)",
      "- priority: top / normal / low。",
      "",
      "不要编造不存在的邮箱 id 或焦点 id；不确定时用 null。无法可靠解析时仍输出候选，但 "
      "rationale 必须说明不确定点，parser_confidence 低于 0.6。",
  };
  std::string expected;
  // The line feed goes before each line but the first: 12 lines get 11 line feeds and the prompt
  // must not end in one.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) expected += '\n';
    expected += lines[i];
  }
  EXPECT_EQ(assignment_parser_system_prompt(), expected);
}

TEST(AssignmentParserPrompt, UserMessageListsSortedAccountsAndProjects) {
  // Given in the order b, a and expected as a, b: the message sorts by id, so the order of the
  // caller's list does not affect the prompt.
  const std::vector<MailboxAccount> accounts = {
      account("mailbox_b", "b@x.com", std::nullopt),
      account("mailbox_a", "a@x.com", "工作邮箱"),
  };
  // One title holds the text {{utterance}}. It must come out unchanged, so text that arrives
  // through a project title may not be expanded as a placeholder for the user's sentence.
  const std::vector<FocusProject> projects = {
      project("focus_z", "招聘", FocusStatus::Paused),
      project("focus_a", "报价 {{utterance}}", FocusStatus::Archived),
  };
  // Half a second is written with three digits, .500, and the zone as +00:00, not Z. The sentence
  // loses its blanks at both ends, including the ideographic space U+3000.
  EXPECT_EQ(assignment_parser_user_prompt(assignment_parser_at("2025-03-01T08:00:00.5Z"),
                                          " \u3000周五提醒我 ", accounts, projects),
            "当前时间：2025-03-01T08:00:00.500+00:00\n\n"
            "邮箱账户：\n"
            "- id: mailbox_a | email: a@x.com | display_name: 工作邮箱\n"
            "- id: mailbox_b | email: b@x.com | display_name: \n\n"
            "焦点项目：\n"
            "- id: focus_a | title: 报价 {{utterance}} | status: Archived\n"
            "- id: focus_z | title: 招聘 | status: Paused\n\n"
            "用户嘱托：\n周五提醒我");
  // A whole second prints no fraction, and an empty list prints a line saying there is none, so
  // that neither section is left bare.
  EXPECT_EQ(
      assignment_parser_user_prompt(assignment_parser_at("2025-03-01T08:00:00Z"), "提醒我", {}, {}),
      "当前时间：2025-03-01T08:00:00+00:00\n\n邮箱账户：\n（无）\n\n焦点项目：\n（无）\n\n"
      "用户嘱托：\n提醒我");
}

// Gives each test its own scripted server and a config that is valid as it stands. A test changes
// the fields it is about, queues replies with push and then parses; replies have to be queued
// before the call that consumes them.
class AssignmentParserClient : public ::testing::Test {
 protected:
  // The environment change applies to the whole process, not just to this test.
  void SetUp() override {
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    server_ = OpenAiServer::start(why);
    // The skip returns from SetUp and keeps the test body from running, so the bodies can use
    // server_ without a null check.
    if (!server_) GTEST_SKIP() << "scripted model server unavailable: " << why;
    config_.provider = "openai_compatible";
    config_.base_url = server_->base_url();
    config_.model = "gpt-4o";
    config_.api_key = "sk-test";
  }

  // The default sentence has blanks at both ends, so tests that fall back on it also check the
  // trimming. The config is read at the time of the call, so later edits to config_ affect the
  // next parse.
  CoreResult<AssignmentParserOutcome> parse(
      std::string_view utterance = "  周五前没回复就提醒我 ") {
    return run_assignment_parser(config_, utterance, {}, {});
  }
  // Gives "ok" or the error text, so that one comparison covers both outcomes; the draft itself is
  // dropped.
  std::string error_of(std::string_view utterance = "周五前没回复就提醒我") {
    auto r = parse(utterance);
    return r ? std::string("ok") : r.error().to_string();
  }

  // Owned by the fixture, so queued replies and recorded requests do not carry over from one test
  // to the next.
  std::unique_ptr<OpenAiServer> server_;
  AssignmentParserConfig config_;
};

TEST_F(AssignmentParserClient, SendsOneRequestAndReturnsTheDraftWithUsage) {
  // Fixes the current time, because the request body below is compared exactly and contains it.
  // The clock is declared before the scope that refers to it and so outlives it.
  ManualClock clock(assignment_parser_at("2025-03-01T08:00:00Z"));
  ScopedClock scoped(clock);
  // Prose stands before and after the JSON object; the client has to cut the object out of the
  // content.
  server_->push(ScriptedReply::content("好的：\n" + draft_json() + "\n以上。",
                                       ScriptedUsage{120, 30, std::nullopt}));
  // The four settings are treated differently. The provider is matched without regard to blanks
  // and case, the key is trimmed before it goes into the header, and trailing slashes of the URL
  // are dropped, but the model is sent with its blanks, as the expected body shows.
  config_.provider = "  OpenAI ";
  config_.model = " gpt-4o ";
  config_.api_key = " sk-test ";
  config_.base_url = server_->base_url() + "///";
  const std::vector<MailboxAccount> accounts = {account("mailbox_a", "a@x.com", std::nullopt)};
  auto got = run_assignment_parser(config_, "  周五前没回复就提醒我 ", accounts, {});
  ASSERT_TRUE(got) << got.error().to_string();
  EXPECT_EQ(got->draft.title, "跟进报价");
  EXPECT_EQ(got->draft.priority, AssignmentPriority::Top);
  EXPECT_EQ(got->draft.linked_mailbox_id, "mailbox_a");
  // The reply left the sentence out: the trimmed sentence takes its place.
  EXPECT_EQ(got->draft.source_utterance, "周五前没回复就提醒我");
  ASSERT_TRUE(got->usage);
  EXPECT_EQ(got->usage->uncached_input, 120u);
  EXPECT_EQ(got->usage->output, 30u);

  const auto requests = server_->requests();
  // Asserted, not just expected, because the checks below index the first request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-test");
  JsonValue system = JsonValue::object();
  system.set("role", "system");
  system.set("content", assignment_parser_system_prompt());
  JsonValue user = JsonValue::object();
  user.set("role", "user");
  // The expected message is built from the trimmed sentence and the fixed clock, so it matches
  // only if the client trims before it builds the prompt and uses the same time.
  user.set("content",
           assignment_parser_user_prompt(clock.now(), "周五前没回复就提醒我", accounts, {}));
  JsonValue messages = JsonValue::array();
  messages.push(std::move(system));
  messages.push(std::move(user));
  // The whole body is compared as text, so member order, the 900 token limit and the 0.0 form of
  // the temperature are all part of the check.
  EXPECT_EQ(requests[0].body, R"({"max_tokens":900,"messages":)" + messages.dump() +
                                  R"(,"model":" gpt-4o ","response_format":{"type":"json_object"},)"
                                  R"("temperature":0.0})");
}

TEST_F(AssignmentParserClient, UrlThatEndsInTheCompletionsPathIsUsedAsGiven) {
  server_->push(ScriptedReply::content(draft_json()));
  // The URL already ends in the completions path, followed by a slash. The slash must be dropped
  // before the ending is tested, or the path would be appended a second time.
  config_.base_url = server_->completions_url() + "/";
  ASSERT_EQ(error_of(), "ok");
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(server_->requests()[0].path, "/v1/chat/completions");
}

TEST_F(AssignmentParserClient, EndpointRefusalsComeBeforeAnyRequest) {
  struct Case {
    std::string provider, key, model, expected;
  };
  // Each row breaks one setting and leaves the others filled in. The provider is named trimmed and
  // in lower case in the error, and a key made of a space and U+3000 counts as blank.
  const std::vector<Case> cases = {
      {" Anthropic ", "sk", "m",
       "adapter error: assignment parser provider is not supported yet: anthropic"},
      {"local", "sk", "m", "adapter error: assignment parser provider is not supported yet: local"},
      {"custom", " \u3000", "m", "validation error: assignment parser API key is required"},
      {"openai", "sk", "  ", "validation error: assignment parser model is required"},
  };
  for (const auto& c : cases) {
    config_.provider = c.provider;
    config_.api_key = c.key;
    config_.model = c.model;
    EXPECT_EQ(error_of(), c.expected) << c.provider;
  }
  // The base URL still points at the running server, so a request sent before a check would be
  // counted here.
  EXPECT_EQ(server_->request_count(), 0u);
}

TEST_F(AssignmentParserClient, RefusedRepliesGiveTheirTexts) {
  // 600 characters exceed the 512 that the error text quotes from a reply body; the rest is
  // replaced by three dots. The short 429 body is quoted whole.
  const std::string body600(600, 'x');
  struct Case {
    ScriptedReply reply;
    std::string expected;  // exact, or a prefix when it ends with "*"
  };
  // The rows follow a reply inward: HTTP status, JSON syntax, chat shape, choices, content,
  // finding the object, reading the draft and checking it. A title of 81 characters is one over
  // the limit. An opening brace that is never closed gives a different error from a text without
  // any brace.
  const std::vector<Case> cases = {
      {ScriptedReply::raw(500, body600),
       "adapter error: assignment parser API returned HTTP 500: " + std::string(512, 'x') + "..."},
      {ScriptedReply::raw(429, "slow down"),
       "adapter error: assignment parser API returned HTTP 429: slow down"},
      {ScriptedReply::raw(200, "<html>"),
       "validation error: invalid assignment parser response JSON: *"},
      {ScriptedReply::raw(200, R"({"choices":"none"})"),
       "validation error: invalid assignment parser chat response: *"},
      {ScriptedReply::raw(200, R"({"choices":[]})"),
       "validation error: assignment parser returned no choices"},
      {ScriptedReply::content_value(JsonValue(nullptr)),
       "validation error: assignment parser returned no content"},
      {ScriptedReply::content_value(JsonValue(uint64_t{5})),
       "validation error: unsupported assignment parser content shape: 5"},
      {ScriptedReply::content_value(*parse_json_value(R"([{"type":"image"},{"text":7}])")),
       "validation error: assignment parser content array did not include text"},
      {ScriptedReply::content("没有可用的解析"),
       "validation error: assignment parser output did not include JSON"},
      {ScriptedReply::content(R"(结果 {"title":"T")"),
       "validation error: assignment parser output did not include complete JSON"},
      {ScriptedReply::content(draft_json("T", "", "0.8", R"([{"kind":"notify_usr","value":{}}])")),
       "validation error: invalid assignment parser output: unknown variant `notify_usr`*"},
      {ScriptedReply::content(R"({"instruction":"I"})"),
       "validation error: invalid assignment parser output: missing field `title`*"},
      {ScriptedReply::content(draft_json(std::string(81, 'T'))),
       "validation error: assignment title must be 1..=80 chars"},
  };
  // Everything is queued first and served in order, so the second loop must walk the table the
  // same way. Each parse has to consume exactly one reply: a second try after the 500 or the 429
  // would shift all later rows.
  for (const auto& c : cases) server_->push(c.reply);
  for (const auto& c : cases) {
    const std::string got = error_of();
    // A trailing star marks a prefix and is cut off before comparing; the rows that use it leave
    // the detail after the prefix unchecked.
    if (c.expected.ends_with('*')) {
      EXPECT_TRUE(got.starts_with(c.expected.substr(0, c.expected.size() - 1))) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST_F(AssignmentParserClient, AcceptedDraftsAreFixedUp) {
  // Two text parts joined by a line feed form one JSON object.
  const std::string whole = draft_json("T", "用户原话", "1.7");
  // The + 1 keeps the comma in the first part, so the cut falls between two members. A line feed
  // there is plain white space in JSON, while inside a string it would make the joined text
  // invalid.
  const size_t cut = whole.find(",\"instruction\"") + 1;
  server_->push(ScriptedReply::content_parts({whole.substr(0, cut), whole.substr(cut)}));
  // Second reply, for the second parse: a blank source, a confidence below zero and a follow-up
  // action in place of the default notification.
  server_->push(ScriptedReply::content(draft_json("T", " ", "-0.2",
                                                  R"([{"kind":"draft_follow_up","value":)"
                                                  R"({"to":["wang@client.example"],"cc":[]}}])")));
  auto high = parse();
  ASSERT_TRUE(high) << high.error().to_string();
  // Out-of-range confidence is clamped instead of refused: 1.7 becomes 1.0 here and -0.2 becomes
  // 0.0 below.
  EXPECT_EQ(high->draft.parser_confidence, 1.0f);
  // A source that is not blank is kept, even though it differs from the sentence passed in.
  EXPECT_EQ(high->draft.source_utterance, "用户原话");
  // The scripted reply carries no usage, and the outcome then leaves it unset instead of reporting
  // zeros.
  EXPECT_FALSE(high->usage);
  auto low = parse();
  ASSERT_TRUE(low) << low.error().to_string();
  EXPECT_EQ(low->draft.parser_confidence, 0.0f);
  // A source of one space counts as missing, so the trimmed sentence replaces it.
  EXPECT_EQ(low->draft.source_utterance, "周五前没回复就提醒我");
  ASSERT_EQ(low->draft.on_unmet_actions.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<UnmetAction::DraftFollowUp>(low->draft.on_unmet_actions[0].v));
}

TEST_F(AssignmentParserClient, AdapterRefusesLocalAndKeylessEndpoints) {
  TierEndpoint endpoint;
  // URL, model and key are all filled in, so the provider name alone causes the refusal, and it is
  // recognised despite its blanks and capitals.
  endpoint.provider = " Local_Heuristic ";
  endpoint.base_url = server_->base_url();
  endpoint.model = "gpt-4o";
  endpoint.api_key = "sk";
  auto local = assignment_parser_adapter(endpoint, "提醒我", {}, {});
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().to_string(),
            "validation error: assignment parser requires a configured model endpoint");
  endpoint.provider = "openai";
  // An absent key is a different case from a blank one: the adapter itself refuses it, with its
  // own message.
  endpoint.api_key.reset();
  auto keyless = assignment_parser_adapter(endpoint, "提醒我", {}, {});
  ASSERT_FALSE(keyless);
  EXPECT_EQ(keyless.error().to_string(),
            "validation error: assignment parser endpoint is missing API key");
  // A key of blanks passes the adapter and is refused by the client.
  endpoint.api_key = "  ";
  auto blank = assignment_parser_adapter(endpoint, "提醒我", {}, {});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().to_string(), "validation error: assignment parser API key is required");
  // Covers all three calls above: none of them may reach the server.
  EXPECT_EQ(server_->request_count(), 0u);
}

TEST(AssignmentParseRunCost, EstimatesWithoutUsageAndCopiesProviderUsage) {
  // The outcome is put together by hand, so no server is needed. Its usage stays unset at first,
  // which selects the estimate.
  AssignmentParserOutcome outcome;
  auto parsed = AssignmentCandidateDraft::from_json(draft_json("T", "S"));
  ASSERT_TRUE(parsed) << parsed.error().to_string();
  outcome.draft = *parsed;
  const std::string utterance(40, 'u');
  // The lengths are chosen for the sum below: 20 for the id and 18 for the address make 38, and
  // the missing name adds nothing.
  const std::vector<MailboxAccount> accounts = {
      account(std::string(20, 'i'), std::string(18, 'e'), std::nullopt)};

  HarnessRunCost cost = assignment_parse_run_cost(HarnessRunCost{}, "openai", "gpt-4o", outcome,
                                                  utterance, accounts, {});
  EXPECT_EQ(cost.usage_source, UsageSource::Estimated);
  // One token is counted per four bytes, on top of a fixed 2200 bytes. 40 + 38 + 2200 is 2278, and
  // integer division gives 569, dropping the half.
  EXPECT_EQ(cost.input_tokens_uncached, (40u + 38u + 2200u) / 4);
  EXPECT_EQ(cost.input_tokens_cache_read, 0u);
  // The output is estimated from the draft written back as JSON, not from the reply's own text,
  // which may have held prose around it.
  EXPECT_EQ(cost.output_tokens, outcome.draft.to_json()->size() / 4);
  // The fields are positional: uncached input, cache read, cache write, output. 569 repeats the
  // result of the division above, so it has to change along with those lengths.
  UsageFields estimated{569, 0, 0, cost.output_tokens};
  EXPECT_EQ(cost.price_micros, estimate_price_micros("openai", "gpt-4o", estimated));

  // Projects count with their id and title; the display name with its bytes.
  const std::vector<MailboxAccount> named = {account("m", "e", "名字")};
  const std::vector<FocusProject> projects = {project("focus_1", "报价", FocusStatus::Active)};
  cost =
      assignment_parse_run_cost(HarnessRunCost{}, "openai", "gpt-4o", outcome, "", named, projects);
  // Sizes are in UTF-8 bytes: each of the two-character names takes 6. Id and address give 2, the
  // name 6, the project id 7 and its title 6, so 2221 / 4 is 555. The project's status is not
  // counted.
  EXPECT_EQ(cost.input_tokens_uncached, (2u + 6u + 7u + 6u + 2200u) / 4);

  // Four different numbers, so that a swapped field would show. Once usage is present the lengths
  // no longer matter, and the same utterance and accounts as in the first case leave the counts
  // untouched.
  outcome.usage = UsageFields{100, 20, 5, 40};
  cost = assignment_parse_run_cost(HarnessRunCost{}, "openai", "gpt-4o", outcome, utterance,
                                   accounts, {});
  EXPECT_EQ(cost.usage_source, UsageSource::Provider);
  EXPECT_EQ(cost.input_tokens_uncached, 100u);
  EXPECT_EQ(cost.input_tokens_cache_read, 20u);
  EXPECT_EQ(cost.input_tokens_cache_write, 5u);
  EXPECT_EQ(cost.output_tokens, 40u);
  // The price is worked out from the reported usage, cache counts included, and not from the
  // estimate.
  EXPECT_EQ(cost.price_micros, estimate_price_micros("openai", "gpt-4o", *outcome.usage));
}

}  // namespace
}  // namespace tandrel

// The decision extractor: its fixed prompts, the checks of the model's answer against the mail
// (every refusal text), the deadline sources, and one call through the scripted model server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "core/model/decision_extractor_client.h"
#include "core/model/untrusted_text.h"
#include "core/records/model_outputs.h"
#include "core/text/text_helpers.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;
using testing::ScriptedUsage;

UtcTime decision_extractor_at(std::string_view text) { return *parse_rfc3339(text); }

// Projects built here share priority, keywords and the person waited on; desired_outcome keeps its
// default. Tests that need other values change them afterwards.
FocusProject decision_extractor_project(std::string id, std::string title,
                                        std::optional<UtcTime> due_at) {
  FocusProject p;
  p.id = std::move(id);
  p.title = std::move(title);
  p.waiting_on = WaitingOn::person("王经理");
  p.due_at = due_at;
  p.priority = FocusPriority::Top;
  p.keywords = {"报价", "合同"};
  return p;
}

// A mail with a body, a preview, an AI summary and three focus projects: a hit with a due time
// (focus_a), a hit without one (focus_b), and one the mail does not hit (focus_c).
DecisionExtractorInput mail_input() {
  // Each part of the mail holds words the others lack, so a check can tell which part was
  // searched: "合同附件" is in the preview alone and "尽快答复" in the summary alone. The body has a tab
  // and a blank inside one phrase, for the matching that ignores white space.
  DecisionExtractorInput in;
  in.sender = "王经理 <wang@example.com>";
  in.subject = "Quote Approval";
  in.body_text = "您好，\n请在周五前\t确认 报价。\nThanks";
  in.sanitized_preview = "预览：合同附件已更新";
  in.ai_summary = "对方希望尽快答复";
  in.received_at = decision_extractor_at("2025-05-19T08:30:00.5Z");
  in.focus_projects = {
      decision_extractor_project("focus_a", "报价", decision_extractor_at("2025-05-23T10:00:00Z")),
      decision_extractor_project("focus_b", "合同", std::nullopt),
      decision_extractor_project("focus_c", "招聘", decision_extractor_at("2025-06-01T00:00:00Z"))};
  // focus_c is missing from the hits although it is a listed project with a due time, which the
  // deadline source checks need.
  in.focus_hits = {{"focus_a", FocusPriority::Top, HitKind::Keyword, "报价"},
                   {"focus_b", FocusPriority::Top, HitKind::AiSemantic, std::nullopt}};
  return in;
}

// Flattens the three possible results for table tests: the error text, "none" when there is no
// decision, or the decision's fields in one line. Times are printed in UTC. The focus hits are not
// printed, so tests compare them separately.
std::string decision_extractor_outcome_text(const CoreResult<std::optional<ExtractedDecision>>& r) {
  if (!r) return r.error().to_string();
  if (!*r) return "none";
  const ExtractedDecision& d = **r;
  std::string out = "ask=" + d.ask_text + " evidence=" + d.evidence_excerpt +
                    " urgency=" + std::string(enum_name(d.urgency));
  out += " deadline=" + (d.deadline ? format_rfc3339(*d.deadline) : std::string("none"));
  out += " source=" +
         (d.deadline_source ? std::string(enum_name(*d.deadline_source)) : std::string("none"));
  return out;
}

TEST(DecisionExtractorPrompt, SystemPromptIsTheFixedText) {
  const std::string_view prompt = decision_extractor_system_prompt();
  EXPECT_EQ(prompt.size(), 2698u);
  // The digest changes with any byte. The size, the ending and the search for carriage returns
  // help to tell what kind of change it was; this prompt uses bare line feeds, unlike the
  // classifier's.
  EXPECT_EQ(sha256_hex(prompt), "995bd4b4f3af837047598fbd764166609a2bd88bcb71dbb832cad99966c19277");
  EXPECT_TRUE(prompt.ends_with("   - `low` = 可选回复、低优先级反馈征集\n"));
  EXPECT_EQ(prompt.find('\r'), std::string_view::npos);
}

// The first input mixes present and absent values so that each fallback stands next to a filled
// field; the second leaves out everything optional.
TEST(DecisionExtractorPrompt, UserPromptRendersEveryPlaceholder) {
  DecisionExtractorInput in = mail_input();
  in.sanitized_preview.reset();
  // Dropping focus_c leaves focus_a and focus_b, so index 1 below is focus_b. It is then stripped
  // of keywords and given an outcome, to be the opposite of focus_a in nearly every column.
  in.focus_projects.pop_back();
  in.focus_projects[1].keywords.clear();
  in.focus_projects[1].desired_outcome = "签约";
  in.focus_projects[1].priority = FocusPriority::Normal;
  in.focus_projects[1].waiting_on = WaitingOn::nothing();
  // This hit names a project that is not in the list. Its row is still printed with the id, and
  // the title is replaced by "unknown focus".
  in.focus_hits.push_back({"focus_gone", FocusPriority::Normal, HitKind::Keyword, "招聘"});
  // Rows within a list are joined by bare line feeds, while the template's own lines end in CR LF.
  // The mail body keeps its tab and line breaks; white space is ignored when evidence is matched,
  // not when the prompt is written.
  EXPECT_EQ(
      render_decision_extractor_prompt(in),
      std::string(kUntrustedMailNote) +
          "\r\n\r\n<mail_content>\r\n"
          "邮件头：\r\n"
          "- 发件人：王经理 <wang@example.com>\r\n"
          "- 主题：Quote Approval\r\n"
          "- 接收时间：2025-05-19T08:30:00.500+00:00\r\n"
          "\r\n"
          "ClassifyImportance 阶段的中文摘要：\r\n"
          "对方希望尽快答复\r\n"
          "\r\n"
          "授权的清洗预览：\r\n"
          "（无）\r\n"
          "\r\n"
          "授权的正文：\r\n"
          "您好，\n请在周五前\t确认 报价。\nThanks\r\n"
          "</mail_content>\r\n"
          "\r\n"
          "当前焦点（用户显式输入，不是邮件事实）：\r\n"
          "- id=focus_a | 标题=报价 | priority=top | waiting_on=人：王经理 | desired_outcome=无 | "
          "due_at=2025-05-23T10:00:00+00:00 | keywords=报价 / 合同\n"
          "- id=focus_b | 标题=合同 | priority=normal | waiting_on=无明确卡点 | "
          "desired_outcome=签约 | due_at=无 | keywords=无\r\n"
          "\r\n"
          "本邮件焦点命中：\r\n"
          "- focus_id=focus_a | title=报价 | hit_kind=keyword | matched_term=报价\n"
          "- focus_id=focus_b | title=合同 | hit_kind=ai_semantic | matched_term=无\n"
          "- focus_id=focus_gone | title=未知焦点 | hit_kind=keyword | matched_term=招聘\r\n");

  DecisionExtractorInput bare;
  bare.sender = "a@b.c";
  // A placeholder in the subject must stay as text. The body is unset here, so expanding it would
  // print the "no body" phrase in the subject line.
  bare.subject = "{{body_text}}";
  bare.received_at = decision_extractor_at("2025-05-19T08:30:00Z");
  EXPECT_EQ(render_decision_extractor_prompt(bare),
            std::string(kUntrustedMailNote) +
                "\r\n\r\n<mail_content>\r\n"
                "邮件头：\r\n- 发件人：a@b.c\r\n- 主题：{{body_text}}\r\n"
                "- 接收时间：2025-05-19T08:30:00+00:00\r\n\r\n"
                "ClassifyImportance 阶段的中文摘要：\r\n（无）\r\n\r\n"
                "授权的清洗预览：\r\n（无）\r\n\r\n"
                "授权的正文：\r\n（无授权正文）\r\n</mail_content>\r\n\r\n"
                "当前焦点（用户显式输入，不是邮件事实）：\r\n（无当前焦点）\r\n\r\n"
                "本邮件焦点命中：\r\n（本邮件未命中当前焦点）\r\n");
}

TEST(DecisionExtractorChecks, EachRuleInOrderWithItsText) {
  const std::string p = "validation error: decision extractor ";
  const std::string ok = "ask=确认报价 evidence=";
  struct Case {
    std::string reply;
    std::string expected;
  };
  // The rules run in the order of the rows, and the first one broken is reported. Evidence may
  // come from the sender, subject, body or preview. Urgency is trimmed and lower-cased, and null
  // means normal, but an empty string is an error. The deadline is stricter: exactly "null" or an
  // empty string means none, while "NULL" or " null" goes to the time parser and fails there. A
  // lower-case t or a blank between date and time is accepted, and 18:00 at +08:00 becomes 10:00Z.
  const Case cases[] = {
      // Nothing after the flag is looked at.
      {R"({"is_decision_request":false,"ask_text":"x","urgency":"??","deadline":"soon"})", "none"},
      {R"({})", "none"},
      {R"({"is_decision_request":true,"ask_text":" \u3000","evidence_excerpt":"报价"})",
       p + "returned is_decision_request=true but ask_text is empty"},
      {R"({"is_decision_request":true,"ask_text":"确认报价"})", p + "evidence_excerpt is required"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":" \n "})",
       p + "evidence_excerpt is required"},
      // Blanks, tabs and line breaks do not count; letters must match in case.
      {R"({"is_decision_request":true,"ask_text":" 确认报价 ","evidence_excerpt":" 请在周五前确认报价 "})",
       ok + "请在周五前确认报价 urgency=normal deadline=none source=none"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"quote approval"})",
       p + "evidence_excerpt did not match the source mail (verbatim required)"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"Quote Approval"})",
       ok + "Quote Approval urgency=normal deadline=none source=none"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"wang@example"})",
       ok + "wang@example urgency=normal deadline=none source=none"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"合同附件"})",
       ok + "合同附件 urgency=normal deadline=none source=none"},
      // The AI summary is the model's own words, not the mail.
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"尽快答复"})",
       p + "evidence_excerpt did not match the source mail (verbatim required)"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"报价","urgency":" URGENT "})",
       ok + "报价 urgency=urgent deadline=none source=none"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"报价","urgency":""})",
       p + "returned unknown urgency: "},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"报价","urgency":" High"})",
       p + "returned unknown urgency: high"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"报价","urgency":null,"deadline":"null"})",
       ok + "报价 urgency=normal deadline=none source=none"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"报价","deadline":""})",
       ok + "报价 urgency=normal deadline=none source=none"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"报价","deadline":"NULL"})",
       p + "deadline is not RFC3339: input contains invalid characters"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"报价","deadline":" null"})",
       p + "deadline is not RFC3339: input contains invalid characters"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"报价","deadline":"2025-05-23"})",
       p + "deadline is not RFC3339: premature end of input"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"报价","deadline":"2025-05-23T18:00:00Z 前"})",
       p + "deadline is not RFC3339: trailing input"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"报价","deadline":"2025-13-23T18:00:00Z"})",
       p + "deadline is not RFC3339: input is out of range"},
      // A date-time the lenient stored-record reader would take is still refused here.
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"报价","deadline":"2025-05-23T18:00:00 UTC"})",
       p + "deadline is not RFC3339: input contains invalid characters"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"报价","deadline":"2025-05-20T18:00:00+08:00"})",
       p + "deadline_source is required when deadline is set"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"报价","deadline":"2025-05-20t18:00:00.25+08:00","deadline_source":"mail_text","urgency":"low"})",
       ok + "报价 urgency=low deadline=2025-05-20T10:00:00.250Z source=mail_text"},
      {R"({"is_decision_request":true,"ask_text":"确认报价","evidence_excerpt":"报价","deadline":"2025-05-20 18:00:00+08:00","deadline_source":"mail_text"})",
       ok + "报价 urgency=normal deadline=2025-05-20T10:00:00Z source=mail_text"},
  };
  const DecisionExtractorInput input = mail_input();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Every reply in the table is readable JSON of the right types, so the errors compared below
    // come from validate_decision_output and not from the reader.
    auto output = ModelDecisionOutput::from_json(c.reply);
    ASSERT_TRUE(output) << output.error().to_string();
    EXPECT_EQ(decision_extractor_outcome_text(validate_decision_output(*output, input)),
              c.expected);
  }
}

TEST(DecisionExtractorChecks, EvidenceLengthCountsCharactersNotBytes) {
  DecisionExtractorInput input = mail_input();
  std::string long_run;
  // Each character takes 3 bytes in UTF-8, so 241 of them make 723 bytes.
  for (int i = 0; i < 241; ++i) long_run += "报";
  input.body_text = long_run;
  ModelDecisionOutput output;
  output.is_decision_request = true;
  // The cut at 720 bytes falls between two characters, which leaves exactly 240.
  output.ask_text = "确认报价";
  // 240 Chinese characters are 720 bytes and pass; one more fails before the verbatim check.
  output.evidence_excerpt = long_run.substr(0, 720);
  auto fits = validate_decision_output(output, input);
  ASSERT_TRUE(fits) << fits.error().to_string();
  ASSERT_TRUE(*fits);
  EXPECT_EQ((*fits)->evidence_excerpt.size(), 720u);
  // The hits in the result come from the input, not from the model's answer.
  EXPECT_EQ((*fits)->focus_hits, input.focus_hits);
  // This excerpt equals the body and would pass as verbatim, so the length limit is the one rule
  // that can refuse it.
  output.evidence_excerpt = long_run;
  EXPECT_EQ(decision_extractor_outcome_text(validate_decision_output(output, input)),
            "validation error: decision extractor evidence_excerpt exceeds 240 chars");
}

TEST(DecisionExtractorChecks, DeadlineSources) {
  const std::string p = "validation error: decision extractor ";
  // This is the due time of focus_a in mail_input, so the rows that use it with focus_a meet the
  // equality rule unless they shift it.
  const UtcTime due_a = decision_extractor_at("2025-05-23T10:00:00Z");
  const std::optional<UtcTime> none;
  struct Case {
    std::optional<UtcTime> deadline;
    std::optional<std::string> source;
    std::optional<std::string> focus_id;
    std::string expected;
  };
  // Source and focus id are trimmed, and "null" in any case counts as absent. The source is also
  // lower-cased, but the id is not: " focus_a " is found and "FOCUS_A" is unknown. A focus
  // deadline needs a listed project, a hit on it and a due time: focus_c lacks the hit and focus_b
  // the due time. Times are compared in whole seconds, so half a second more is accepted and one
  // second more is refused.
  const Case cases[] = {
      {none, std::nullopt, std::nullopt, "none"},
      {none, " Null ", "focus_a", "none"},
      {none, "mail_text", std::nullopt, p + "returned deadline_source without deadline"},
      {due_a, std::nullopt, std::nullopt, p + "deadline_source is required when deadline is set"},
      {due_a, " NULL ", std::nullopt, p + "deadline_source is required when deadline is set"},
      {due_a, " Mail_Text ", std::nullopt, "mail_text"},
      {due_a, "USER_PROVIDED", std::nullopt, p + "cannot emit user_provided deadline_source"},
      {due_a, "Calendar ", std::nullopt, p + "returned unknown deadline_source: calendar"},
      {due_a, "focus_project", " null",
       p + "deadline_focus_id is required for focus_project deadline"},
      {due_a, "focus_project", "FOCUS_A", p + "referenced unknown focus_project deadline"},
      {decision_extractor_at("2025-06-01T00:00:00Z"), "focus_project", "focus_c",
       p + "used focus_project deadline without a focus hit"},
      {due_a, "focus_project", "focus_b", p + "referenced focus_project without due_at"},
      {UtcTime{due_a.seconds, 500'000'000}, "focus_project", " focus_a ", "focus_project"},
      {UtcTime{due_a.seconds + 1, 0}, "focus_project", "focus_a",
       p + "focus_project deadline must equal the focus due_at"},
  };
  const DecisionExtractorInput input = mail_input();
  for (const Case& c : cases) {
    // Source and id together name the failing row; the deadline is left out of the trace.
    SCOPED_TRACE(c.source.value_or("<none>") + " / " + c.focus_id.value_or("<none>"));
    auto got = check_deadline_source(c.deadline, c.source, c.focus_id, input);
    // Three outcomes become one string: the error text, the source's name, or "none" when no
    // deadline source applies.
    const std::string text = !got ? got.error().to_string()
                                  : (*got ? std::string(enum_name(**got)) : std::string("none"));
    EXPECT_EQ(text, c.expected);
  }
}

// Each test gets a new server. The endpoint's values are padded to show which ones are cleaned
// before use.
class DecisionExtractorCall : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("SSL_CERT_FILE");
    std::string why;
    server_ = OpenAiServer::start(why);
    ASSERT_TRUE(server_) << why;
    // The two slashes at the end of the URL and the blanks around the key must disappear from the
    // request, whereas the model name goes out with its blanks.
    endpoint_ = ModelEndpoint{" OpenAI ", server_->base_url() + "//", " model-x ", " sk-1 ", 30};
  }
  std::unique_ptr<OpenAiServer> server_;
  ModelEndpoint endpoint_;
};

TEST_F(DecisionExtractorCall, SendsTheFixedRequestAndReadsAFencedAnswer) {
  // 18:00 at +08:00 is 10:00 UTC, the due time of focus_a, and focus_a is among the hits, so this
  // answer satisfies the focus_project rules. Moving either time alone would turn the reply into
  // an error.
  server_->push(ScriptedReply::content(
      "好的：\n```json\n{\"is_decision_request\":true,\"ask_text\":\"确认报价\","
      "\"evidence_excerpt\":\"请在周五前确认报价\",\"urgency\":\"urgent\","
      "\"deadline\":\"2025-05-23T18:00:00+08:00\",\"deadline_source\":\"focus_project\","
      "\"deadline_focus_id\":\"focus_a\"}\n```",
      ScriptedUsage{300, 40, std::nullopt}));
  const DecisionExtractorInput input = mail_input();
  auto out = run_decision_extractor(endpoint_, input);
  ASSERT_TRUE(out) << out.error().to_string();
  ASSERT_TRUE(out->decision);
  // The evidence is kept as the model wrote it, without the tab and the blank that the body has
  // inside the phrase.
  EXPECT_EQ(*out->decision,
            (ExtractedDecision{"确认报价", "请在周五前确认报价", input.focus_hits,
                               decision_extractor_at("2025-05-23T10:00:00Z"),
                               DecisionUrgency::Urgent, DeadlineSource::FocusProject}));
  ASSERT_TRUE(out->usage);
  // No cached count was reported, so all 300 input tokens count as uncached.
  EXPECT_EQ(out->usage->uncached_input, 300u);
  EXPECT_EQ(out->usage->output, 40u);

  const auto request = server_->requests().at(0);
  EXPECT_EQ(request.path, "/v1/chat/completions");
  EXPECT_EQ(request.header("authorization"), "Bearer sk-1");
  // Keys in byte order at every level; the model as configured, untrimmed.
  EXPECT_EQ(request.body,
            R"({"max_tokens":500,"messages":[{"content":)" +
                JsonValue(decision_extractor_system_prompt()).dump() +
                R"(,"role":"system"},{"content":)" +
                JsonValue(render_decision_extractor_prompt(input)).dump() +
                R"(,"role":"user"}],"model":" model-x ","response_format":{"type":"json_object"},)"
                R"("temperature":0.0})");
}

// The three answers fail at different stages: the first reads well but quotes words that are not
// in the mail, the second has a string where a boolean belongs, and the third has its braces in
// the wrong order, so no object can be cut out. The first is a validation error and the others are
// classification errors.
TEST_F(DecisionExtractorCall, CheckFailuresAndUnreadableAnswersAreErrors) {
  server_->push(ScriptedReply::content(
      R"({"is_decision_request":true,"ask_text":"确认","evidence_excerpt":"不在邮件里"})"));
  server_->push(ScriptedReply::content(R"({"is_decision_request":"yes"})"));
  server_->push(ScriptedReply::content(R"(} 先闭后开 {)"));
  const std::string expected[] = {
      "validation error: decision extractor evidence_excerpt did not match the source mail "
      "(verbatim required)",
      "classification error: invalid decision extractor output: ",
      "classification error: decision extractor output did not include complete JSON",
  };
  for (const std::string& text : expected) {
    auto out = run_decision_extractor(endpoint_, mail_input());
    ASSERT_FALSE(out) << text;
    // Only the start is compared, because the second message goes on with the JSON reader's own
    // detail.
    EXPECT_TRUE(out.error().to_string().starts_with(text)) << out.error().to_string();
  }
}

}  // namespace
}  // namespace tandrel

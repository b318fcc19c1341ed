// The reply composer: its fixed system prompt, the rendered user prompt, the conversion of the
// model's answer into a draft or a refusal, and one call against the scripted model server.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/compose_reply_client.h"
#include "core/model/untrusted_text.h"
#include "testing/openai_server.h"

namespace tandrel {
namespace {

using testing::OpenAiServer;
using testing::ScriptedReply;

UtcTime compose_reply_at(std::string_view text) { return *parse_rfc3339(text); }

// The full text is compared, so any edit to the prompt needs the same edit here. Adjacent literals
// are joined without a break; a line ends only where CR LF is written out.
TEST(ComposeReplyPrompt, SystemPromptIsPinnedByItsBytes) {
  const std::string expected =
      "你是坦德尔的\"邮件回复起草助手\"（plan 18 · ComposeReply）。你的唯一任务：基于源邮件 + "
      "用户意图 + 已批准记忆，起草一封纯文本邮件草稿。\r\n"
      "\r\n"
      "硬规则（违反任意一条 = 输出 `{\"refused\": true, \"reason\": \"<原因>\"}` "
      "而不是编造）：\r\n"
      "\r\n"
      "1. **不替用户做决定。** 用户没说同意/拒绝/接受/放弃时，你的草稿要保持\"中性确认 + "
      "礼貌追问下一步\"，不要替用户表态。\r\n"
      "2. **不编造事实。** 不出现源邮件 / "
      "记忆中不存在的人名、价格、日期、链接、附件、文件名。如需追问，明确写 \"请确认 X\"，"
      "不要写 \"X 是 Y\"。\r\n"
      "3. **语言。** 严格按 `language_preference` 输出（zh-CN / en / ja / ...）；若源邮件 ≠ "
      "偏好语言，按偏好语言写正文，但收件人称呼可保留对方原语言的姓名格式。\r\n"
      "4. **正文长度。** 200 字（zh-CN）/ 150 words（en）以内；超出请压缩。\r\n"
      "5. **不写自己的话。** 不要在草稿里写 \"（AI 生成，请审阅）\" \"供参考\" "
      "这类元说明；用户会自己审阅。\r\n"
      "6. **签名。** 默认不写签名行（用户邮箱客户端会自带）。除非 `language_preference` 是 en "
      "且无显式 user signature，可写一个 \"Best,\" 占位行。\r\n"
      "7. **收件人。** `recipients_to` 默认 = 源邮件 "
      "From。除非用户在意图里显式要求改人，否则不要换。`recipients_cc` 默认 = 源邮件 Cc "
      "的子集（去掉用户自己的地址），不要主动新增。\r\n"
      "\r\n"
      "输出必须是恰好一个 JSON 对象，不要带 markdown 代码围栏。两种结构二选一：\r\n"
      "\r\n"
      "成功：\r\n"
      "{\r\n"
      "  \"refused\": false,\r\n"
      "  \"subject\": \"回复主题（zh-CN 建议以「Re: 」起头，en 建议 \\\"Re: ...\\\"，"
      "对话连续性更好）\",\r\n"
      "  \"body\": \"邮件正文（纯文本，可有换行）\",\r\n"
      "  \"recipients_to\": [\"alice@example.com\", ...],\r\n"
      "  \"recipients_cc\": [\"cc@example.com\", ...],\r\n"
      "  \"language\": \"zh-CN\"\r\n"
      "}\r\n"
      "\r\n"
      "拒绝（仅当违反上面任一硬规则、源邮件信息量不足以起草、或用户意图自相矛盾时）：\r\n"
      "{\r\n"
      "  \"refused\": true,\r\n"
      "  \"reason\": \"<≤120 字，中文，说明拒绝理由 + 用户该补什么信息>\"\r\n"
      "}\r\n";
  EXPECT_EQ(compose_reply_system_prompt(), expected);
  // This counts UTF-8 bytes, in which a Chinese character takes three. It also catches the same
  // edit made in both places, unless the length happens to stay equal.
  EXPECT_EQ(compose_reply_system_prompt().size(), 2155u);
}

// Everything the template prints is set except body_access_note, which shows what an empty note
// leaves behind. The blanks around the first memory entry, the bare line feed in the body and the
// half second in the time are there to show what gets trimmed or reformatted and what does not.
// The call test uses this input too.
ComposeReplyInput full_input() {
  ComposeReplyInput in;
  in.language_preference = "zh-CN";
  in.self_introduction = std::string("我是采购部小李");
  in.user_intent = std::string("同意报价，询问交期");
  in.source_from = "王经理 <wang@example.com>";
  in.source_to = {"li@example.com", "zhao@example.com"};
  in.source_cc = {"boss@example.com"};
  in.source_received_at = compose_reply_at("2024-03-01T08:00:00.5Z");
  in.source_subject = "报价确认";
  in.source_summary = std::string("对方给出 30 万报价");
  in.decision_ask = std::string("是否接受报价");
  in.source_body = std::string("请在周五前确认。\n谢谢");
  in.retrieved_memory = {"  供应商A：长期合作 ", "交期（Commitment）"};
  return in;
}

// One input fills the template and the other leaves out what it can, so each optional value is
// seen both printed and replaced. The fallback wording differs by field: the intent and the body
// have their own phrases, the others a plain "none".
TEST(ComposeReplyPrompt, UserPromptRendersEveryPlaceholder) {
  ComposeReplyInput empty;
  empty.language_preference = "en";
  empty.source_from = "wang@example.com";
  empty.source_received_at = compose_reply_at("2024-03-01T08:00:00Z");
  // A placeholder inside mail text stays literal: it is never expanded a second time.
  empty.source_subject = "{{source_body}}";
  // The note is printed above the mail_content tags, not inside them, because it is the program's
  // own statement and not mail text.
  empty.body_access_note = "（正文未授权，AI 不读取，请基于元数据起草）";

  const std::string kNote = std::string(kUntrustedMailNote) + "\r\n\r\n";
  // Memory entries are trimmed, numbered from 1 and joined by a bare line feed, although the
  // template's own lines end in CR LF. The mail body keeps its line feed as it came. In the first
  // case the empty note leaves an empty line before the opening tag.
  const std::pair<ComposeReplyInput, std::string> cases[] = {
      {full_input(),
       kNote + "## 偏好\r\n\r\n- 偏好语言：zh-CN\r\n- 用户自我介绍：我是采购部小李\r\n\r\n"
               "## 用户的回应意图（自由文本）\r\n\r\n同意报价，询问交期\r\n\r\n"
               "## 源邮件\r\n\r\n<mail_content>\r\n- 发件人：王经理 <wang@example.com>\r\n"
               "- 收件人 To：li@example.com, zhao@example.com\r\n- 抄送 Cc：boss@example.com\r\n"
               "- 时间：2024-03-01T08:00:00.500+00:00\r\n- 主题：报价确认\r\n"
               "- AI 摘要：对方给出 30 万报价\r\n- 待回应 ask（来自 "
               "DecisionItem，若有）：是否接受报价\r\n"
               "</mail_content>\r\n"
               "\r\n## 源邮件正文\r\n\r\n\r\n\r\n<mail_content>\r\n请在周五前确认。\n谢谢\r\n"
               "</mail_content>\r\n\r\n"
               "## 已批准记忆（最多 5 条，按相关性排序）\r\n\r\n1. 供应商A：长期合作\n2. "
               "交期（Commitment）\r\n\r\n"
               "## 输出\r\n\r\n严格按系统提示词的 JSON schema 输出，不要任何前后缀。\r\n"},
      {empty,
       kNote +
           "## 偏好\r\n\r\n- 偏好语言：en\r\n- 用户自我介绍：（无）\r\n\r\n"
           "## 用户的回应意图（自由文本）\r\n\r\n（无显式意图）\r\n\r\n"
           "## 源邮件\r\n\r\n<mail_content>\r\n- 发件人：wang@example.com\r\n- 收件人 "
           "To：（无）\r\n- 抄送 Cc：（无）\r\n"
           "- 时间：2024-03-01T08:00:00+00:00\r\n- 主题：{{source_body}}\r\n- AI 摘要：（无）\r\n"
           "- 待回应 ask（来自 DecisionItem，若有）：（无）\r\n</mail_content>\r\n"
           "\r\n## 源邮件正文\r\n\r\n（正文未授权，AI 不读取，请基于元数据起草）\r\n\r\n"
           "<mail_content>\r\n（无授权正文）\r\n</mail_content>\r\n\r\n"
           "## 已批准记忆（最多 5 条，按相关性排序）\r\n\r\n（无）\r\n\r\n"
           "## 输出\r\n\r\n严格按系统提示词的 JSON schema 输出，不要任何前后缀。\r\n"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(render_compose_user_prompt(input), expected);
  }
}

std::string outcome_text(const CoreResult<ComposeOutcome>& r) {
  if (!r) return r.error().to_string();
  if (const auto* refused = std::get_if<ComposeRefused>(&*r)) return "refused|" + refused->reason;
  const auto& d = std::get<ComposeDraft>(*r);
  // The comma is added before an entry when out already holds text, so there is none at the end.
  auto join = [](const std::vector<std::string>& list) {
    std::string out;
    for (const auto& s : list) out += (out.empty() ? "" : ",") + s;
    return out;
  };
  return "draft|" + d.subject + "|" + d.body + "|" + join(d.recipients_to) + "|" +
         join(d.recipients_cc) + "|" + d.language;
}

TEST(ComposeReplyOutcome, ModelAnswersBecomeDraftsRefusalsOrErrors) {
  struct Case {
    std::string answer;
    std::string source_from;
    std::string expected;
  };
  const std::string sender = "王经理 <wang@example.com>";
  // A refusal wins even over a complete draft, and a blank reason gets a default. The subject is
  // trimmed on both sides but the body only at its end, so its indentation survives. To entries
  // that are blank or have no @ are dropped. Repeats within To are matched without regard to ASCII
  // case, so Wang@ and wang@ merge while Ä and ä stay apart; an address may still stand in both To
  // and Cc. A missing or blank language falls back to the preference.
  const Case cases[] = {
      {R"({"refused":true,"reason":" 　"})", sender, "refused|模型未给出拒绝原因"},
      {R"({"refused":true,"reason":" 信息不足 ","subject":"Re: x","body":"b","recipients_to":["a@x.com"]})",
       sender, "refused|信息不足"},
      {R"({"subject":"  Re: 报价 ","body":"  您好：\n  已收到。\n\n \t","recipients_to":["a@x.com"],)"
       R"("recipients_cc":["b@x.com"],"language":" en "})",
       sender, "draft|Re: 报价|  您好：\n  已收到。|a@x.com|b@x.com|en"},
      // Unusable To entries fall back to the source sender, display name and all.
      {R"({"subject":"s","body":"b","recipients_to":[" ","wang"]})", sender,
       "draft|s|b|王经理 <wang@example.com>||zh-CN"},
      {R"({"subject":"s","body":"b","recipients_to":[" ","wang"]})", "wang",
       "validation error: compose reply recipients_to is required"},
      // A bare address the source names keeps the source's display name.
      {R"({"subject":"s","body":"b","recipients_to":["Wang@Example.com","wang@example.com"," li@x.com "]})",
       sender, "draft|s|b|王经理 <wang@example.com>,li@x.com||zh-CN"},
      {R"({"subject":"s","body":"b","recipients_to":["王总 <wang@example.com>"]})", sender,
       "draft|s|b|王总 <wang@example.com>||zh-CN"},
      {R"({"subject":"s","body":"b","recipients_to":["a@x.com"],"recipients_cc":["A@x.com","c@x"]})",
       sender, "draft|s|b|a@x.com|A@x.com,c@x|zh-CN"},
      {R"({"subject":"s","body":"b","recipients_to":["Ä@x.com","ä@x.com"],"language":"  "})",
       sender, "draft|s|b|Ä@x.com,ä@x.com||zh-CN"},
      {R"({})", sender, "validation error: compose reply subject is required"},
      {R"({"subject":" ","body":"b"})", sender,
       "validation error: compose reply subject is required"},
      {R"({"subject":"s","body":" \n\t"})", sender,
       "validation error: compose reply body is required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    // Even an empty object is read without error: absent fields are judged by
    // compose_outcome_from_model, not by the JSON reader.
    auto output = ModelComposeOutput::from_json(c.answer);
    ASSERT_TRUE(output) << output.error().to_string();
    ComposeReplyInput input;
    input.language_preference = "zh-CN";
    input.source_from = c.source_from;
    const auto outcome = compose_outcome_from_model(*output, input);
    EXPECT_EQ(outcome_text(outcome), c.expected);
    // What the conversion accepts must also pass the separate validator, so the two sets of rules
    // cannot drift apart unnoticed.
    if (outcome) {
      EXPECT_TRUE(validate_compose_outcome(*outcome));
    }
  }
}

// The reply's recipients keep the names the source mail gave its sender and its other
// recipients, whichever of them the model writes bare.
TEST(ComposeReplyOutcome, BareAddressesTakeTheSourcesNames) {
  // The model writes LI.NA in capitals, yet it matches li.na in the source Cc, and the source's
  // entry replaces it whole, quoted name and lower-case address included. The ops address has no
  // name in the source and stays bare. The user's own address in source_to is not added to the
  // reply.
  auto output = ModelComposeOutput::from_json(
      R"({"subject":"s","body":"b","recipients_to":["zhang.wei@huaxin-tech.test"],)"
      R"("recipients_cc":["LI.NA@corp.example","ops@corp.example"]})");
  ASSERT_TRUE(output) << output.error().to_string();
  ComposeReplyInput input;
  input.language_preference = "zh-CN";
  input.source_from = "张伟 <zhang.wei@huaxin-tech.test>";
  input.source_to = {"me@corp.example"};
  input.source_cc = {"\"李娜，财务\" <li.na@corp.example>", "ops@corp.example"};
  EXPECT_EQ(outcome_text(compose_outcome_from_model(*output, input)),
            "draft|s|b|张伟 <zhang.wei@huaxin-tech.test>|\"李娜，财务\" "
            "<li.na@corp.example>,ops@corp.example|zh-CN");
}

TEST(ComposeReplyCall, SendsThePromptsAndReadsTheAnswer) {
  ::unsetenv("SSL_CERT_FILE");
  std::string why;
  auto server = OpenAiServer::start(why);
  ASSERT_TRUE(server) << why;
  // The base URL ends in a slash, which must not show up doubled in the request path checked
  // below.
  const ModelEndpoint endpoint{" OpenAI ", server->base_url() + "/", "gpt-4o", "sk-1", 0};

  // The answer sits in a fence after some prose and gives neither recipients nor a language. The
  // draft therefore goes to the source sender, and its language is the input's preference.
  server->push(ScriptedReply::content(
      "草稿如下：\n```json\n{\"subject\":\"Re: 报价确认\",\"body\":\"已确认。\"}\n```"));
  auto drafted = run_compose_reply(endpoint, full_input());
  ASSERT_TRUE(drafted) << drafted.error().to_string();
  EXPECT_EQ(std::get<ComposeDraft>(drafted->outcome),
            (ComposeDraft{"Re: 报价确认", "已确认。", {"王经理 <wang@example.com>"}, {}, "zh-CN"}));
  // The scripted reply reports no token usage, so the result carries none rather than zeros.
  EXPECT_FALSE(drafted->usage);
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].path, "/v1/chat/completions");
  // The request is compared as raw text, which fixes the key order and the way numbers are
  // written. Both prompts go through JsonValue so that their quotes and line breaks are escaped
  // just as in the request.
  EXPECT_EQ(server->requests()[0].body,
            R"({"max_tokens":1200,"messages":[{"content":)" +
                JsonValue(compose_reply_system_prompt()).dump() +
                R"(,"role":"system"},{"content":)" +
                JsonValue(render_compose_user_prompt(full_input())).dump() +
                R"(,"role":"user"}],"model":"gpt-4o","response_format":{"type":"json_object"},)"
                R"("temperature":0.2})");

  // An answer that cannot be read gives a classification error; one that reads well but lacks a
  // required field gives a validation error. Column 16 is the closing quote of "yes": the brace is
  // column 1, the key fills 2 to 10, the colon is 11 and the value runs from 12 to 16.
  const std::pair<std::string, std::string> failures[] = {
      {R"({"refused":"yes"})",
       "classification error: invalid compose reply output: invalid type: string \"yes\", "
       "expected a boolean at line 1 column 16"},
      {R"({"subject":"Re: 报价确认","recipients_to":["a@x.com"]})",
       "validation error: compose reply body is required"},
      {"好的，我来起草", "classification error: compose reply output did not include JSON"},
  };
  // The server from the first call is reused, so each answer is queued just before the call that
  // takes it.
  for (const auto& [answer, expected] : failures) {
    server->push(ScriptedReply::content(answer));
    auto failed = run_compose_reply(endpoint, full_input());
    ASSERT_FALSE(failed) << answer;
    EXPECT_EQ(failed.error().to_string(), expected);
  }
}

}  // namespace
}  // namespace tandrel

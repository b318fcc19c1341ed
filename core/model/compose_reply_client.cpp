/*
 * Turns one source mail and the user's intent into a reply draft or a refusal with a single model
 * call. run_compose_reply drives it: render_compose_user_prompt fills the template, the shared
 * JSON call runs, and compose_outcome_from_model converts the parsed answer. The first failing
 * step ends the run with its error, while a refusal is an ordinary result. Apart from prompt texts
 * built on first use and then left unchanged, no state is kept between calls.
 * validate_compose_outcome stands outside that path and checks a finished outcome on its own.
 */
#include "core/model/compose_reply_client.h"

#include <string_view>
#include <utility>

#include "core/model/model_client.h"
#include "core/model/untrusted_text.h"
#include "core/text/address.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// The label is used for the call and again for reading the answer, so errors from both steps name
// the same operation.
constexpr ModelCallShape kComposeShape{"compose reply", 0.2, 1200};

// These fallback texts are also spelled out in the template's developer note; change both
// together.
constexpr std::string_view kAbsent = "（无）";
constexpr std::string_view kNoIntent = "（无显式意图）";
constexpr std::string_view kNoBody = "（无授权正文）";

// Kept as lines and joined with CR LF once, so the bytes the model sees cannot drift with an
// editor's line-ending settings.
const std::string& compose_user_template() {
  // The mail tags enclose two blocks, headers and body. The access note stands between them,
  // outside the tags, because it is the application's word about the body and not mail text. The
  // summary and the pending ask are fenced along with the headers. Each name in double braces must
  // match a key passed in render_compose_user_prompt.
  static const std::string text = join_prompt_lines({
      "<!--",
      "开发者说明：render_prompt 依次替换 13 个 {{name}} 占位符。",
      "缺省值：自我介绍、收件人 To、抄送 Cc、AI 摘要、待回应 ask、记忆为空时写（无）；",
      "意图为空时写（无显式意图）；正文缺失时写（无授权正文）。",
      "隐私闸门：受保护邮件不给正文，只给 body_access_note 说明。",
      "源邮件的内容放在 mail_content 标签之间，标签前是它的说明。",
      "-->",
      kUntrustedMailNote,
      "",
      "## 偏好",
      "",
      "- 偏好语言：{{language_preference}}",
      "- 用户自我介绍：{{self_introduction}}",
      "",
      "## 用户的回应意图（自由文本）",
      "",
      "{{user_intent}}",
      "",
      "## 源邮件",
      "",
      kMailContentOpen,
      "- 发件人：{{source_from}}",
      "- 收件人 To：{{source_to}}",
      "- 抄送 Cc：{{source_cc}}",
      "- 时间：{{source_received_at}}",
      "- 主题：{{source_subject}}",
      "- AI 摘要：{{source_summary}}",
      "- 待回应 ask（来自 DecisionItem，若有）：{{decision_ask}}",
      kMailContentClose,
      "",
      "## 源邮件正文",
      "",
      "{{body_access_note}}",
      "",
      kMailContentOpen,
      "{{source_body}}",
      kMailContentClose,
      "",
      "## 已批准记忆（最多 5 条，按相关性排序）",
      "",
      "{{retrieved_memory}}",
      "",
      "## 输出",
      "",
      "严格按系统提示词的 JSON schema 输出，不要任何前后缀。",
  });
  return text;
}

// The separator depends on the text built so far, not on the index: "a" and "b" give "a, b", but
// an empty first item adds neither text nor comma. The fallback is for an empty list only, so a
// list of one empty string gives an empty result.
std::string join_or_absent(const std::vector<std::string>& items) {
  if (items.empty()) return std::string(kAbsent);
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

// Numbers start at 1, so " x " and "y" become "1. x" and "2. y" on two lines. A blank item keeps
// its number. The lines are parted by a bare LF, unlike the CR LF of the template around them.
std::string numbered_memory(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::string(kAbsent);
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += std::to_string(i + 1);
    out += ". ";
    out += trim_unicode_whitespace(lines[i]);
  }
  return out;
}

// The result is a view into the caller's optional, which must outlive it. Only a missing value
// selects the fallback; a present but empty string comes back empty.
std::string_view or_text(const std::optional<std::string>& text, std::string_view absent) {
  return text ? std::string_view(*text) : absent;
}

// The text without trailing Unicode white space; leading white space (indentation) stays. One
// forward pass, so a body of only white space costs linear time.
std::string_view trim_trailing_whitespace(std::string_view text) {
  size_t end = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = next_char(text, pos);
    // next_char has already moved pos past the character, so end becomes the offset just behind
    // the last visible one. For two spaces, "a", a space, "b" and a line feed, end stops at 5 and
    // the indentation survives. With white space alone it stays 0 and the result is empty.
    if (!is_unicode_whitespace(c)) end = pos;
  }
  return text.substr(0, end);
}

// Folds missing, empty and blank into one absent value, so callers have a single case to test.
std::optional<std::string> trimmed_non_empty(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view t = trim_unicode_whitespace(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

// The keys in the two answer shapes are the fields compose_outcome_from_model reads; renaming one
// here means changing the model output type as well.
const std::string& compose_reply_system_prompt() {
  static const std::string text = join_prompt_lines({
      R"(你是坦德尔的"邮件回复起草助手"（plan 18 · ComposeReply）。你的唯一任务：基于源邮件 + 用户意图 + 已批准记忆，起草一封纯文本邮件草稿。)",
      "",
      R"(硬规则（违反任意一条 = 输出 `{"refused": true, "reason": "<原因>"}` 而不是编造）：)",
      "",
      R"(1. **不替用户做决定。** 用户没说同意/拒绝/接受/放弃时，你的草稿要保持"中性确认 + 礼貌追问下一步"，不要替用户表态。)",
      R"(2. **不编造事实。** 不出现源邮件 / 记忆中不存在的人名、价格、日期、链接、附件、文件名。如需追问，明确写 "请确认 X"，不要写 "X 是 Y"。)",
      R"(3. **语言。** 严格按 `language_preference` 输出（zh-CN / en / ja / ...）；若源邮件 ≠ 偏好语言，按偏好语言写正文，但收件人称呼可保留对方原语言的姓名格式。)",
      R"(4. **正文长度。** 200 字（zh-CN）/ 150 words（en）以内；超出请压缩。)",
      R"(5. **不写自己的话。** 不要在草稿里写 "（AI 生成，请审阅）" "供参考" 这类元说明；用户会自己审阅。)",
      R"(6. **签名。** 默认不写签名行（用户邮箱客户端会自带）。除非 `language_preference` 是 en 且无显式 user signature，可写一个 "Best," 占位行。)",
      R"(7. **收件人。** `recipients_to` 默认 = 源邮件 From。除非用户在意图里显式要求改人，否则不要换。`recipients_cc` 默认 = 源邮件 Cc 的子集（去掉用户自己的地址），不要主动新增。)",
      "",
      "输出必须是恰好一个 JSON 对象，不要带 markdown 代码围栏。两种结构二选一：",
      "",
      "成功：",
      "{",
      R"(  "refused": false,)",
      R"(  "subject": "回复主题（zh-CN 建议以「Re: 」起头，en 建议 \"Re: ...\"，对话连续性更好）",)",
      R"(  "body": "邮件正文（纯文本，可有换行）",)",
      R"(  "recipients_to": ["alice@example.com", ...],)",
      R"(  "recipients_cc": ["cc@example.com", ...],)",
      R"(  "language": "zh-CN")",
      "}",
      "",
      "拒绝（仅当违反上面任一硬规则、源邮件信息量不足以起草、或用户意图自相矛盾时）：",
      "{",
      R"(  "refused": true,)",
      R"(  "reason": "<≤120 字，中文，说明拒绝理由 + 用户该补什么信息>")",
      "}",
  });
  return text;
}

std::string render_compose_user_prompt(const ComposeReplyInput& input) {
  // The source mail's texts are fenced in the template; defused, they cannot close the fence.
  const std::string from = defuse_mail_text(input.source_from);
  // The list is joined first and then defused as a whole, so every address entry passes through
  // the same treatment.
  const std::string to = defuse_mail_text(join_or_absent(input.source_to));
  const std::string cc = defuse_mail_text(join_or_absent(input.source_cc));
  const std::string received = format_rfc3339_offset(input.source_received_at);
  const std::string subject = defuse_mail_text(input.source_subject);
  const std::string summary = defuse_mail_text(or_text(input.source_summary, kAbsent));
  const std::string ask = defuse_mail_text(or_text(input.decision_ask, kAbsent));
  const std::string body = defuse_mail_text(or_text(input.source_body, kNoBody));
  const std::string memory = numbered_memory(input.retrieved_memory);
  // The note is stripped once, before any filling, because it contains a sample placeholder in
  // double braces that must not reach the model.
  static const std::string tmpl = strip_md_comments(compose_user_template());
  return render_prompt(tmpl, {{"language_preference", input.language_preference},
                              {"self_introduction", or_text(input.self_introduction, kAbsent)},
                              {"user_intent", or_text(input.user_intent, kNoIntent)},
                              {"source_from", from},
                              {"source_to", to},
                              {"source_cc", cc},
                              {"source_received_at", received},
                              {"source_subject", subject},
                              {"source_summary", summary},
                              {"decision_ask", ask},
                              {"body_access_note", input.body_access_note},
                              {"source_body", body},
                              {"retrieved_memory", memory}});
}

namespace {

// The recipients with the names the source mail gave them: a bare address the model wrote that
// the source's sender, To or Cc names (the same address, ASCII case aside) is written as there,
// so the reply goes to "张伟 <zhang.wei@…>" as the mail came from, not to the bare address.
std::vector<std::string> with_source_names(std::vector<std::string> recipients,
                                           const ComposeReplyInput& input) {
  // Holds pointers into input, which outlives this call. The order of adding is the order of
  // preference: sender, then To, then Cc.
  std::vector<const std::string*> named;
  const auto add = [&](const std::string& entry) {
    if (entry.find('<') != std::string::npos) named.push_back(&entry);
  };
  add(input.source_from);
  for (const std::string& entry : input.source_to) add(entry);
  for (const std::string& entry : input.source_cc) add(entry);
  for (std::string& recipient : recipients) {
    // An entry that already has an angle bracket keeps the name the model gave it.
    if (recipient.find('<') != std::string::npos) continue;
    const std::string address = lowercase_angle_address(recipient);
    for (const std::string* entry : named) {
      if (lowercase_angle_address(*entry) == address) {
        recipient = std::string(trim_unicode_whitespace(*entry));
        // Stopping at the first match lets the sender's form of a name win over a different one in
        // To or Cc.
        break;
      }
    }
  }
  // Collected again because the rewriting above may have changed entries that were unique when
  // they came in.
  return collect_unique_addresses(recipients);
}

}  // namespace

CoreResult<ComposeOutcome> compose_outcome_from_model(const ModelComposeOutput& output,
                                                      const ComposeReplyInput& input) {
  if (output.refused) {
    auto reason = trimmed_non_empty(output.reason);
    return ComposeOutcome(
        ComposeRefused{reason ? std::move(*reason) : std::string(kComposeNoRefusalReason)});
  }
  ComposeDraft draft;
  auto subject = trimmed_non_empty(output.subject);
  if (!subject) return unexpected(CoreError::Validation("compose reply subject is required"));
  draft.subject = std::move(*subject);
  // Only the end is trimmed, since leading indentation belongs to the body. The view points into
  // output and is copied into the draft once it is known not to be empty.
  const std::string_view body =
      output.body ? trim_trailing_whitespace(*output.body) : std::string_view();
  if (body.empty()) return unexpected(CoreError::Validation("compose reply body is required"));
  draft.body = std::string(body);
  draft.recipients_to = with_source_names(collect_unique_addresses(output.recipients_to), input);
  if (draft.recipients_to.empty()) {
    // The sender entry is used as the mail gave it, so it needs no name lookup. If it yields no
    // address either, the next check fails the draft.
    draft.recipients_to = collect_unique_addresses({input.source_from});
  }
  if (draft.recipients_to.empty()) {
    return unexpected(CoreError::Validation("compose reply recipients_to is required"));
  }
  // Cc may stay empty: it has no fallback and no check.
  draft.recipients_cc = with_source_names(collect_unique_addresses(output.recipients_cc), input);
  auto language = trimmed_non_empty(output.language);
  // The preference is copied as given, without trimming or a blank check.
  draft.language = language ? std::move(*language) : input.language_preference;
  return ComposeOutcome(std::move(draft));
}

CoreResult<ComposeReplyOutput> run_compose_reply(const ModelEndpoint& endpoint,
                                                 const ComposeReplyInput& input) {
  const std::string user = render_compose_user_prompt(input);
  auto reply = call_json_model(kComposeShape, endpoint, compose_reply_system_prompt(), user);
  if (!reply) return unexpected(std::move(reply).error());
  auto output = read_model_output<ModelComposeOutput>(kComposeShape.label, reply->json_object);
  if (!output) return unexpected(std::move(output).error());
  auto outcome = compose_outcome_from_model(*output, input);
  if (!outcome) return unexpected(std::move(outcome).error());
  // Usage is moved out only here, after every step has succeeded, so a failed run returns just its
  // error.
  return ComposeReplyOutput{std::move(reply->usage), std::move(*outcome)};
}

CoreResult<void> validate_compose_outcome(const ComposeOutcome& outcome) {
  if (const auto* refused = std::get_if<ComposeRefused>(&outcome)) {
    if (is_blank_text(refused->reason)) {
      return unexpected(CoreError::Validation("compose reply refused without reason"));
    }
    return {};
  }
  // The variant has two alternatives and a refusal has already returned, so std::get cannot throw
  // here.
  const auto& draft = std::get<ComposeDraft>(outcome);
  if (is_blank_text(draft.subject)) {
    return unexpected(CoreError::Validation("compose reply subject is required"));
  }
  if (is_blank_text(draft.body)) {
    return unexpected(CoreError::Validation("compose reply body is required"));
  }
  // Only the presence of an entry is checked, not its form; Cc and language are not looked at.
  if (draft.recipients_to.empty()) {
    return unexpected(CoreError::Validation("compose reply recipients_to is required"));
  }
  return {};
}

}  // namespace tandrel

#include "core/model/compose_reply_client.h"

#include <utility>

namespace tandrel {
namespace {

constexpr ModelCallShape kComposeShape{"compose reply", 0.2, 1200};

constexpr std::string_view kComposeSystemPrompt =
    "你是坦德尔的回复起草模型。根据来信和用户意图起草一封纯文本回复，只输出一个 JSON 对象："
    "{\"refused\": boolean, \"reason\": string|null, \"subject\": string, \"body\": string, "
    "\"recipients_to\": [string], \"recipients_cc\": [string], \"language\": string}。"
    "无法起草时 refused 为 true 并给出 reason。\n";

constexpr std::string_view kComposeUserPrompt =
    "语言：{{language}}\n自我介绍：{{self_introduction}}\n用户意图：{{user_intent}}\n"
    "发件人：{{from}}\n收件人：{{to}}\n抄送：{{cc}}\n收到时间：{{received_at}}\n"
    "主题：{{subject}}\n摘要：{{summary}}\n待决事项：{{decision_ask}}\n"
    "正文访问：{{body_access_note}}\n正文：\n{{body}}\n相关记忆：\n{{memory}}\n";

constexpr std::string_view kAbsent = "（无）";

std::string join_lines(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

std::string_view or_absent(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : kAbsent;
}

}  // namespace

ComposeOutcome compose_outcome_from_model(const ModelComposeOutput& output,
                                          const ComposeReplyInput& input) {
  if (output.refused) return ComposeRefused{output.reason.value_or("")};
  return ComposeDraft{output.subject.value_or(""), output.body.value_or(""), output.recipients_to,
                      output.recipients_cc, output.language.value_or(input.language_preference)};
}

CoreResult<ComposeReplyOutput> run_compose_reply(const ModelEndpoint& endpoint,
                                                 const ComposeReplyInput& input) {
  const std::string to = join_lines(input.source_to, ", ");
  const std::string cc = join_lines(input.source_cc, ", ");
  const std::string received = format_rfc3339(input.source_received_at);
  const std::string memory = join_lines(input.retrieved_memory, "\n");
  const std::string user = render_prompt(
      kComposeUserPrompt, {{"language", input.language_preference},
                           {"self_introduction", or_absent(input.self_introduction)},
                           {"user_intent", or_absent(input.user_intent)},
                           {"from", input.source_from},
                           {"to", to.empty() ? kAbsent : std::string_view(to)},
                           {"cc", cc.empty() ? kAbsent : std::string_view(cc)},
                           {"received_at", received},
                           {"subject", input.source_subject},
                           {"summary", or_absent(input.source_summary)},
                           {"decision_ask", or_absent(input.decision_ask)},
                           {"body_access_note", input.body_access_note},
                           {"body", or_absent(input.source_body)},
                           {"memory", memory.empty() ? kAbsent : std::string_view(memory)}});
  auto reply = call_json_model(kComposeShape, endpoint, kComposeSystemPrompt, user);
  if (!reply) return unexpected(std::move(reply).error());
  auto output = read_model_output<ModelComposeOutput>(kComposeShape.label, reply->json_object);
  if (!output) return unexpected(std::move(output).error());
  return ComposeReplyOutput{std::move(reply->usage), compose_outcome_from_model(*output, input)};
}

CoreResult<void> validate_compose_outcome(const ComposeOutcome& outcome) {
  if (const auto* refused = std::get_if<ComposeRefused>(&outcome)) {
    if (is_blank_text(refused->reason)) {
      return unexpected(CoreError::Validation("compose reply refused without reason"));
    }
    return {};
  }
  const auto& draft = std::get<ComposeDraft>(outcome);
  if (is_blank_text(draft.subject)) {
    return unexpected(CoreError::Validation("compose reply subject is required"));
  }
  if (is_blank_text(draft.body)) {
    return unexpected(CoreError::Validation("compose reply body is required"));
  }
  if (draft.recipients_to.empty()) {
    return unexpected(CoreError::Validation("compose reply recipients_to is required"));
  }
  return {};
}

}  // namespace tandrel

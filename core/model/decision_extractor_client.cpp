#include "core/model/decision_extractor_client.h"

#include <utility>

#include "core/records/model_outputs.h"

namespace tandrel {
namespace {

constexpr ModelCallShape kDecisionShape{"decision extractor", 0.0, 500};

constexpr std::string_view kDecisionSystemPrompt =
    "你是坦德尔的决断抽取模型。判断这封邮件是否在等待用户做出决定、回复或确认；若是，抽出唯一一条"
    "归一化的 ask。只输出一个 JSON 对象：{\"is_decision_request\": boolean, \"ask_text\": string, "
    "\"urgency\": \"low\"|\"normal\"|\"urgent\", \"deadline\": RFC3339|null, "
    "\"evidence_excerpt\": string}。\n";

constexpr std::string_view kDecisionUserPrompt =
    "发件人：{{sender}}\n主题：{{subject}}\n收到时间：{{received_at}}\n焦点命中：{{focus_hits}}\n"
    "AI 摘要：{{ai_summary}}\n预览：\n{{preview}}\n正文：\n{{body}}\n";

constexpr std::string_view kAbsent = "（无）";

std::string_view text_or_absent(std::string_view text) { return text.empty() ? kAbsent : text; }

}  // namespace

CoreResult<DecisionExtractorOutput> run_decision_extractor(const ModelEndpoint& endpoint,
                                                           const DecisionExtractorInput& input,
                                                           std::string_view sanitized_preview,
                                                           std::string_view body_text) {
  std::string hits;
  for (const auto& hit : input.focus_hits) {
    if (!hits.empty()) hits += ", ";
    hits += hit;
  }
  const std::string received = format_rfc3339(input.received_at);
  const std::string user = render_prompt(
      kDecisionUserPrompt,
      {{"sender", input.sender},
       {"subject", input.subject},
       {"received_at", received},
       {"focus_hits", text_or_absent(hits)},
       {"ai_summary", input.ai_summary ? std::string_view(*input.ai_summary) : kAbsent},
       {"preview", text_or_absent(sanitized_preview)},
       {"body", text_or_absent(body_text)}});
  auto reply = call_json_model(kDecisionShape, endpoint, kDecisionSystemPrompt, user);
  if (!reply) return unexpected(std::move(reply).error());
  auto output = read_model_output<ModelDecisionOutput>(kDecisionShape.label, reply->json_object);
  if (!output) return unexpected(std::move(output).error());

  DecisionExtractorOutput out;
  out.usage = std::move(reply->usage);
  if (!output->is_decision_request) return out;
  ExtractedDecision decision;
  decision.ask_text = std::string(trim_unicode_whitespace(output->ask_text.value_or("")));
  decision.evidence_excerpt =
      std::string(trim_unicode_whitespace(output->evidence_excerpt.value_or("")));
  decision.focus_hits = input.focus_hits;
  if (output->urgency) {
    auto urgency = from_json_value<DecisionUrgency>(JsonValue(*output->urgency));
    if (!urgency) {
      return unexpected(CoreError::Validation("decision extractor returned unknown urgency: " +
                                              *output->urgency));
    }
    decision.urgency = *urgency;
  }
  if (output->deadline && !is_blank_text(*output->deadline)) {
    auto deadline = parse_rfc3339(trim_unicode_whitespace(*output->deadline));
    if (!deadline) {
      return unexpected(CoreError::Validation("decision extractor returned invalid deadline: " +
                                              *output->deadline));
    }
    decision.deadline = *deadline;
  }
  out.decision = std::move(decision);
  return out;
}

}  // namespace tandrel

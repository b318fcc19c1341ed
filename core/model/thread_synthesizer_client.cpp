#include "core/model/thread_synthesizer_client.h"

#include <utility>

#include "core/records/model_outputs.h"

namespace tandrel {
namespace {

constexpr ModelCallShape kThreadShape{"thread synthesizer", 0.1, 700};

constexpr std::string_view kThreadSystemPrompt =
    "你是坦德尔的主线综合模型。把同一组往来邮件整理成一条主线卡片，只输出一个 JSON 对象："
    "{\"title\": string, \"status_summary\": string, \"waiting_on\": string|null, "
    "\"last_progress\": string|null, \"next_step\": string|null, "
    "\"urgency\": \"calm\"|\"watch\"|\"urgent\"}；信息不足时只输出 "
    "{\"error\": \"insufficient_signal\"}。\n";

constexpr std::string_view kThreadUserPrompt =
    "发件域：{{domain}}\n主题特征：{{signature}}\n焦点命中：{{focus_hits}}\n用户更正：\n{{"
    "corrections}}\n"
    "邮件（新到旧）：\n{{members}}";

constexpr std::string_view kAbsent = "（无）";

std::optional<std::string> card_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty() || trimmed == "null") return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

CoreResult<ThreadSynthesizerOutput> synthesize_thread_line(
    const ModelEndpoint& endpoint, const ThreadSynthesisRequest& request,
    const std::vector<std::string>& focus_corrections) {
  std::string hits;
  for (const auto& hit : request.focus_hits) hits += (hits.empty() ? "" : ", ") + hit;
  std::string corrections;
  for (const auto& line : focus_corrections) corrections += line + "\n";
  std::string members;
  for (const auto& mail : request.members) {
    members += "- " + format_rfc3339(mail.received_at) + " | " + mail.sender + " | " +
               mail.subject + " | " + mail.summary.value_or(std::string(kAbsent)) + "\n";
  }
  const std::string user =
      render_prompt(kThreadUserPrompt,
                    {{"domain", request.sender_domain},
                     {"signature", request.subject_signature},
                     {"focus_hits", hits.empty() ? kAbsent : std::string_view(hits)},
                     {"corrections", corrections.empty() ? kAbsent : std::string_view(corrections)},
                     {"members", members}});
  auto reply = call_json_model(kThreadShape, endpoint, kThreadSystemPrompt, user);
  if (!reply) return unexpected(std::move(reply).error());
  auto output = read_model_output<ModelThreadOutput>(kThreadShape.label, reply->json_object);
  if (!output) return unexpected(std::move(output).error());

  ThreadSynthesizerOutput out;
  out.usage = std::move(reply->usage);
  if (output->error) {
    const std::string error(trim_unicode_whitespace(*output->error));
    if (error == "insufficient_signal") {
      out.result = NoThreadLine{error};
      return out;
    }
    return unexpected(
        CoreError::Validation("thread synthesizer refused to synthesize: " + *output->error));
  }
  SynthesizedThread thread;
  thread.title = std::string(trim_unicode_whitespace(output->title.value_or("")));
  if (thread.title.empty()) {
    return unexpected(CoreError::Validation("thread synthesizer title is required"));
  }
  thread.status_summary = std::string(trim_unicode_whitespace(output->status_summary.value_or("")));
  if (thread.status_summary.empty()) {
    return unexpected(CoreError::Validation("thread synthesizer status_summary is required"));
  }
  thread.waiting_on = card_text(output->waiting_on);
  thread.last_progress = card_text(output->last_progress);
  thread.next_step = card_text(output->next_step);
  if (output->urgency) {
    auto urgency = from_json_value<ThreadUrgency>(JsonValue(*output->urgency));
    if (!urgency) {
      return unexpected(CoreError::Validation("thread synthesizer returned unknown urgency: " +
                                              *output->urgency));
    }
    thread.urgency = *urgency;
  }
  out.result = std::move(thread);
  return out;
}

}  // namespace tandrel

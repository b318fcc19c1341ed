/*
 * Makes the recent-mail digest in one straight pass: resolve a tier, gather the events the privacy
 * gate admits, send them as one fenced JSON document, then check the model's answer. Each step
 * that fails returns its error at once, and the provider and key checks run before any mail is
 * read. The result pairs the model's summary with the very entries it was shown, plus a cost
 * record. The limit parsed from the tool input is clamped again where it is used.
 */
#include "app/ai/inbox_summary.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "app/ai/ai_service.h"
#include "app/ai/model_reply.h"
#include "app/ai/model_tiers.h"
#include "app/service_context.h"
#include "app/stored/form_rules.h"
#include "app/wire/json_forms.h"
#include "core/model/model_call.h"
#include "core/model/model_client.h"
#include "core/model/untrusted_text.h"
#include "core/net/http_client.h"
#include "core/pipeline/privacy_gate.h"
#include "core/text/text_helpers.h"

namespace tandrel {

namespace {

constexpr size_t kSummaryPreviewChars = 120;
constexpr size_t kErrorBodyChars = 512;
constexpr std::chrono::milliseconds kTimeout{45000};
constexpr uint64_t kPromptOverheadBytes = 600;

constexpr std::string_view kInboxSummarySystemPrompt =
    "你是雀语的收件箱摘要器。只根据用户提供的 JSON 邮件摘要/预览写中文摘要，不要编造未出现的信息。"
    "ONLY a JSON object, no markdown, no explanation. JSON shape: {\"summary\": string, "
    "\"highlights\": string[]}.";

// Both the input parser and the summary builder go through here, so a caller that passes its own
// limit is bounded too: 0 becomes 1 and 500 becomes 30.
uint64_t clamp_limit(uint64_t limit) {
  return std::clamp<uint64_t>(limit, 1, kRecentInboxMaxLimit);
}

// One event as the model sees it: its headers, and its stored preview and AI summary only where
// the privacy gate lets them through.
JsonValue event_entry(const MailEvent& e, const MailAccess& access) {
  JsonValue::Object entry;
  entry["id"] = JsonValue(e.id);
  // The key is set in either case: a preview the gate withholds and one the event lacks yield the
  // same default value, so the model cannot tell them apart.
  entry["preview"] = access.summary() && e.body_preview
                         ? JsonValue(truncate_chars(*e.body_preview, kSummaryPreviewChars))
                         : JsonValue();
  entry["receivedAt"] = JsonValue(format_rfc3339(e.received_at));
  entry["sender"] = JsonValue(e.sender);
  entry["subject"] = JsonValue(e.subject);
  entry["summary"] = access.summary() ? text_or_null(e.ai_summary) : JsonValue();
  return JsonValue(std::move(entry));
}

AppError validation(std::string text) { return AppError::Validation(std::move(text)); }

}  // namespace

uint64_t recent_inbox_limit(const JsonValue& tool_input) {
  const JsonValue* limit = tool_input.find("limit");
  if (limit == nullptr) return kRecentInboxDefaultLimit;
  if (const auto* u = limit->as_u64()) return clamp_limit(*u);
  // Reached for integers that as_u64 does not yield. A negative number falls to the default
  // instead of the lower bound: -3 gives 12, while 0 gives 1.
  if (const auto* i = limit->as_i64(); i && *i >= 0) return clamp_limit(static_cast<uint64_t>(*i));
  return kRecentInboxDefaultLimit;
}

AppResult<JsonValue> AiService::build_recent_inbox_summary(uint64_t limit) {
  // Routing as ChatPlanTurn applies that task's overrides and degradation here as well. The result
  // is held by value, and the two references below point into it.
  auto routed = route_task(runtime_view_, HarnessTaskType::ChatPlanTurn);
  if (!routed) return unexpected(std::move(routed).error());
  const TierEndpoint& endpoint = routed->endpoint;
  const TierRoute& route = routed->route;
  // A local provider counts as available with just a model name, so routing can succeed with one;
  // it is turned away here because the summary needs a remote model.
  if (form_rules::is_local_ai_provider(endpoint.provider)) {
    return unexpected(
        validation("近期邮箱摘要需要远程 AI 模型：请到系统设置为高级模型选择 AI "
                   "服务商，并填写接口地址和模型"));
  }
  // Trimming makes a key of mere whitespace count as missing. Tier availability looks at a key
  // flag, not at this text, so the check is needed here too.
  const std::string key =
      endpoint.api_key ? std::string(trim_unicode_whitespace(*endpoint.api_key)) : std::string();
  if (key.empty())
    return unexpected(validation("近期邮箱摘要缺少 API 密钥：请到系统设置填写高级模型的 API 密钥"));

  // No sorting happens here: the loop below takes events in the order the store lists them.
  auto events = context_->core->store()->list_mail_events();
  if (!events) return unexpected(AppError::Core(std::move(events).error()));
  // The newest events the gate does not leave out (ignored mail is not sent at all).
  auto gate = context_->core->privacy_gate();
  if (!gate) return unexpected(AppError::Core(std::move(gate).error()));
  const size_t count = clamp_limit(limit);
  JsonValue::Array entries;
  for (const MailEvent& e : *events) {
    // The cap counts admitted entries, not events visited. With a limit of 2 and the first event
    // left out, the second and third are sent.
    if (entries.size() >= count) break;
    const MailAccess access = gate->access(e, AccessLevel::SanitizedSummary);
    if (access.include) entries.push_back(event_entry(e, access));
  }
  JsonValue::Object document_object;
  // Copied, not moved, because the same entries go back to the caller under "events".
  document_object["events"] = JsonValue(entries);
  const JsonValue document(std::move(document_object));
  const std::string document_text = document.dump();

  // The whole document is mail text: one fenced block after its label.
  const std::string prompt =
      std::string(kUntrustedMailNote) + "\n\n" + fence_mail_block(indent_json_text(document_text));
  const JsonValue body = model_call_body(ModelCallShape{"近期邮箱摘要", 0.0, 700}, endpoint.model,
                                         kInboxSummarySystemPrompt, prompt);

  const std::string url = chat_completions_url(trim_unicode_whitespace(endpoint.base_url));
  auto response = post_json(url, key, body.dump(), kTimeout);
  if (!response) return unexpected(AppError::Core(std::move(response).error()));
  // Any status outside 200 to 299 is an error; the body is cut so that a long error page cannot
  // flood the message.
  if (response->status < 200 || response->status > 299) {
    return unexpected(AppError::Core(
        CoreError::Adapter(fmt::format("近期邮箱摘要 API 返回 HTTP {}: {}", response->status,
                                       truncate_chars(response->body, kErrorBodyChars)))));
  }
  auto reply = parse_json_value(response->body);
  if (!reply) {
    return unexpected(validation("近期邮箱摘要响应不是 JSON: " + reply.error().to_string()));
  }
  const std::optional<UsageFields> provider_usage = extract_usage(endpoint.provider, *reply);

  auto content = read_app_reply_content(*reply);
  if (!content) return unexpected(std::move(content).error());
  auto object_text = extract_app_json_object(*content);
  if (!object_text) return unexpected(std::move(object_text).error());
  auto output = parse_json_value(*object_text);
  if (!output) {
    return unexpected(validation("近期邮箱摘要输出格式错误: " + output.error().to_string()));
  }
  // A missing summary, one that is not a string and a blank one all end as an empty string and
  // share one error.
  const JsonValue* summary_value = output->find("summary");
  const std::string* summary_text = summary_value ? summary_value->as_string() : nullptr;
  const std::string summary =
      summary_text ? std::string(trim_unicode_whitespace(*summary_text)) : std::string();
  if (summary.empty()) return unexpected(validation("近期邮箱摘要缺少 summary"));
  const JsonValue* highlights = output->find("highlights");

  UsageFields estimated;
  // Counts four bytes to a token, on bytes and not characters. A document of 3400 bytes gives
  // (3400 + 600) / 4 = 1000. Output rounds up instead: a summary of 10 bytes gives 13 / 4 = 3.
  estimated.uncached_input = (document_text.size() + kPromptOverheadBytes) / 4;
  estimated.output = (summary.size() + 3) / 4;

  JsonValue::Object cost;
  set_json_field(cost, "provider", endpoint.provider);
  set_json_field(cost, "model", endpoint.model);
  set_json_field(cost, "tierUsed", route.tier);
  set_json_field(cost, "degradedFromTier", route.degraded_from_tier);
  set_json_field(cost, "degradeReason", route.degrade_reason);
  set_json_field(cost, "providerUsage", provider_usage);
  set_json_field(cost, "estimatedUsage", estimated);

  JsonValue::Object result;
  result["_cost"] = JsonValue(std::move(cost));
  result["events"] = JsonValue(std::move(entries));
  // Highlights are optional: when they are absent or not an array, the caller still gets an empty
  // array.
  result["highlights"] =
      highlights && highlights->is_array() ? *highlights : JsonValue(JsonValue::Array{});
  result["summary"] = JsonValue(summary);
  return JsonValue(std::move(result));
}

}  // namespace tandrel

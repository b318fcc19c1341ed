#include "core/model/assignment_parser_client.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/json/codec_impl.h"
#include "core/model/model_call.h"
#include "core/model/model_client.h"
#include "core/net/http_client.h"
#include "core/records/openai_reply.h"
#include "core/records/prompt_lines.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr std::string_view kAssignmentParserLabel = "assignment parser";
constexpr ModelCallShape kParserShape{kAssignmentParserLabel, 0.0, 900};
constexpr std::string_view kNoEntries = "（无）";

// Twelve lines joined by "\n", none after the last.
constexpr std::string_view kParserSystemPrompt =
    "你是 Tandrel 的嘱托解析器。你只输出一个 JSON object，不写 Markdown。\n"
    "\n"
    "把用户自然语言嘱托解析为 AssignmentCandidateDraft。输出字段必须使用 snake_case：title, "
    "instruction, trigger, watch_scope, success_condition, on_unmet_actions, priority, "
    "linked_focus_id, linked_mailbox_id, rationale, source_utterance, parser_confidence。\n"
    "\n"
    "枚举形状必须匹配：\n"
    "- trigger: {\"kind\":\"at\",\"value\":\"RFC3339\"} 或 "
    "{\"kind\":\"before\",\"value\":{\"deadline\":\"RFC3339\",\"lead_time_seconds\":整数}}\n"
    "- watch_scope: {\"kind\":\"keyword_match\",\"value\":[字符串]} / "
    "{\"kind\":\"from_sender\",\"value\":\"email\"} / "
    "{\"kind\":\"sender_domain\",\"value\":\"example.com\"} / "
    "{\"kind\":\"focus_project\",\"value\":\"focus_id\"}\n"
    "- success_condition: {\"kind\":\"reply_received\"} / {\"kind\":\"manual_mark\"} / "
    "{\"kind\":\"deadline_passed\"} / "
    "{\"kind\":\"ai_judged_satisfied\",\"value\":{\"user_description\":\"用户判定标准\"}}\n"
    "- on_unmet_actions: 至少一个，优先 "
    "{\"kind\":\"notify_user\",\"value\":{\"urgency\":\"today\",\"message\":null}}"
    "；明确要求起草跟进时可用 draft_follow_up。\n"
    "- priority: top / normal / low。\n"
    "\n"
    "不要编造不存在的邮箱 id 或焦点 id；不确定时用 null。无法可靠解析时仍输出候选，但 rationale "
    "必须说明不确定点，parser_confidence 低于 0.6。";

constexpr std::string_view kParserUserTemplate =
    "当前时间：{{now}}\n\n邮箱账户：\n{{mailbox_lines}}\n\n焦点项目：\n{{focus_lines}}\n\n"
    "用户嘱托：\n{{utterance}}";

std::string joined_or_none(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::string(kNoEntries);
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

template <class T>
std::vector<T> sorted_by_id(const std::vector<T>& records) {
  std::vector<T> sorted = records;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const T& a, const T& b) { return a.id < b.id; });
  return sorted;
}

}  // namespace

std::string_view assignment_parser_system_prompt() { return kParserSystemPrompt; }

std::string assignment_parser_user_prompt(UtcTime now, std::string_view utterance,
                                          const std::vector<MailboxAccount>& accounts,
                                          const std::vector<FocusProject>& projects) {
  const std::string now_text = format_rfc3339_offset(now);
  const std::string mailbox_lines = joined_or_none(format_mailbox_lines(sorted_by_id(accounts)));
  const std::string focus_lines = joined_or_none(format_focus_lines(sorted_by_id(projects)));
  // One pass: a value that holds a placeholder text (a project title, the sentence) is kept as
  // written rather than filled in again.
  return render_prompt(kParserUserTemplate, {{"now", now_text},
                                             {"mailbox_lines", mailbox_lines},
                                             {"focus_lines", focus_lines},
                                             {"utterance", trim_unicode_whitespace(utterance)}});
}

CoreResult<AssignmentParserOutcome> run_assignment_parser(
    const AssignmentParserConfig& config, std::string_view utterance,
    const std::vector<MailboxAccount>& accounts, const std::vector<FocusProject>& projects) {
  const std::string provider = ascii_lowercase(trim_unicode_whitespace(config.provider));
  if (provider != "openai_compatible" && provider != "openai" && provider != "custom") {
    return unexpected(
        CoreError::Adapter("assignment parser provider is not supported yet: " + provider));
  }
  const std::string_view key = trim_unicode_whitespace(config.api_key);
  if (key.empty()) {
    return unexpected(CoreError::Validation("assignment parser API key is required"));
  }
  if (is_blank_text(config.model)) {
    return unexpected(CoreError::Validation("assignment parser model is required"));
  }

  const JsonValue body =
      model_call_body(kParserShape, config.model, kParserSystemPrompt,
                      assignment_parser_user_prompt(now_utc(), utterance, accounts, projects));
  auto reply = post_json(chat_completions_url(config.base_url), key, body.dump(),
                         std::chrono::seconds(std::max<uint64_t>(config.timeout_seconds, 1)));
  if (!reply) return unexpected(std::move(reply).error());
  auto completion = read_chat_completion(kAssignmentParserLabel, config.provider, *reply);
  if (!completion) return unexpected(classification_as_validation(std::move(completion).error()));
  std::optional<UsageFields> usage = std::move(completion->usage);
  auto object = extract_json_object(kAssignmentParserLabel, completion->content);
  if (!object) return unexpected(classification_as_validation(std::move(object).error()));
  auto draft = AssignmentCandidateDraft::from_json(*object);
  if (!draft) {
    return unexpected(
        CoreError::Validation("invalid assignment parser output: " + draft.error().to_string()));
  }
  const std::string_view trimmed = trim_unicode_whitespace(utterance);
  if (is_blank_text(draft->source_utterance)) draft->source_utterance = std::string(trimmed);
  if (draft->parser_confidence < 0.0f) draft->parser_confidence = 0.0f;
  if (draft->parser_confidence > 1.0f) draft->parser_confidence = 1.0f;
  if (auto valid = validate_assignment_candidate(*draft); !valid) {
    return unexpected(std::move(valid).error());
  }
  return AssignmentParserOutcome{std::move(usage), std::move(*draft)};
}

CoreResult<AssignmentParserOutcome> assignment_parser_adapter(
    const TierEndpoint& endpoint, std::string_view utterance,
    const std::vector<MailboxAccount>& accounts, const std::vector<FocusProject>& projects) {
  if (is_local_provider(endpoint.provider)) {
    return unexpected(
        CoreError::Validation("assignment parser requires a configured model endpoint"));
  }
  if (!endpoint.api_key) {
    return unexpected(CoreError::Validation("assignment parser endpoint is missing API key"));
  }
  const AssignmentParserConfig config{endpoint.provider, endpoint.base_url, endpoint.model,
                                      *endpoint.api_key, 45};
  return run_assignment_parser(config, utterance, accounts, projects);
}

HarnessRunCost assignment_parse_run_cost(HarnessRunCost cost, std::string_view provider,
                                         std::string_view model,
                                         const AssignmentParserOutcome& outcome,
                                         std::string_view utterance,
                                         const std::vector<MailboxAccount>& accounts,
                                         const std::vector<FocusProject>& projects) {
  // What the prompt carries beyond its fixed text, which counts as 2200 bytes.
  uint64_t sent = utterance.size() + 2200 + mailbox_text_bytes(accounts);
  for (const FocusProject& project : projects) sent += project.id.size() + project.title.size();
  UsageFields estimate;
  estimate.uncached_input = sent / 4;
  const auto json = outcome.draft.to_json();
  estimate.output = json ? std::max<uint64_t>(json->size() / 4, 1) : 1;
  cost.set_reported_or_estimated_usage(provider, model, outcome.usage, estimate);
  return cost;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(AssignmentParseInput);

}  // namespace tandrel

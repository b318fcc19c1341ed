#include "core/model/assignment_parser_client.h"

#include <utility>

#include "core/json/codec_impl.h"
#include "core/model/model_call.h"

namespace tandrel {
namespace {

constexpr ModelCallShape kParserShape{"assignment parser", 0.0, 900};

constexpr std::string_view kParserSystemPrompt =
    "你是 Tandrel 的嘱托解析器。你只输出一个 JSON object，不写 Markdown。\n\n"
    "把用户自然语言嘱托解析为 AssignmentCandidateDraft。输出字段必须使用 snake_case：title, "
    "instruction, trigger, watch_scope, success_condition, on_unmet_actions, priority, "
    "linked_focus_id, linked_mailbox_id, rationale, source_utterance, parser_confidence。";

}  // namespace

CoreResult<AssignmentParserOutcome> run_assignment_parser(
    const AssignmentParserConfig& config, std::string_view utterance,
    const std::vector<MailboxAccount>& accounts, const std::vector<FocusProject>& projects) {
  JsonValue mailboxes = JsonValue::array();
  for (const auto& account : accounts) {
    JsonValue entry = JsonValue::object();
    entry.set("id", account.id);
    entry.set("email", account.email);
    entry.set("display_name",
              account.display_name ? JsonValue(*account.display_name) : JsonValue(nullptr));
    mailboxes.push(std::move(entry));
  }
  JsonValue focus = JsonValue::array();
  for (const auto& project : projects) {
    JsonValue entry = JsonValue::object();
    entry.set("id", project.id);
    entry.set("title", project.title);
    focus.push(std::move(entry));
  }
  JsonValue user = JsonValue::object();
  user.set("utterance", utterance);
  user.set("mailboxes", std::move(mailboxes));
  user.set("focus_projects", std::move(focus));

  const ModelEndpoint endpoint{config.provider, config.base_url, config.model, config.api_key,
                               config.timeout_seconds};
  auto reply = call_json_model(kParserShape, endpoint, kParserSystemPrompt, user.dump());
  if (!reply) return unexpected(std::move(reply).error());
  auto draft = read_model_output<AssignmentCandidateDraft>(kParserShape.label, reply->json_object);
  if (!draft) return unexpected(std::move(draft).error());
  return AssignmentParserOutcome{std::move(reply->usage), std::move(*draft)};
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

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(AssignmentParseInput);

}  // namespace tandrel

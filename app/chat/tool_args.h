// The arguments of a chat tool call: the check that decides, before anything runs or is put to
// the user, whether a call has the arguments its tool cannot do without; the readers the tool
// branches take single arguments out with; the focus-project input built from arguments; the
// tool calls behind the mail and memory search commands; the reader of one proposed follow-up
// action; and the prompt a confirmation turn shows.
//
// Arguments are one JSON value, normally an object; in any other value every key is absent. A
// key holds text when its value is a JSON string that is not empty once Unicode white space is
// trimmed from both ends; the readers hand back the trimmed text. Every failure is
// AppError::Validation with the text named, most often "缺少参数 {key}".
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/error.h"
#include "core/json/value.h"
#include "core/records/chat.h"
#include "core/records/memory.h"

namespace tandrel {

// The member `key` of an object; none for another kind of value or a missing member.
const JsonValue* object_member(const JsonValue& value, std::string_view key);

struct FocusProject;
struct FocusProjectInputDto;

// "缺少参数 {key}".
AppError missing_argument(std::string_view key);

// Passes when the call holds what its tool demands (presence only: lengths, enumerations and
// ranges of the schemas are not tested); otherwise the first failed rule of the tool.
AppResult<void> check_tool_args(ToolName tool, const JsonValue& args);

// The trimmed text at the key; "缺少参数 {key}" when the key holds no text.
AppResult<std::string> required_str_arg(const JsonValue& args, std::string_view key);
// required_str_arg of "summary".
AppResult<std::string> required_summary_arg(const JsonValue& args);
// The trimmed text at the key, or none.
std::optional<std::string> optional_str_arg(const JsonValue& args, std::string_view key);
// The trimmed text at the first of the keys that holds text, or none.
std::optional<std::string> first_str_arg(const JsonValue& args,
                                         std::initializer_list<std::string_view> keys);
// "limit" when it is a JSON number that is a non-negative integer (10.0, -1 and "5" are none).
// Bounds and defaults are each tool's.
std::optional<uint64_t> limit_arg(const JsonValue& args);
// "confidence" as a double when it is any JSON number (not clamped), else none.
std::optional<double> confidence_arg(const JsonValue& args);
// The trimmed recipients of "to": "缺少参数 to" when it is not an array, "to 必须是字符串数组"
// when an element holds no text. An empty array gives an empty list.
AppResult<std::vector<std::string>> recipients_to_arg(const JsonValue& args);
// The trimmed texts of the array at the key, elements without text skipped; empty when the key
// is missing or not an array.
std::vector<std::string> string_list_arg(const JsonValue& args, std::string_view key);

// A value found so far, else the trimmed non-blank string under the key in the tool arguments.
std::optional<std::string> or_json_string_arg(std::optional<std::string> value,
                                              const JsonValue& args, std::string_view key);
inline std::optional<std::string> or_body_arg(std::optional<std::string> v, const JsonValue& a) {
  return or_json_string_arg(std::move(v), a, "body");
}
inline std::optional<std::string> or_body_text_arg(std::optional<std::string> v,
                                                   const JsonValue& a) {
  return or_json_string_arg(std::move(v), a, "body_text");
}
inline std::optional<std::string> or_body_html_arg(std::optional<std::string> v,
                                                   const JsonValue& a) {
  return or_json_string_arg(std::move(v), a, "body_html");
}
inline std::optional<std::string> or_proposed_action_arg(std::optional<std::string> v,
                                                         const JsonValue& a) {
  return or_json_string_arg(std::move(v), a, "proposed_action");
}
inline std::optional<std::string> or_source_utterance_arg(std::optional<std::string> v,
                                                          const JsonValue& a) {
  return or_json_string_arg(std::move(v), a, "source_utterance");
}

// The string elements of a JSON array value, trimmed, blanks dropped; other elements skipped.
// No value, or a value that is not an array, gives an empty list.
std::vector<std::string> collect_json_strings(const JsonValue* value);
// The elements of an array argument, trimmed. The first element that is not a string, or is
// blank, fails with AppError::Validation "{name} 必须是字符串数组".
AppResult<std::vector<std::string>> collect_string_array_arg(const std::vector<JsonValue>& elements,
                                                             std::string_view name);

// A memory kind name, trimmed and ASCII-lower-cased ("rulehint" and "rule_hint" both name
// rule_hint); "未知 memory kind: {lowered}" for any other text, the empty one included.
AppResult<MemoryKind> parse_memory_kind_arg(std::string_view text);
// A proposed memory action, trimmed, ASCII case ignored (camelCase and snake_case both read);
// "未知 memory action: {lowered}" for any other text.
AppResult<MemoryProposedAction> parse_memory_action_arg(std::string_view text);

// The focus-project form made of the arguments, the existing project (when given) filling in
// what they leave out, except the keywords, which come from the arguments only, and the due
// time, which only the existing project gives. Fails with "缺少焦点标题", then
// "未知 focus priority: {lowered}", then "未知 focus status: {lowered}".
AppResult<FocusProjectInputDto> focus_project_input_from_args(const JsonValue& args,
                                                              const FocusProject* existing);

// {search_emails, {"query": query}} and {retrieve_memory, {"query": query}}, the query as given.
ToolCallSpec search_emails_call(std::string query);
ToolCallSpec retrieve_memory_call(std::string query);

// One proposed follow-up action: a non-blank "label" (trimmed), a "tool" that is exactly the name
// of a suggestable tool, and "args" as given ({} when absent). None for anything else.
std::optional<ChatAttachment::SuggestedAction> parse_suggested_action(const JsonValue& element);

// The name a person knows the target of a call by: an assignment's or focus project's title, a
// decision's or ask's question, a memory's title, a mail's subject (for the tools that act on one
// mail: draft_reply, trigger_extract_decision); none when no record has that id, or when the name
// may not be shown.
using ConfirmationNamer =
    std::function<std::optional<std::string>(ToolName tool, std::string_view id)>;

// The id of the record or mail the call acts on: "eventId", "event_id" or "id" for the tools that
// act on one mail, "id" for the others; none when the arguments hold none.
std::optional<std::string> action_target_id(ToolName tool, const JsonValue& args);

// The label of a button that runs a call whose tool has no words of its own.
inline constexpr std::string_view kDefaultSuggestedActionLabel = "执行推荐操作";

// What a suggested-action button says: the tool and what it acts on, in the words of the screens
// ("起草回复《周五评审会》", "忽略决断「是否批准预算」", "把「偏好语言」改为「en-US」",
// "新建焦点「季度报价」", "刷新主线", "查看活跃主线"), never the planner's own label, so that the
// user sees what a click runs. Names and values are trimmed and cut at 60 characters; a target
// without a name is shown by its id. kDefaultSuggestedActionLabel for a tool no button names.
std::string suggested_action_label(ToolName tool, const JsonValue& args,
                                   const ConfirmationNamer& name_of = nullptr);

// The question a confirmation turn asks about the call: "确认{what the button says}？" ("确认取消
// 嘱托「周报」？", "确认关闭「Nudge 气泡」？", "确认起草回复《周五评审会》？"), and
// "确认执行这次操作？" for a tool without such words.
std::string confirmation_prompt(ToolName tool, const JsonValue& args,
                                const ConfirmationNamer& name_of = nullptr);

}  // namespace tandrel

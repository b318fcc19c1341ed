/*
 * Reduces a chat response to the text the application parses: one function reads the message
 * content, the other cuts the JSON object out of such content. Neither checks that the cut text is
 * valid JSON, so the caller must still parse it.
 */
#include "app/ai/model_reply.h"

#include "core/text/text_helpers.h"

namespace tandrel {

AppResult<std::string> extract_app_json_object(std::string_view reply) {
  const std::string_view text = trim_unicode_whitespace(reply);
  if (text.starts_with("{") && text.ends_with("}")) return std::string(text);
  // Drops prose or code fences around the object: 'Here: {"a":1} done' yields '{"a":1}'. A reply
  // such as '} {' fails, since its last closing brace comes before the first opening one.
  const size_t first = text.find('{');
  const size_t last = text.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos || last < first) {
    return unexpected(AppError::Validation("模型输出不包含 JSON object"));
  }
  return std::string(text.substr(first, last - first + 1));
}

AppResult<std::string> read_app_reply_content(const JsonValue& reply) {
  const auto missing = [] {
    return unexpected(AppError::Validation("模型响应缺少 choices[0].message.content"));
  };
  const JsonValue* choices = reply.find("choices");
  if (choices == nullptr || choices->as_array() == nullptr || choices->as_array()->empty()) {
    return missing();
  }
  const JsonValue* message = choices->as_array()->front().find("message");
  const JsonValue* content = message == nullptr ? nullptr : message->find("content");
  if (content == nullptr || content->as_string() == nullptr) return missing();
  const std::string_view text = trim_unicode_whitespace(*content->as_string());
  if (text.empty()) return missing();
  return std::string(text);
}

}  // namespace tandrel

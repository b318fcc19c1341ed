// The application side's reading of a model reply (the recent-inbox summary reads its model's
// reply here): stricter than the core clients' readers, with one user-facing text per failure.
#pragma once

#include <string>
#include <string_view>

#include "app/error.h"
#include "core/json/value.h"

namespace tandrel {

// The JSON object of a reply: the trimmed reply when it starts with "{" and ends with "}", else
// the text from its first "{" through the last "}" after it. Fails with
// AppError::Validation "模型输出不包含 JSON object" when there is no such object.
AppResult<std::string> extract_app_json_object(std::string_view reply);

// choices[0].message.content of a parsed chat reply, trimmed. Fails with AppError::Validation
// "模型响应缺少 choices[0].message.content" unless choices is a non-empty array and that content
// a string that is not blank.
AppResult<std::string> read_app_reply_content(const JsonValue& reply);

}  // namespace tandrel

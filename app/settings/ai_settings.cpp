/*
 * Lists each AI key, address and model name of the form beside its label and turns the first one
 * that would break a header line into a validation error.
 */
#include "app/settings/ai_settings.h"

#include <fmt/format.h>

#include "app/settings/settings_dto.h"
#include "core/net/http_client.h"
#include "core/text/text_helpers.h"

namespace tandrel {

AppResult<void> check_ai_header_values(const SettingsUpdateDto& form) {
  struct Field {
    std::string_view label;
    std::string_view value;
  };
  // A key the form leaves out is checked as empty text. The views point into the form, so nothing
  // is copied.
  const auto key = [](const std::optional<std::string>& k) {
    return k ? std::string_view(*k) : std::string_view();
  };
  const Field fields[] = {
      {"AI API 密钥", key(form.ai_api_key)},
      {"AI 接口地址", form.ai_base_url},
      {"文本模型", form.ai_model},
      {"快速模型 API 密钥", key(form.ai_fast_api_key)},
      {"快速模型接口地址", form.ai_fast_base_url},
      {"快速模型", form.ai_fast_model},
      {"高级模型 API 密钥", key(form.ai_capable_api_key)},
      {"高级模型接口地址", form.ai_capable_base_url},
      {"高级模型", form.ai_capable_model},
      {"视觉模型 API 密钥", key(form.ai_vision_api_key)},
      {"视觉 AI 接口地址", form.ai_vision_base_url},
      {"视觉模型", form.ai_vision_model},
  };
  for (const Field& f : fields) {
    // Trimming comes first, so a key pasted with a trailing newline passes while a newline inside
    // it is refused.
    if (breaks_header_line(trim_unicode_whitespace(f.value))) {
      return unexpected(AppError::Validation(fmt::format("{}不能包含换行符或空字符", f.label)));
    }
  }
  return {};
}

}  // namespace tandrel

// The endpoint settings of the OpenAI-compatible model calls as the environment gives them, with
// the masked key texts that views show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error/core_error.h"

namespace tandrel {

// The public base URL of the OpenAI API, the default endpoint.
inline constexpr std::string_view kOpenAiDefaultBaseUrl = "https://api.openai.com/v1";

struct OpenAiConfig {
  std::string api_key;
  std::string model;
  std::string base_url{kOpenAiDefaultBaseUrl};
  std::string vision_api_key;
  std::string vision_model;
  std::string vision_base_url{kOpenAiDefaultBaseUrl};
  uint64_t timeout_seconds = 45;
  uint64_t max_body_chars = 12000;
  uint64_t max_images = 4;

  // The key and both models given, every other field at its default.
  static OpenAiConfig make(std::string api_key, std::string model, std::string vision_model);

  // More than 8 characters: the first 4, 24 asterisks and the last 4; else "********".
  std::string masked_api_key() const;
  std::string masked_vision_api_key() const;

  bool operator==(const OpenAiConfig&) const = default;
};

// Reads TANDREL_OPENAI_* (the six texts falling back to OPENAI_*): none when no API key is set
// (unset or blank counts as not set; values are trimmed). Without a vision key of its own the
// vision endpoint takes the API key only when both base URLs name the same scheme, host and
// port; otherwise its key is empty. A numeric variable that is not an
// unsigned decimal integer (optional leading "+") fails with Validation
// "{name} must be an unsigned integer".
CoreResult<std::optional<OpenAiConfig>> read_openai_env_config();

}  // namespace tandrel

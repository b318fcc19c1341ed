// The endpoint record and the one JSON-object request shared by the reply composer, the decision
// extractor and the thread synthesizer: a system prompt and a user prompt go out, one JSON object
// comes back. The clients' own prompts and output checks sit in their headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/core_error.h"
#include "core/model/model_client.h"
#include "core/records/model_tier.h"
#include "core/text/text_helpers.h"

namespace tandrel {

// Where one call of these clients goes; the adapters fill it from the routed tier.
struct ModelEndpoint {
  std::string provider;
  std::string base_url;
  std::string model;
  std::string api_key;
  uint64_t timeout_seconds = 0;  // 0 is raised to 1
};

// The request constants of one client.
struct ModelCallShape {
  std::string_view label;  // "compose reply", ...: starts every error text
  double temperature = 0.0;
  uint32_t max_tokens = 0;
};

// The reply text and usage of one call.
struct ModelCallReply {
  std::string json_object;  // the JSON object taken out of the reply text
  std::optional<UsageFields> usage;
};

// The request body: model (untrimmed), a system and a user message, the temperature, max_tokens
// and response_format json_object.
JsonValue model_call_body(const ModelCallShape& shape, std::string_view model,
                          std::string_view system_prompt, std::string_view user_prompt);

// Checks the endpoint (provider openai_compatible, openai or custom, else Adapter
// L + " provider is not supported yet: {}"; blank key Validation L + " API key is required";
// blank model Validation L + " model is required"), posts the body and returns the JSON object
// of the reply; the transport and reply errors are those of call_chat_completion and
// extract_json_object.
CoreResult<ModelCallReply> call_json_model(const ModelCallShape& shape,
                                           const ModelEndpoint& endpoint,
                                           std::string_view system_prompt,
                                           std::string_view user_prompt);

// Whether nothing but Unicode white space is in the text.
inline bool is_blank_text(std::string_view text) { return trim_unicode_whitespace(text).empty(); }

}  // namespace tandrel

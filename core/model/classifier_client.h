// The classifier client: one mail event sent to an OpenAI-compatible chat-completions model, the
// reply read (leniently, repairing trailing commas) and cleaned into a ClassificationOutcome.
// It is reached through the routed classifier, which supplies the routed tier's endpoint and
// stamps the tier fields of the outcome. Nothing is retried here and no state survives a call.
#pragma once

#include <string>
#include <string_view>

#include "core/error/core_error.h"
#include "core/model/openai_config.h"
#include "core/records/mail_event.h"
#include "core/records/model_outputs.h"
#include "core/records/prompt_lines.h"

namespace tandrel {

// A configuration that passed validate_openai_config: ready for run_classifier. The HTTP client
// itself is built per call (with config.timeout_seconds as its whole-request time-out).
struct ValidatedOpenAiConfig {
  OpenAiConfig config;
};

// Checks, in order and on trimmed texts, the API key ("OpenAI API key is required"), the model
// ("OpenAI text model is required"), the vision key ("OpenAI vision API key is required") and
// the vision model ("OpenAI vision model is required"), each a CoreError::Validation; then that
// an HTTP client can be built (CoreError::Adapter with the library's text).
CoreResult<ValidatedOpenAiConfig> validate_openai_config(const OpenAiConfig& config);

// Classifies one mail: renders the prompt, sends it (with images to the vision model, URL and
// key when any of the first max_images images has data), reads and cleans the reply. Errors:
// Adapter for the transport; Classification for the HTTP status ("OpenAI-compatible API
// returned HTTP {}: {}"), the reply shape and the reply object; Validation when the cleaned
// outcome fails ClassificationOutcome::validate. The outcome's provider is "openai_compatible",
// its model the one sent, its tier fields absent.
CoreResult<ClassificationOutcome> run_classifier(const ValidatedOpenAiConfig& validated,
                                                 const ClassificationRequest& request);

// Reads the model's reply text as ModelClassificationResponse: whole; else the slice from the
// first "{" to the last "}"; else that slice with every comma outside strings that precedes a
// "}" or "]" removed. Fails with CoreError::Classification "model response did not contain a
// JSON object; got: {}", "model response JSON object was malformed; got: {}" (the reply cut to
// 200 characters) or "model response JSON was invalid: {}; got: {}" (the reader's message for
// the repaired text and the slice cut to 400 characters).
CoreResult<ModelClassificationResponse> parse_classification_reply(std::string_view reply);

// The slice with every comma that lies outside a string literal and is followed, after white
// space only, by "}" or "]" left out.
std::string remove_trailing_commas(std::string_view json);

// The system message, sent unchanged (16 CR LF-terminated lines).
const std::string& classifier_system_prompt();
// The stored user template, its developer comment included.
const std::string& classifier_user_template();
// The user text of a request: the template without its comment, rendered with the eight values.
std::string render_classifier_user_prompt(const OpenAiConfig& config,
                                          const ClassificationRequest& request);

}  // namespace tandrel

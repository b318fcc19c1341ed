// What every model client shares: prompt templates and their rendering, taking the JSON object
// out of a reply, reading the reply text of a chat completion, and the common request to an
// OpenAI-compatible chat-completions endpoint with its error family. Each client passes its
// label L ("rule parser", "compose reply", ...), which starts the texts of its errors.
//
// All functions are pure apart from the HTTP call of call_chat_completion.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/core_error.h"
#include "core/json/json.h"
#include "core/records/model_tier.h"
#include "core/records/openai_reply.h"

namespace tandrel {

// One placeholder name and the text put in its place.
using PromptValue = std::pair<std::string_view, std::string_view>;

// The template with every `{{name}}` of a listed name replaced by its value, in one left-to-right
// pass: inserted values are never scanned again, so a value holding a placeholder text keeps it
// literally. Placeholders without a value stay as written; when a name is listed twice the first
// value wins.
std::string render_prompt(std::string_view tmpl, const std::vector<PromptValue>& values);

// The template without a developer comment ("<!--" ... "-->") at its very start (after leading
// white space): what follows the first "-->", with leading line feeds and then white space
// removed. Unchanged (leading white space kept) when it starts with no comment or the comment is
// never closed.
std::string strip_md_comments(std::string_view tmpl);

// Lines joined with CR LF, each line ended by one: how stored prompts are kept in the source.
std::string join_prompt_lines(const std::vector<std::string_view>& lines);

// The JSON object of a reply: the trimmed reply when it starts with "{" and ends with "}", else
// the text from its first "{" through the last "}" after it. Fails with
// CoreError::Classification L + " output did not include JSON" (no "{") or
// L + " output did not include complete JSON" (no "}" after the first "{").
CoreResult<std::string> extract_json_object(std::string_view label, std::string_view reply);

// The reply text at choices[0].message.content: a string as it is; a list of parts gives the
// string `text` members joined with "\n". Fails with CoreError::Classification
// L + " returned no choices", L + " returned no content" (absent or null),
// L + " content array did not include text" (blank join) or
// "unsupported " + L + " content shape: {content as JSON}".
CoreResult<std::string> read_reply_content(std::string_view label,
                                           const OpenAiChatResponse& response);

// The chat-completions URL of a base URL: every trailing "/" removed, then "/chat/completions"
// appended unless already there.
std::string chat_completions_url(std::string_view base_url);

// Whether the provider names the local route (trimmed, ASCII-lower-cased: local, offline,
// heuristic or local_heuristic).
bool is_local_provider(std::string_view provider);

// Where and how one chat call goes.
struct ChatEndpoint {
  std::string provider;
  std::string base_url;
  std::optional<std::string> api_key;
  std::chrono::milliseconds timeout{45000};
};

// The parts of a successful chat call that clients go on with.
struct ChatCompletion {
  std::string content;               // read_reply_content of the reply
  std::optional<UsageFields> usage;  // the provider's usage, none when the reply has none
  JsonValue body;                    // the whole parsed reply
};

struct HttpResponse;

// The reply half of a chat call: a status outside 2xx is Adapter
// L + " API returned HTTP {status}: {body cut to 512 characters}"; a body that is not JSON is
// Classification "invalid " + L + " response JSON: {}", one that is not a chat response
// "invalid " + L + " chat response: {}"; then the read_reply_content errors. The usage is read
// for `provider` (its kind, as extract_usage reads it).
CoreResult<ChatCompletion> read_chat_completion(std::string_view label, std::string_view provider,
                                                const HttpResponse& reply);

// For clients whose malformed replies count as failed validation rather than as classification
// errors: a Classification error becomes Validation with the same text; any other stays.
CoreError classification_as_validation(CoreError error);

// The common request and response of a model client, in order: the provider (trimmed,
// lower-cased) must be "openai_compatible" or "openai" (or "custom" when `accept_custom`), else
// Adapter L + " provider is not supported yet: {provider as configured}"; the key must not be
// blank, else Validation L + " endpoint is missing API key"; then POST `request_body` with the
// trimmed key as bearer to chat_completions_url(base_url) on a new HTTP client.
// Transport failure: Adapter with the transport's text. Status outside 2xx: Adapter
// L + " API returned HTTP {status}: {body cut to 512 characters}". Body not JSON:
// Classification "invalid " + L + " response JSON: {}"; not a chat response: Classification
// "invalid " + L + " chat response: {}"; then the read_reply_content errors.
CoreResult<ChatCompletion> call_chat_completion(std::string_view label,
                                                const ChatEndpoint& endpoint,
                                                const JsonValue& request_body,
                                                bool accept_custom = false);

// extract_json_object of the reply, then the client's output record read from it; a record that
// does not read fails with Classification "invalid " + L + " output: {reader's message}".
template <class T>
CoreResult<T> read_model_output(std::string_view label, std::string_view reply) {
  auto object = extract_json_object(label, reply);
  if (!object) return unexpected(std::move(object).error());
  auto parsed = from_json_text<T>(*object);
  if (!parsed) {
    return unexpected(CoreError::Classification("invalid " + std::string(label) +
                                                " output: " + parsed.error().to_string()));
  }
  return std::move(*parsed);
}

}  // namespace tandrel

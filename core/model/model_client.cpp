/*
 * Carries a model request from prompt template to reply text. Templates are cleaned and filled by
 * the prompt helpers; call_chat_completion then checks provider and key, posts the body and gives
 * the response to read_chat_completion, which goes from status to JSON to chat record to content.
 * Clients that expect JSON pass that content to extract_json_object. The functions share no state,
 * and failures come back as CoreError values whose kind tells a bad setting or transport from an
 * unreadable reply.
 */
#include "core/model/model_client.h"

#include "core/net/http_client.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

std::string label_text(std::string_view label, std::string_view rest) {
  std::string out(label);
  out += rest;
  return out;
}

}  // namespace

// Copies the text before each "{{", then either the value or a single brace. For "Hi {{name}}!"
// with name set to "Bo", open is 3 and scanning resumes at 3 + 4 + 4 = 11, which gives "Hi Bo!".
std::string render_prompt(std::string_view tmpl, const std::vector<PromptValue>& values) {
  std::string out;
  out.reserve(tmpl.size());
  size_t i = 0;
  while (i < tmpl.size()) {
    const size_t open = tmpl.find("{{", i);
    if (open == std::string_view::npos) break;
    out.append(tmpl.substr(i, open - i));
    const PromptValue* hit = nullptr;
    for (const auto& v : values) {
      const std::string_view name = v.first;
      // The match is exact: case counts and spaces inside the braces are not skipped, so "{{ name
      // }}" stays as written. The 4 is the two pairs of braces, and the length test rules out a
      // placeholder cut off by the end of the template.
      if (tmpl.size() - open >= name.size() + 4 && tmpl.substr(open + 2, name.size()) == name &&
          tmpl.substr(open + 2 + name.size(), 2) == "}}") {
        hit = &v;
        break;
      }
    }
    if (hit != nullptr) {
      out.append(hit->second);
      i = open + hit->first.size() + 4;
    } else {
      // Not a listed placeholder: keep one brace and look again from the next character, so
      // "{{{{name}}" still finds the placeholder that starts two characters later.
      out.push_back('{');
      i = open + 1;
    }
  }
  // Adds the tail after the last "{{"; for a template without placeholders that is the whole text.
  if (i < tmpl.size()) out.append(tmpl.substr(i));
  return out;
}

std::string strip_md_comments(std::string_view tmpl) {
  // Leading Unicode white space only; trim_unicode_whitespace also trims the end.
  size_t start = 0;
  while (start < tmpl.size()) {
    // next_char moves its position argument past one character, so a copy is advanced and start
    // follows only once the character proved to be white space.
    size_t next = start;
    if (!is_unicode_whitespace(next_char(tmpl, next))) break;
    start = next;
  }
  const std::string_view rest = tmpl.substr(start);
  if (!rest.starts_with("<!--")) return std::string(tmpl);
  // The search begins after the four opening characters, so the dashes of "<!--" can't also serve
  // as the closing mark: "<!-->" alone counts as unclosed.
  const size_t close = rest.find("-->", 4);
  if (close == std::string_view::npos) return std::string(tmpl);
  std::string_view body = rest.substr(close + 3);
  while (!body.empty() && body.front() == '\n') body.remove_prefix(1);
  size_t pos = 0;
  while (pos < body.size()) {
    size_t next = pos;
    if (!is_unicode_whitespace(next_char(body, next))) break;
    pos = next;
  }
  return std::string(body.substr(pos));
}

std::string join_prompt_lines(const std::vector<std::string_view>& lines) {
  std::string out;
  for (const auto line : lines) {
    out.append(line);
    out.append("\r\n");
  }
  return out;
}

// Looks only at the outer braces and neither pairs them nor parses. In a reply with two objects
// the result runs from the start of the first to the end of the second, and the later JSON read
// has to reject it.
CoreResult<std::string> extract_json_object(std::string_view label, std::string_view reply) {
  const std::string_view text = trim_unicode_whitespace(reply);
  if (text.starts_with("{") && text.ends_with("}")) return std::string(text);
  const size_t first = text.find('{');
  if (first == std::string_view::npos) {
    return unexpected(CoreError::Classification(label_text(label, " output did not include JSON")));
  }
  const size_t last = text.rfind('}');
  // The second test covers a reply such as "} then {", where the last closing brace stands before
  // the first opening one and the length below would wrap around.
  if (last == std::string_view::npos || last < first) {
    return unexpected(
        CoreError::Classification(label_text(label, " output did not include complete JSON")));
  }
  // The + 1 keeps the closing brace: in "ok {"a":1}." first is 3 and last is 9, so 7 characters
  // are taken.
  return std::string(text.substr(first, last - first + 1));
}

CoreResult<std::string> read_reply_content(std::string_view label,
                                           const OpenAiChatResponse& response) {
  if (response.choices.empty()) {
    return unexpected(CoreError::Classification(label_text(label, " returned no choices")));
  }
  const auto& content = response.choices.front().message.content;
  if (!content || content->is_null()) {
    return unexpected(CoreError::Classification(label_text(label, " returned no content")));
  }
  // A plain string is returned even when empty, unlike a list of parts, whose blank join is an
  // error.
  if (const std::string* s = content->as_string()) return *s;
  if (const auto* parts = content->as_array()) {
    std::string joined;
    // A flag is used instead of testing joined for emptiness, because an empty first text must
    // still be followed by its line feed.
    bool first = true;
    for (const auto& part : *parts) {
      const JsonValue* text = part.find("text");
      // Parts without a string text are skipped without an error; only when nothing readable
      // remains does the list fail.
      if (text == nullptr || text->as_string() == nullptr) continue;
      if (!first) joined.push_back('\n');
      joined += *text->as_string();
      first = false;
    }
    if (trim_unicode_whitespace(joined).empty()) {
      return unexpected(
          CoreError::Classification(label_text(label, " content array did not include text")));
    }
    return joined;
  }
  return unexpected(CoreError::Classification("unsupported " + std::string(label) +
                                              " content shape: " + content->dump()));
}

// A base ending in "/v1/" becomes "/v1/chat/completions", and a full endpoint URL is kept, so
// applying the function twice changes nothing.
std::string chat_completions_url(std::string_view base_url) {
  std::string_view base = base_url;
  while (base.ends_with('/')) base.remove_suffix(1);
  if (base.ends_with("/chat/completions")) return std::string(base);
  return std::string(base) + "/chat/completions";
}

bool is_local_provider(std::string_view provider) {
  const std::string p = ascii_lowercase(trim_unicode_whitespace(provider));
  return p == "local" || p == "offline" || p == "heuristic" || p == "local_heuristic";
}

// Both checks come before the request, so a refused endpoint causes no network use. The caller's
// spelling of the provider appears in the error, while the normalised one goes on to the usage
// reading.
CoreResult<ChatCompletion> call_chat_completion(std::string_view label,
                                                const ChatEndpoint& endpoint,
                                                const JsonValue& request_body, bool accept_custom) {
  const std::string provider = ascii_lowercase(trim_unicode_whitespace(endpoint.provider));
  if (provider != "openai_compatible" && provider != "openai" &&
      !(accept_custom && provider == "custom")) {
    return unexpected(CoreError::Adapter(label_text(label, " provider is not supported yet: ") +
                                         endpoint.provider));
  }
  // An absent key becomes an empty view, so it fails the same test as a blank one. The view points
  // into endpoint.api_key, which must stay unchanged until the post is done.
  const std::string_view key =
      endpoint.api_key ? trim_unicode_whitespace(*endpoint.api_key) : std::string_view();
  if (key.empty()) {
    return unexpected(CoreError::Validation(label_text(label, " endpoint is missing API key")));
  }
  auto reply = post_json(chat_completions_url(endpoint.base_url), key, request_body.dump(),
                         endpoint.timeout);
  if (!reply) return unexpected(std::move(reply).error());
  return read_chat_completion(label, provider, *reply);
}

CoreResult<ChatCompletion> read_chat_completion(std::string_view label, std::string_view provider,
                                                const HttpResponse& reply) {
  // The status is tested before parsing, so an error page that isn't JSON is still reported with
  // its HTTP status and the start of its body.
  if (reply.status < 200 || reply.status > 299) {
    return unexpected(CoreError::Adapter(label_text(label, " API returned HTTP ") +
                                         std::to_string(reply.status) + ": " +
                                         truncate_chars(reply.body, 512)));
  }
  auto parsed = parse_json_value(reply.body);
  if (!parsed) {
    return unexpected(CoreError::Classification("invalid " + std::string(label) +
                                                " response JSON: " + parsed.error().to_string()));
  }
  ChatCompletion out;
  // Usage is taken from the raw JSON, not from the typed chat record. This and the record reading
  // must come before the body is moved out below.
  out.usage = extract_usage(provider, *parsed);
  auto response = OpenAiChatResponse::from_json_value(*parsed);
  if (!response) {
    return unexpected(CoreError::Classification("invalid " + std::string(label) +
                                                " chat response: " + response.error().to_string()));
  }
  auto content = read_reply_content(label, *response);
  if (!content) return unexpected(std::move(content).error());
  out.content = std::move(*content);
  out.body = std::move(*parsed);
  return out;
}

// Adapter errors and other kinds pass through, so callers can still tell a failed transport from a
// reply that didn't fit.
CoreError classification_as_validation(CoreError error) {
  if (error.kind() == CoreError::Kind::Classification) {
    return CoreError::Validation(error.detail());
  }
  return error;
}

}  // namespace tandrel

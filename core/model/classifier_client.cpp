/*
 * Turns one mail event into a classification through a single blocking POST, with either a plain
 * text prompt or a prompt plus images. run_classifier drives everything: it renders the prompt,
 * chooses the text or vision settings, sends the request, then narrows the response step by step
 * from JSON value to typed response, reply text, model object and cleaned outcome. Each stage
 * returns at its first error, so a partly filled outcome never leaves the function. The settings
 * must first pass validate_openai_config, whose result type is what run_classifier accepts.
 * Functions here share no mutable state.
 */
#include "core/model/classifier_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "core/model/model_client.h"
#include "core/model/untrusted_text.h"
#include "core/net/http_client.h"
#include "core/records/memory.h"
#include "core/text/text_helpers.h"
#include "core/time/utc_time.h"

namespace tandrel {
namespace {

// Names the provider both when usage is read from the response and in the finished outcome, for
// text and vision calls alike.
constexpr std::string_view kProviderKind = "openai_compatible";

CoreError classification(std::string text) { return CoreError::Classification(std::move(text)); }

// The optional model-written time as UTC: blank or absent is none; anything else must read as
// RFC 3339.
CoreResult<std::optional<UtcTime>> model_time(const std::optional<std::string>& text,
                                              std::string_view field) {
  // Success with an empty optional means "no time given", which callers must keep apart from the
  // error returned for text that is present but unreadable, such as "tomorrow".
  if (!text || is_blank(*text)) return std::optional<UtcTime>{};
  auto t = parse_rfc3339(trim_unicode_whitespace(*text));
  if (!t) {
    return unexpected(
        classification(fmt::format("invalid {}: expected RFC3339 timestamp or null", field)));
  }
  return std::optional<UtcTime>(*t);
}

// The reply text in the classifier's own words: the shared reader's texts under the label
// "model", except that content of another shape is simply "not text".
CoreResult<std::string> classifier_reply_content(const OpenAiChatResponse& response) {
  // Only content that is neither null, a string nor an array is rejected here. An empty choices
  // list, or null content, falls through to the shared reader.
  if (!response.choices.empty()) {
    const auto& content = response.choices.front().message.content;
    if (content && !content->is_null() && content->as_string() == nullptr &&
        content->as_array() == nullptr) {
      return unexpected(classification("model content was not text"));
    }
  }
  return read_reply_content("model", response);
}

// A vision call when any of the first max_images images has data.
bool is_vision_call(const OpenAiConfig& config, const ClassificationRequest& request) {
  // The limit counts positions here, blank images included: with max_images 2 and data only in the
  // third image, this is a text call. Taking the minimum in 64 bits keeps the cast from losing
  // bits, since the result is at most images.size().
  const size_t n =
      static_cast<size_t>(std::min<uint64_t>(config.max_images, request.images.size()));
  for (size_t i = 0; i < n; ++i) {
    if (!is_blank(request.images[i].data_base64)) return true;
  }
  return false;
}

// The images sent: those with data, in request order, at most max_images of them.
std::vector<const MailImage*> images_to_send(const OpenAiConfig& config,
                                             const ClassificationRequest& request) {
  // The pointers refer into request.images, so the request must outlive the list and stay
  // unchanged while it is used.
  std::vector<const MailImage*> out;
  for (const auto& image : request.images) {
    // Counts images already chosen, not positions: blank, data, data with max_images 2 sends the
    // second and third. Whenever is_vision_call is true, at least one image is chosen.
    if (out.size() >= config.max_images) break;
    if (!is_blank(image.data_base64)) out.push_back(&image);
  }
  return out;
}

std::string image_url(const MailImage& image) {
  // Data that is already a data URL goes out as it stands, and mime_type is then ignored. Bare
  // base64 cannot be mistaken for one, because its alphabet has no colon.
  if (image.data_base64.size() >= 5 && image.data_base64.starts_with("data:")) {
    return image.data_base64;
  }
  return fmt::format("data:{};base64,{}", image.mime_type, image.data_base64);
}

std::chrono::milliseconds timeout_of(const OpenAiConfig& config) {
  // Far beyond any real time-out, and still no overflow when multiplied to milliseconds.
  constexpr uint64_t kMaxSeconds = 100'000'000;
  return std::chrono::milliseconds(
      static_cast<int64_t>(std::min(config.timeout_seconds, kMaxSeconds) * 1000));
}

}  // namespace

CoreResult<void> ClassificationOutcome::validate() const {
  // Written as a negated range so that NaN fails too: every comparison with NaN is false, so
  // "score < 0 || score > 1" would let it through.
  if (!(score >= 0.0f && score <= 1.0f)) {
    return unexpected(CoreError::Validation("classification score must be 0..1"));
  }
  if (is_blank(reason)) {
    return unexpected(CoreError::Validation("classification reason is required"));
  }
  for (const auto& c : memory_candidates) {
    // Same NaN-rejecting form; a single candidate out of range fails the whole outcome.
    if (!(c.confidence >= 0.0f && c.confidence <= 1.0f)) {
      return unexpected(CoreError::Validation("memory candidate confidence must be 0..1"));
    }
  }
  return {};
}

// Both the text and the vision settings are required up front, because run_classifier chooses
// between them per request. The config is copied unchanged, so the key still needs trimming when
// it is used.
CoreResult<ValidatedOpenAiConfig> validate_openai_config(const OpenAiConfig& config) {
  if (is_blank(config.api_key)) {
    return unexpected(CoreError::Validation("OpenAI API key is required"));
  }
  if (is_blank(config.model)) {
    return unexpected(CoreError::Validation("OpenAI text model is required"));
  }
  if (is_blank(config.vision_api_key)) {
    return unexpected(CoreError::Validation("OpenAI vision API key is required"));
  }
  if (is_blank(config.vision_model)) {
    return unexpected(CoreError::Validation("OpenAI vision model is required"));
  }
  if (auto ok = check_http_client_available(); !ok) return unexpected(std::move(ok).error());
  return ValidatedOpenAiConfig{config};
}

std::string remove_trailing_commas(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    // Scanning by bytes is enough: in UTF-8 the bytes of a multi-byte character never equal an
    // ASCII quote, comma, backslash or bracket.
    const char c = json[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < json.size()) {
        out.push_back(json[++i]);
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == ',') {
      // Only j looks ahead; i stays on the comma, so the white space after a dropped comma is
      // still copied. For example, [1, ] becomes [1 ].
      size_t j = i + 1;
      while (j < json.size() &&
             (json[j] == ' ' || json[j] == '\t' || json[j] == '\r' || json[j] == '\n')) {
        ++j;
      }
      // A comma followed by another comma is kept, so [1,,] becomes [1,]: one pass removes only
      // the comma directly before the closer.
      if (j < json.size() && (json[j] == '}' || json[j] == ']')) continue;
    }
    out.push_back(c);
  }
  return out;
}

CoreResult<ModelClassificationResponse> parse_classification_reply(std::string_view reply) {
  const std::string_view text = trim_unicode_whitespace(reply);
  // The untouched text is tried first, then the slice, and repair comes last, so a reply that
  // already reads correctly is never altered.
  if (auto whole = ModelClassificationResponse::from_json(text)) return std::move(*whole);
  // Drops prose or code fences around the object: from Result: {"a":1} done, the slice is {"a":1}.
  // Two separate objects would yield one slice spanning both and the text between them.
  const size_t first = text.find('{');
  const size_t last = text.rfind('}');
  if (first == std::string_view::npos || last == std::string_view::npos) {
    return unexpected(classification("model response did not contain a JSON object; got: " +
                                     truncate_chars(text, 200)));
  }
  // For "} {" first is 2 and last is 0; without this check the unsigned length 0 - 2 + 1 would
  // wrap round and the slice would run to the end of the text.
  if (last < first) {
    return unexpected(classification("model response JSON object was malformed; got: " +
                                     truncate_chars(text, 200)));
  }
  const std::string_view slice = text.substr(first, last - first + 1);
  if (auto sliced = ModelClassificationResponse::from_json(slice)) return std::move(*sliced);
  const std::string repaired = remove_trailing_commas(slice);
  auto fixed = ModelClassificationResponse::from_json(repaired);
  if (fixed) return std::move(*fixed);
  return unexpected(
      classification(fmt::format("model response JSON was invalid: {}; got: {}",
                                 fixed.error().to_string(), truncate_chars(slice, 400))));
}

std::string render_classifier_user_prompt(const OpenAiConfig& config,
                                          const ClassificationRequest& request) {
  const std::string received_at = format_rfc3339_offset(request.event.received_at);
  const std::string memory = join_lines(render_memory_context_lines(request.memory), "（无）");
  const std::string focus =
      join_lines(render_focus_context_lines(request.focus_projects), "（无当前焦点）");
  // The preview gets half the body's limit, rounded down: 4001 gives 2000 characters. The
  // placeholder stands only for an absent preview; one that is present but empty stays empty. The
  // cap at SIZE_MAX matters where size_t is narrower than 64 bits.
  const std::string preview =
      request.sanitized_preview
          ? truncate_chars(*request.sanitized_preview, static_cast<size_t>(std::min<uint64_t>(
                                                           config.max_body_chars / 2, SIZE_MAX)))
          : std::string("（无）");
  const std::string body =
      request.body_text
          ? truncate_chars(*request.body_text,
                           static_cast<size_t>(std::min<uint64_t>(config.max_body_chars, SIZE_MAX)))
          : std::string("（无授权正文）");
  const std::string image_note =
      request.images.empty()
          ? std::string("未附带图片。")
          : fmt::format("附带 {} 张图片，请用视觉能力读取其中可见文字并推断意图。",
                        request.images.size());
  // Mail text is fenced in the template; defused, it cannot close the fence.
  const std::string sender = defuse_mail_text(request.event.sender);
  const std::string subject = defuse_mail_text(request.event.subject);
  // Defusing comes after the cut, so the limit counts the mail's own characters and no later cut
  // can split what defusing produced.
  const std::string fenced_preview = defuse_mail_text(preview);
  const std::string fenced_body = defuse_mail_text(body);
  // Comments are stripped from the template before the values go in, so the stripping never runs
  // over mail text.
  return render_prompt(strip_md_comments(classifier_user_template()),
                       {
                           {"sender", sender},
                           {"subject", subject},
                           {"received_at", received_at},
                           {"memory_context", memory},
                           {"focus_context", focus},
                           {"sanitized_preview", fenced_preview},
                           {"body_text", fenced_body},
                           {"image_note", image_note},
                       });
}

CoreResult<ClassificationOutcome> run_classifier(const ValidatedOpenAiConfig& validated,
                                                 const ClassificationRequest& request) {
  const OpenAiConfig& config = validated.config;
  const std::string user_text = render_classifier_user_prompt(config, request);
  // This one decision sets the content shape, model, base URL and key below; all four must follow
  // it together, or a request would mix the two endpoints.
  const bool vision = is_vision_call(config, request);

  JsonValue user_content;
  if (!vision) {
    user_content = JsonValue(user_text);
  } else {
    // With images the content is an array of parts, the prompt text first and then one part per
    // image in request order.
    user_content = JsonValue::array();
    JsonValue text_part = JsonValue::object();
    text_part.set("type", "text");
    text_part.set("text", user_text);
    user_content.push(std::move(text_part));
    for (const MailImage* image : images_to_send(config, request)) {
      JsonValue url = JsonValue::object();
      url.set("url", image_url(*image));
      url.set("detail", "auto");
      JsonValue part = JsonValue::object();
      part.set("type", "image_url");
      part.set("image_url", std::move(url));
      user_content.push(std::move(part));
    }
  }
  const std::string& model = vision ? config.vision_model : config.model;
  JsonValue system_message = JsonValue::object();
  system_message.set("role", "system");
  system_message.set("content", classifier_system_prompt());
  JsonValue user_message = JsonValue::object();
  user_message.set("role", "user");
  user_message.set("content", std::move(user_content));
  JsonValue messages = JsonValue::array();
  messages.push(std::move(system_message));
  messages.push(std::move(user_message));
  JsonValue body = JsonValue::object();
  body.set("model", model);
  body.set("messages", std::move(messages));
  body.set("temperature", 0.1);
  body.set("max_tokens", 900);

  const std::string& base = vision ? config.vision_base_url : config.base_url;
  // The view points into the config held by the caller, which outlives the call, so no copy is
  // needed.
  const std::string_view key =
      trim_unicode_whitespace(vision ? config.vision_api_key : config.api_key);
  auto reply = post_json(chat_completions_url(base), key, body.dump(), timeout_of(config));
  if (!reply) return unexpected(std::move(reply).error());
  // The status is tested before parsing because an error body need not be JSON; its start is
  // quoted in the error instead.
  if (reply->status < 200 || reply->status > 299) {
    return unexpected(classification(fmt::format("OpenAI-compatible API returned HTTP {}: {}",
                                                 reply->status, truncate_chars(reply->body, 512))));
  }
  auto parsed = parse_json_value(reply->body);
  if (!parsed) {
    return unexpected(
        classification("invalid OpenAI-compatible response: " + parsed.error().to_string()));
  }
  // Usage is read from the raw value, and its absence is no error; the outcome then simply carries
  // none.
  std::optional<UsageFields> usage = extract_usage(kProviderKind, *parsed);
  auto response = OpenAiChatResponse::from_json_value(*parsed);
  if (!response) {
    return unexpected(
        classification("invalid OpenAI-compatible response: " + response.error().to_string()));
  }
  auto content = classifier_reply_content(*response);
  if (!content) return unexpected(std::move(content).error());
  auto model_reply = parse_classification_reply(*content);
  if (!model_reply) return unexpected(std::move(model_reply).error());
  ModelClassificationResponse& r = *model_reply;

  ClassificationOutcome out;
  for (const auto& item : r.action_items) {
    const std::string_view title = trim_unicode_whitespace(item.title);
    // Untitled items are dropped before their time is read, so a bad due_at on one is harmless,
    // while a bad due_at on a titled item fails the whole reply.
    if (title.empty()) continue;
    auto due = model_time(item.due_at, "action_items[].due_at");
    if (!due) return unexpected(std::move(due).error());
    // Here *due unwraps only the result; what is stored is still an optional, empty when the model
    // gave no time.
    out.action_items.push_back(ClassifiedActionItem{std::string(title), *due});
  }
  out.memory_candidates = clean_model_memory_candidates(std::move(r.memory_candidates));
  // A reminder lacking a title or body is dropped without an error, and its time is never looked
  // at. A kept one without a time is scheduled for now.
  if (r.reminder && !is_blank(r.reminder->title) && !is_blank(r.reminder->body)) {
    auto at = model_time(r.reminder->scheduled_at, "reminder.scheduled_at");
    if (!at) return unexpected(std::move(at).error());
    out.reminder = ClassifiedReminder{
        .title = std::string(trim_unicode_whitespace(r.reminder->title)),
        .body = std::string(trim_unicode_whitespace(r.reminder->body)),
        .scheduled_at = at->value_or(now_utc()),
        .proposed_by_model = true,
    };
  }
  out.used_memory_ids = trim_nonempty_strings(std::move(r.used_memory_ids));
  out.focus_project_ids = trim_nonempty_strings(std::move(r.focus_project_ids));
  out.reason = std::string(trim_unicode_whitespace(r.reason));
  // validate rejects a blank reason, so this default lets an otherwise usable reply through.
  if (out.reason.empty()) out.reason = "模型返回了结构化分类结果";
  // Out-of-range scores are pulled in, 1.7 to 1.0 and -0.3 to 0.0, but NaN is passed on
  // deliberately so that validate rejects it instead of a made-up score being kept.
  out.score = std::isnan(r.score) ? r.score : std::clamp(r.score, 0.0f, 1.0f);
  out.importance = r.importance;
  out.usage = usage;
  out.provider = std::string(kProviderKind);
  out.model = model;
  // With the score clamped and the reason filled in, what can still fail here is a NaN score or a
  // memory candidate's confidence outside 0..1.
  if (auto ok = out.validate(); !ok) return unexpected(std::move(ok).error());
  return out;
}

}  // namespace tandrel

/*
 * Builds the OpenAI settings, either from given values or from environment variables, and masks
 * keys for display. For text settings the TANDREL_ variable wins over the plain one, and a default
 * or an already resolved value fills the gap. The order of the reads matters, since the vision
 * settings fall back on the text settings resolved before them. A missing key means no
 * configuration, while a malformed number is an error.
 */
#include "core/model/openai_config.h"

#include <cstdlib>
#include <limits>
#include <vector>

#include "core/net/http_client.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// Shows the first and last four characters around 24 stars. The number of stars is fixed, so a
// longer key doesn't give a longer result. Up to eight characters, and also for an empty key, only
// eight stars appear, because the two ends would otherwise cover the whole key.
std::string mask_key(const std::string& key) {
  // Byte offsets where characters begin. Cutting at these keeps a multi-byte UTF-8 character
  // whole, which cutting at fixed byte counts would not.
  std::vector<size_t> starts;
  for (size_t pos = 0; pos < key.size();) {
    starts.push_back(pos);
    next_char(key, pos);
  }
  const size_t n = starts.size();
  if (n <= 8) return "********";
  return key.substr(0, starts[4]) + std::string(24, '*') + key.substr(starts[n - 4]);
}

// The trimmed value of the variable; none when unset, not valid UTF-8 or blank.
std::optional<std::string> env_text(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr || !is_valid_utf8(raw)) return std::nullopt;
  const auto trimmed = trim_unicode_whitespace(raw);
  if (trimmed.empty()) return std::nullopt;
  // Copied because the view points into the environment's own storage, which a later change to the
  // environment may invalidate.
  return std::string(trimmed);
}

// A first variable that is set but blank counts as unset, so the second is still consulted.
std::optional<std::string> env_text2(const char* first, const char* second) {
  if (auto v = env_text(first)) return v;
  return env_text(second);
}

// The fallback applies only when env_text finds no usable text; a value that is present but not a
// number is an error and never silently replaced. One leading plus is allowed: "+45" gives 45,
// while "+", "++45" and "-1" fail.
CoreResult<uint64_t> env_unsigned(const char* name, uint64_t fallback) {
  const auto text = env_text(name);
  if (!text) return fallback;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  const auto fail = [&] {
    return unexpected(CoreError::Validation(std::string(name) + " must be an unsigned integer"));
  };
  if (digits.empty()) return fail();
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return fail();
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap unnoticed. The largest value,
    // 18446744073709551615, still passes; with a last digit of 6 the limit drops by one and the
    // read fails.
    if (value > (std::numeric_limits<uint64_t>::max() - d) / 10) return fail();
    value = value * 10 + d;
  }
  return value;
}

}  // namespace

OpenAiConfig OpenAiConfig::make(std::string api_key, std::string model, std::string vision_model) {
  OpenAiConfig c;
  // The key is copied here before the next line moves it away; swapping the two would leave the
  // vision key with a moved-from string.
  c.vision_api_key = api_key;
  c.api_key = std::move(api_key);
  c.model = std::move(model);
  c.vision_model = std::move(vision_model);
  return c;
}

std::string OpenAiConfig::masked_api_key() const { return mask_key(api_key); }
std::string OpenAiConfig::masked_vision_api_key() const { return mask_key(vision_api_key); }

CoreResult<std::optional<OpenAiConfig>> read_openai_env_config() {
  auto key = env_text2("TANDREL_OPENAI_API_KEY", "OPENAI_API_KEY");
  // Success with an empty optional, so callers must test both the result and the optional. The
  // other variables aren't read in this case, and a malformed number among them goes unreported.
  if (!key) return std::optional<OpenAiConfig>{};
  OpenAiConfig c;
  c.api_key = *key;
  c.model = env_text2("TANDREL_OPENAI_MODEL", "OPENAI_MODEL").value_or("gpt-4o-mini");
  // Needs c.model to be set already: with only the text model configured, images go to that same
  // model.
  c.vision_model =
      env_text2("TANDREL_OPENAI_VISION_MODEL", "OPENAI_VISION_MODEL").value_or(c.model);
  c.base_url = env_text2("TANDREL_OPENAI_BASE_URL", "OPENAI_BASE_URL")
                   .value_or(std::string(kOpenAiDefaultBaseUrl));
  c.vision_base_url =
      env_text2("TANDREL_OPENAI_VISION_BASE_URL", "OPENAI_VISION_BASE_URL").value_or(c.base_url);
  // The text key goes to the vision endpoint only when both name the same host: a vision URL
  // elsewhere needs its own key (empty otherwise).
  c.vision_api_key =
      env_text2("TANDREL_OPENAI_VISION_API_KEY", "OPENAI_VISION_API_KEY")
          .value_or(same_http_origin(c.vision_base_url, c.base_url) ? c.api_key : std::string());
  // The three numbers are read in turn and the first bad one ends the call, so one error names one
  // variable. Zero is accepted for each of them.
  auto timeout = env_unsigned("TANDREL_OPENAI_TIMEOUT_SECONDS", 45);
  if (!timeout) return unexpected(std::move(timeout).error());
  auto body = env_unsigned("TANDREL_OPENAI_MAX_BODY_CHARS", 12000);
  if (!body) return unexpected(std::move(body).error());
  auto images = env_unsigned("TANDREL_OPENAI_MAX_IMAGES", 4);
  if (!images) return unexpected(std::move(images).error());
  c.timeout_seconds = *timeout;
  c.max_body_chars = *body;
  c.max_images = *images;
  return std::optional<OpenAiConfig>(std::move(c));
}

}  // namespace tandrel

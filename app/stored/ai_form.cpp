/*
 * Turns the AI part of the settings form into per-tier values and refuses text that could not be
 * used in a request. The settings save runs the header check on the raw form first, then reads the
 * tiers, and checks the endpoint URLs last, on the defaulted tiers. The functions keep no state
 * and write nothing, so a failure at any step leaves the live settings as they were.
 */
#include "app/stored/ai_form.h"

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "app/stored/form_rules.h"
#include "core/net/http_client.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

using form_rules::is_local_ai_provider;
using form_rules::require_non_empty;
using form_rules::trim_or_default;

std::optional<std::string> trim_optional(const std::optional<std::string>& text) {
  return text ? trim_to_option(*text) : std::nullopt;
}

// A local provider or a tier without a model is passed unchecked, so an unused tier may keep an
// unfinished address.
AppResult<void> check_endpoint_url(std::string_view provider, std::string_view url,
                                   std::string_view model, std::string_view label) {
  if (is_local_ai_provider(provider) || is_blank(model)) return {};
  const std::string lower = ascii_lowercase(url.substr(0, 8));
  size_t host_at = 0;
  if (lower.starts_with("https://")) {
    host_at = 8;
  } else if (lower.starts_with("http://")) {
    host_at = 7;
  }
  std::string_view host;
  if (host_at > 0) {
    host = url.substr(host_at);
    host = host.substr(0, host.find_first_of("/?#"));
  }
  // The whole address is scanned, not just the host; next_char moves pos forward.
  bool spaced = false;
  for (size_t pos = 0; pos < url.size() && !spaced;) {
    const char32_t c = next_char(url, pos);
    spaced = c < 0x20 || c == 0x7f || is_unicode_whitespace(c);
  }
  if (host.empty() || host.front() == ':' || host.front() == '@' || spaced) {
    return unexpected(AppError::Validation(
        fmt::format("{}「{}」不是网址：请填写以 http:// 或 https:// 开头的完整地址，例如 "
                    "https://api.example.com/v1",
                    label, truncate_chars(url, 80))));
  }
  return {};
}

}  // namespace

AppResult<void> check_ai_header_values(const AiFormInput& form) {
  struct Field {
    std::string_view label;
    std::string_view value;
  };
  // Takes the optional by reference because the view it returns points into the form's own string.
  const auto key = [](const std::optional<std::string>& k) {
    return k ? std::string_view(*k) : std::string_view();
  };
  const Field fields[] = {
      {"AI API 密钥", key(form.api_key)},
      {"AI 接口地址", form.base_url},
      {"文本模型", form.text_model},
      {"快速模型 API 密钥", key(form.fast_api_key)},
      {"快速模型接口地址", form.fast_base_url},
      {"快速模型", form.fast_model},
      {"高级模型 API 密钥", key(form.capable_api_key)},
      {"高级模型接口地址", form.capable_base_url},
      {"高级模型", form.capable_model},
      {"视觉模型 API 密钥", key(form.vision_api_key)},
      {"视觉 AI 接口地址", form.vision_base_url},
      {"视觉模型", form.vision_model},
  };
  for (const Field& f : fields) {
    // Trimming comes first, so a newline pasted after a key is accepted while one inside it is
    // refused. The message names the field, never its value.
    if (breaks_header_line(trim_unicode_whitespace(f.value))) {
      return unexpected(AppError::Validation(fmt::format("{}不能包含换行符或空字符", f.label)));
    }
  }
  return {};
}

// The first bad tier is the one reported. A blank fast address has already taken the general one,
// so a bad general address can be reported under the fast model's label.
AppResult<void> check_ai_endpoint_urls(const AiFormTiers& tiers) {
  if (auto r = check_endpoint_url(tiers.capable_provider, tiers.capable_base_url,
                                  tiers.capable_model, "高级模型接口地址");
      !r) {
    return r;
  }
  if (auto r = check_endpoint_url(tiers.fast_provider, tiers.fast_base_url, tiers.fast_model,
                                  "快速模型接口地址");
      !r) {
    return r;
  }
  return check_endpoint_url(tiers.vision_provider, tiers.vision_base_url, tiers.vision_model,
                            "视觉 AI 接口地址");
}

AppResult<AiFormTiers> read_ai_form_tiers(const AiFormInput& input) {
  AiFormTiers form;
  auto provider = require_non_empty(input.provider, "AI 服务商");
  if (!provider) return unexpected(std::move(provider).error());
  auto base_url = require_non_empty(input.base_url, "AI 接口地址");
  if (!base_url) return unexpected(std::move(base_url).error());
  auto model = require_non_empty(input.text_model, "文本模型");
  if (!model) return unexpected(std::move(model).error());

  form.fast_provider = trim_or_default(input.fast_provider, *provider);
  form.fast_base_url = trim_or_default(input.fast_base_url, *base_url);
  form.fast_model = trim_or_default(input.fast_model, *model);
  // The general fields follow the fast tier: with text model "m1" and fast model "m2", both end up
  // as "m2".
  form.provider = form.fast_provider;
  form.base_url = form.fast_base_url;
  form.text_model = form.fast_model;
  // A blank capable provider does not take the general provider, though a blank capable address
  // takes the general address. The model may stay empty, which makes the URL check skip this tier.
  form.capable_provider = trim_or_default(input.capable_provider, "openai_compatible");
  form.capable_base_url = trim_or_default(input.capable_base_url, *base_url);
  form.capable_model = std::string(trim_unicode_whitespace(input.capable_model));

  auto vision_provider = require_non_empty(input.vision_provider, "视觉 AI 服务商");
  if (!vision_provider) return unexpected(std::move(vision_provider).error());
  auto vision_base_url = require_non_empty(input.vision_base_url, "视觉 AI 接口地址");
  if (!vision_base_url) return unexpected(std::move(vision_base_url).error());
  auto vision_model = require_non_empty(input.vision_model, "视觉模型");
  if (!vision_model) return unexpected(std::move(vision_model).error());
  form.vision_provider = std::move(*vision_provider);
  form.vision_base_url = std::move(*vision_base_url);
  form.vision_model = std::move(*vision_model);

  form.fast_key = trim_optional(input.fast_api_key);
  // The general key stands in for the fast tier only; the capable and vision keys stay unset when
  // not given.
  if (!form.fast_key) form.fast_key = trim_optional(input.api_key);
  form.capable_key = trim_optional(input.capable_api_key);
  form.vision_key = trim_optional(input.vision_api_key);
  return form;
}

}  // namespace tandrel

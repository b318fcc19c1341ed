/*
 * Works out a session's title, a turn's cost and the texts for a failed plan from the arguments
 * alone, with no store or shared state. The failure texts are chosen by searching the error's
 * lower-cased display text and then by its kind, so the wording of errors matters here. The
 * returned views point at string literals and stay valid for the whole run.
 */
#include "app/chat/chat_turn_texts.h"

#include <array>
#include <optional>
#include <utility>

#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr size_t kTitleChars = 24;

constexpr PlanFailureTexts kNotConfigured{
    "对话规划失败：高级模型尚未配置",
    "雀语需要高级模型来完成这一步，但它还没配置好。请到设置 → "
    "模型里填好高级模型的接口地址、模型名与 API Key，然后再发一次。"};
constexpr PlanFailureTexts kConnectionFailed{"对话规划失败：连接高级模型失败",
                                             "连接高级模型时出了问题，可能是网络波动或接口地址不可"
                                             "用。请稍后重试；若多次失败，请到设置里核对高级"
                                             "模型的接口地址。"};
// The model's service answered, with an HTTP error: the connection was fine, so the text says
// which side to look at instead of blaming the network.
constexpr PlanFailureTexts kServiceError{
    "对话规划失败：高级模型服务出错",
    "高级模型的服务这次返回了错误，问题出在服务一方，不是网络连接。请稍后重试；若反复出现，请检查"
    "该服务的运行状态，或到设置里换用其他高级模型服务。"};
constexpr PlanFailureTexts kKeyRefused{
    "对话规划失败：高级模型拒绝了 API Key",
    "高级模型的服务拒绝了这次请求的 API Key。请到设置 → 模型里核对高级模型的 API Key，然后再发"
    "一次。"};
constexpr PlanFailureTexts kRateLimited{
    "对话规划失败：高级模型请求过于频繁",
    "高级模型的服务暂时限制了请求次数。请稍等片刻再发一次；若经常出现，请检查该服务的用量额度。"};
constexpr PlanFailureTexts kRequestRefused{
    "对话规划失败：高级模型拒绝了请求",
    "高级模型的服务拒绝了这次请求，可能是接口地址或模型名不对。请到设置里核对高级模型的接口地址与"
    "模型名。"};
constexpr PlanFailureTexts kBadFormat{"对话规划失败：高级模型返回格式异常",
                                      "高级模型这次没有按要求返回结果，可能是当前模型不太稳定。请再"
                                      "试一次；若反复出现，建议到设置里换用能"
                                      "力更强的高级模型。"};

// Kept in lower case because they are searched for in lower-cased text.
constexpr std::array<std::string_view, 4> kConfigurationWords = {
    "api key", "model is required", "requires a configured", "not supported"};

// The status of "... API returned HTTP {status}: ..." in a model client's error text; none when
// the text reports no answer of the server (a transport failure).
std::optional<int> http_status_of(std::string_view text) {
  constexpr std::string_view kMark = "returned http ";
  const size_t at = text.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  // The mark was found, so the start is within the text and substr cannot throw; a text ending
  // early gives fewer than three characters and no status. From "returned http 429: ..." it takes
  // "429", built up as 4, 42, 429.
  const std::string_view digits = text.substr(at + kMark.size(), 3);
  if (digits.size() != 3) return std::nullopt;
  int status = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    status = status * 10 + (c - '0');
  }
  return status;
}

}  // namespace

std::string chat_session_title(std::string_view message) {
  const std::string_view trimmed = trim_unicode_whitespace(message);
  size_t end = 0;
  // Here n counts characters while end is a byte offset, so the cut never splits a character.
  // Thirty Chinese characters of three UTF-8 bytes each stop at n = 24 with end = 72.
  for (size_t n = 0; n < kTitleChars && end < trimmed.size(); ++n) next_char(trimmed, end);
  if (end == 0) return "雀语对话";
  return std::string(trimmed.substr(0, end));
}

std::optional<ChatTurnCost> make_chat_turn_cost(std::string model, uint64_t total_tokens) {
  // Either part is enough for a cost: an empty model with 50 tokens still yields one.
  if (model.empty() && total_tokens == 0) return std::nullopt;
  return ChatTurnCost{std::move(model), total_tokens};
}

PlanFailureTexts plan_failure_texts(const AppError& error) {
  const std::string text = ascii_lowercase(error.to_string());
  // These words are tried before the error's kind, so a text containing one gives kNotConfigured
  // even if it also reports an HTTP status.
  for (std::string_view word : kConfigurationWords) {
    if (text.find(word) != std::string::npos) return kNotConfigured;
  }
  if (error.core() && error.core()->kind() == CoreError::Kind::Adapter) {
    if (const std::optional<int> status = http_status_of(text)) {
      if (*status == 401 || *status == 403) return kKeyRefused;
      if (*status == 429) return kRateLimited;
      if (*status >= 500) return kServiceError;
      // Reached by the statuses below 500 not handled above, such as 404.
      return kRequestRefused;
    }
    return kConnectionFailed;
  }
  return kBadFormat;
}

}  // namespace tandrel

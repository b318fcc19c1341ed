#include "app/chat/chat_turn_texts.h"

#include <array>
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
constexpr PlanFailureTexts kBadFormat{"对话规划失败：高级模型返回格式异常",
                                      "高级模型这次没有按要求返回结果，可能是当前模型不太稳定。请再"
                                      "试一次；若反复出现，建议到设置里换用能"
                                      "力更强的高级模型。"};

constexpr std::array<std::string_view, 4> kConfigurationWords = {
    "api key", "model is required", "requires a configured", "not supported"};

}  // namespace

std::string chat_session_title(std::string_view message) {
  const std::string_view trimmed = trim_unicode_whitespace(message);
  size_t end = 0;
  for (size_t n = 0; n < kTitleChars && end < trimmed.size(); ++n) next_char(trimmed, end);
  if (end == 0) return "雀语对话";
  return std::string(trimmed.substr(0, end));
}

std::optional<ChatTurnCost> make_chat_turn_cost(std::string model, uint64_t total_tokens) {
  if (model.empty() && total_tokens == 0) return std::nullopt;
  return ChatTurnCost{std::move(model), total_tokens};
}

PlanFailureTexts plan_failure_texts(const AppError& error) {
  const std::string text = ascii_lowercase(error.to_string());
  for (std::string_view word : kConfigurationWords) {
    if (text.find(word) != std::string::npos) return kNotConfigured;
  }
  if (error.core() && error.core()->kind() == CoreError::Kind::Adapter) return kConnectionFailed;
  return kBadFormat;
}

}  // namespace tandrel

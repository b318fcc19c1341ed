// The user's privacy setting as the privacy gate (core/pipeline/privacy_gate.h) reads it, apart
// from the gate so that the settings records can name it without the gate's record families.
#pragma once

#include <array>
#include <string_view>

#include "core/json/enum.h"

namespace tandrel {

enum class MailPrivacyMode {
  // "standard": the rules and the task decide.
  Standard,
  // "S3": sender, subject and time only, for every task.
  HeadersOnly,
  // "S4": at most the body text; no image or attachment data.
  BodyWithoutAttachments,
  // "S5": at most the body and its images, as the rules allow.
  BodyAndAttachments,
};

// The offered values, which are also the stored and written form.
template <>
struct EnumNames<MailPrivacyMode> {
  static constexpr std::string_view name = "MailPrivacyMode";
  static constexpr std::array<std::string_view, 4> names = {"standard", "S3", "S4", "S5"};
};

}  // namespace tandrel

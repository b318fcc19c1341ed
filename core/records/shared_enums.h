// Enumerations that several record families use: how much of a mail an AI task may see, the
// importance class of a mail, and how soon an answer to the assistant is wanted.
#pragma once

#include <array>
#include <string_view>

#include "core/json/enum.h"

namespace tandrel {

enum class AccessLevel { Metadata, Header, SanitizedSummary, Body, Attachment };
enum class Importance { Important, Normal, Unknown };
enum class AskUrgency { Now, Today, Whenever };

template <>
struct EnumNames<AccessLevel> {
  static constexpr std::string_view name = "AccessLevel";
  static constexpr std::array<std::string_view, 5> names = {"metadata", "header",
                                                            "sanitized_summary", "body",
                                                            "attachment"};
};

template <>
struct EnumNames<Importance> {
  static constexpr std::string_view name = "Importance";
  static constexpr std::array<std::string_view, 3> names = {"important", "normal", "unknown"};
};

template <>
struct EnumNames<AskUrgency> {
  static constexpr std::string_view name = "AskUrgency";
  static constexpr std::array<std::string_view, 3> names = {"now", "today", "whenever"};
};

}  // namespace tandrel

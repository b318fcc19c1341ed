// The reply of an OpenAI-compatible chat-completions endpoint as the model clients read it:
// choices, each with a message, each with an optional content. Read from the parsed reply
// (parse_json_value), so errors carry no position and a repeated key keeps its later value.
// Keys other than these are skipped unexamined (usage, role, tool_calls, ...). Each record also
// reads from a one-element list standing for its one field.
//
// The typed clients read OpenAiChatResponse. The chat planner, which examines the whole message
// itself, reads OpenAiPlannerChatResponse, whose choices hold the message as a raw value; its
// error texts name the same records.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace tandrel {

struct OpenAiMessage {
  // Held whole as given (a text, a list of parts, anything); absent or null is no content.
  std::optional<JsonValue> content;

  // Reads one message from a parsed value.
  static JsonResult<OpenAiMessage> from_json_value(const JsonValue& v) {
    return tandrel::from_json_value<OpenAiMessage>(v);
  }
  bool operator==(const OpenAiMessage&) const = default;
};

template <>
struct Fields<OpenAiMessage> {
  static constexpr std::string_view name = "OpenAiMessage";
  template <class T = OpenAiMessage>
  static inline const auto list = std::tuple{
      optional("content", &T::content),
  };
};
TANDREL_JSON_EXTERN_CODEC(OpenAiMessage);

struct OpenAiChoice {
  OpenAiMessage message;

  // Reads one choice from a parsed value; a null message fails.
  static JsonResult<OpenAiChoice> from_json_value(const JsonValue& v) {
    return tandrel::from_json_value<OpenAiChoice>(v);
  }
  bool operator==(const OpenAiChoice&) const = default;
};

template <>
struct Fields<OpenAiChoice> {
  static constexpr std::string_view name = "OpenAiChoice";
  template <class T = OpenAiChoice>
  static inline const auto list = std::tuple{
      required("message", &T::message),
  };
};
TANDREL_JSON_EXTERN_CODEC(OpenAiChoice);

struct OpenAiChatResponse {
  std::vector<OpenAiChoice> choices;

  // Reads the whole reply from its parsed value; an empty choices list is not an error.
  static JsonResult<OpenAiChatResponse> from_json_value(const JsonValue& v) {
    return tandrel::from_json_value<OpenAiChatResponse>(v);
  }
  bool operator==(const OpenAiChatResponse&) const = default;
};

template <>
struct Fields<OpenAiChatResponse> {
  static constexpr std::string_view name = "OpenAiChatResponse";
  template <class T = OpenAiChatResponse>
  static inline const auto list = std::tuple{
      required("choices", &T::choices),
  };
};
TANDREL_JSON_EXTERN_CODEC(OpenAiChatResponse);

// The chat planner's choice: the message held whole as a parsed value, null included.
struct OpenAiPlannerChoice {
  JsonValue message;

  static JsonResult<OpenAiPlannerChoice> from_json_value(const JsonValue& v) {
    return tandrel::from_json_value<OpenAiPlannerChoice>(v);
  }
  bool operator==(const OpenAiPlannerChoice&) const = default;
};

template <>
struct Fields<OpenAiPlannerChoice> {
  static constexpr std::string_view name = "OpenAiChoice";
  template <class T = OpenAiPlannerChoice>
  static inline const auto list = std::tuple{
      required("message", &T::message),
  };
};
TANDREL_JSON_EXTERN_CODEC(OpenAiPlannerChoice);

struct OpenAiPlannerChatResponse {
  std::vector<OpenAiPlannerChoice> choices;

  static JsonResult<OpenAiPlannerChatResponse> from_json_value(const JsonValue& v) {
    return tandrel::from_json_value<OpenAiPlannerChatResponse>(v);
  }
  bool operator==(const OpenAiPlannerChatResponse&) const = default;
};

template <>
struct Fields<OpenAiPlannerChatResponse> {
  static constexpr std::string_view name = "OpenAiChatResponse";
  template <class T = OpenAiPlannerChatResponse>
  static inline const auto list = std::tuple{
      required("choices", &T::choices),
  };
};
TANDREL_JSON_EXTERN_CODEC(OpenAiPlannerChatResponse);

}  // namespace tandrel

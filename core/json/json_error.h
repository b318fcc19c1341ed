// The one failure of JSON reading and writing.
#pragma once

#include <cstdint>
#include <string>

#include "core/util/expected.h"

namespace tandrel {

// A message and where the reader stood: line counted from 1, column in bytes within the line.
// Line 0 means no position (an error raised outside the reading of a text, or one that has not
// yet been placed by the text reader that will report it).
struct JsonReadError {
  std::string message;
  uint64_t line = 0;
  uint64_t column = 0;

  bool has_position() const { return line != 0; }
  // The message, followed by " at line {} column {}" when the error has a position.
  std::string to_string() const;
  bool operator==(const JsonReadError&) const = default;
};

template <class T>
using JsonResult = Expected<T, JsonReadError>;

inline unexpected<JsonReadError> json_error(std::string message) {
  return unexpected(JsonReadError{std::move(message), 0, 0});
}

}  // namespace tandrel

/*
 * Builds the display text of an error, leaving out a position that was not set.
 */
#include "core/json/json_error.h"

namespace tandrel {

std::string JsonReadError::to_string() const {
  if (!has_position()) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace tandrel

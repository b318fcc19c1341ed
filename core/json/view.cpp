/*
 * Turns snake_case keys into camelCase, byte by byte.
 */
#include "core/json/view.h"

namespace tandrel {

std::string CamelCaseKeys::key(std::string_view declared) {
  std::string out;
  out.reserve(declared.size());
  bool raise = false;
  for (char c : declared) {
    if (c == '_') {
      // Leading underscores raise nothing: "_id" gives "id", while "a__b" gives "aB".
      raise = !out.empty();
      continue;
    }
    out += raise && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    raise = false;
  }
  return out;
}

}  // namespace tandrel

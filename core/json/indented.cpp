/*
 * Re-lays JSON text in one pass over its bytes, without parsing it into a tree: a running depth,
 * raised at opening brackets and lowered at closing ones, sets the indent after each break.
 */
#include "core/json/indented.h"

namespace tandrel {
namespace {

// A negative depth counts as zero, since casting it to size_t would ask for a huge run of spaces.
void break_and_indent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth > 0 ? depth : 0) * 2, ' ');
}

}  // namespace

std::string indent_json_text(std::string_view compact, int depth) {
  std::string out;
  out.reserve(compact.size() * 2);
  for (size_t i = 0; i < compact.size(); ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        // Strings are copied whole; an escaped quote does not end them.
        out += c;
        for (++i; i < compact.size(); ++i) {
          out += compact[i];
          // A backslash takes the next byte with it, so after an escaped backslash the closing
          // quote still ends the string.
          if (compact[i] == '\\' && i + 1 < compact.size()) {
            out += compact[++i];
          } else if (compact[i] == '"') {
            break;
          }
        }
        break;
      }
      case '{':
      case '[': {
        const char close = c == '{' ? '}' : ']';
        if (i + 1 < compact.size() && compact[i + 1] == close) {
          out += c;
          out += close;
          ++i;
          break;
        }
        out += c;
        break_and_indent(out, ++depth);
        break;
      }
      case '}':
      case ']':
        break_and_indent(out, --depth);
        out += c;
        break;
      case ',':
        out += c;
        break_and_indent(out, depth);
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace tandrel

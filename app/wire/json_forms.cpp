/*
 * Appends hand-built JSON objects to a caller's string and percent-encodes text run by run. A
 * JsonObjectWriter writes its opening brace on construction, so members come next and finish()
 * last, with one first-member flag deciding both commas and line breaks.
 */
#include "app/wire/json_forms.h"

namespace tandrel {
namespace {

void newline_indent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<size_t>(depth > 0 ? depth : 0) * 2, ' ');
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

JsonObjectWriter::JsonObjectWriter(std::string& out, JsonLayout layout, int depth)
    : out_(out), layout_(layout), depth_(depth) {
  out_ += '{';
}

void JsonObjectWriter::member_raw(std::string_view key, std::string_view compact_value) {
  if (!first_) out_ += ',';
  if (layout_ == JsonLayout::Indented) newline_indent(out_, depth_ + 1);
  JsonWriter w;
  w.string(key);
  out_ += w.text();
  if (layout_ == JsonLayout::Indented) {
    out_ += ": ";
    // The value's nested lines are indented from the member's own level: at depth 0 the key stands
    // after two blanks.
    out_ += indent_json_text(compact_value, depth_ + 1);
  } else {
    out_ += ':';
    out_ += compact_value;
  }
  first_ = false;
}

void JsonObjectWriter::finish() {
  // With no members first_ is still true, so an empty object stays "{}" in both layouts.
  if (layout_ == JsonLayout::Indented && !first_) newline_indent(out_, depth_);
  out_ += '}';
}

bool percent_encode_unreserved(std::string_view input, std::string& out, bool allow_unchanged) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t i = 0;
  while (true) {
    size_t run = i;
    while (run < input.size() && is_unreserved(static_cast<unsigned char>(input[run]))) ++run;
    // Tested before the first append, so a true return leaves `out` untouched.
    if (i == 0 && run == input.size() && allow_unchanged) return true;
    out.append(input.data() + i, run - i);
    if (run == input.size()) return false;
    // Unsigned, so byte 0xE9 indexes kHex with 14 and 9, giving "%E9".
    const auto b = static_cast<unsigned char>(input[run]);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
    i = run + 1;
  }
}

std::string percent_encode_unreserved(std::string_view input) {
  std::string out;
  out.reserve(input.size() | 15);
  if (percent_encode_unreserved(input, out, true)) return std::string(input);
  return out;
}

}  // namespace tandrel

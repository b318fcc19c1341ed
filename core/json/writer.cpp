/*
 * Appends JSON tokens to the buffer out_, which hand_over passes to drain_ and then empties.
 * Commas between members come from key, so its caller must say which member is first.
 */
#include "core/json/writer.h"

#include <charconv>
#include <cmath>

#include "core/json/number_format.h"
#include "core/json/plain_bytes.h"

namespace tandrel {

void JsonWriter::string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  size_t run = 0;  // start of the pending run of bytes that need no escape
  for (size_t i = 0; i < s.size(); ++i) {
    // Plain bytes are passed over eight at a time and stay in the pending run. This can land i
    // exactly on the end, hence the check before s[i] is read.
    while (s.size() - i >= 8 && !plain_bytes::needs_escape(plain_bytes::load8(s.data() + i))) {
      i += 8;
    }
    if (i == s.size()) break;
    const auto c = static_cast<unsigned char>(s[i]);
    const char* esc = nullptr;
    switch (c) {
      case '"': esc = "\\\""; break;
      case '\\': esc = "\\\\"; break;
      case '\b': esc = "\\b"; break;
      case '\f': esc = "\\f"; break;
      case '\n': esc = "\\n"; break;
      case '\r': esc = "\\r"; break;
      case '\t': esc = "\\t"; break;
      default:
        // Bytes from 0x20 up, UTF-8 sequences included, join the run and are copied unchanged.
        if (c >= 0x20) continue;
    }
    out_.append(s.data() + run, i - run);
    run = i + 1;
    if (esc) {
      out_ += esc;
    } else {
      out_ += "\\u00";
      out_ += kHex[c >> 4];
      out_ += kHex[c & 0x0F];
    }
  }
  out_.append(s.data() + run, s.size() - run);
  out_ += '"';
}

// After the first refused take, drain_ is not called again, but out_ is still cleared so that it
// does not keep growing.
void JsonWriter::hand_over() {
  if (!reader_gone_ && !drain_->take(out_)) {
    reader_gone_ = true;
    fail("the answer's reader is gone");
  }
  out_.clear();
}

void JsonWriter::u64(uint64_t v) {
  // The longest value takes 20 characters, so to_chars cannot run out of room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::i64(int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::f32(float v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  out_ += format_f32(v);
}

void JsonWriter::f64(double v) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(v)) {
    null();
    return;
  }
  out_ += format_f64(v);
}

void JsonWriter::time(UtcTime t) {
  out_ += '"';
  append_rfc3339(out_, t);
  out_ += '"';
}

void JsonWriter::key(std::string_view k, bool first) {
  if (!first) out_ += ',';
  current_key_ = k;
  string(k);
  out_ += ':';
}

}  // namespace tandrel

// The JSON text writer: one growing buffer, no whitespace, the escaping and number forms of
// stored records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/time/utc_time.h"

namespace tandrel {

class JsonWriter {
 public:
  JsonWriter() { out_.reserve(128); }

  // Escapes '"', '\\', \b \f \n \r \t, other control characters as \u00xx (lower-case hex);
  // everything else, '/' and non-ASCII included, is written as its bytes.
  void string(std::string_view s);
  void u64(uint64_t v);
  void i64(int64_t v);
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void null() { out_ += "null"; }
  // The record form of a 32-bit float; non-finite values are written as null.
  void f32(float v);
  // The value-text form of a 64-bit float; non-finite values are written as null.
  void f64(double v);
  void time(UtcTime t);
  void raw(char c) { out_ += c; }
  void raw(std::string_view s) { out_ += s; }
  // Writes '"key":', preceded by ',' unless it is the first member of the current object.
  void key(std::string_view k, bool first);
  // The same for a key whose written form `text` (what key() writes) was made beforehand.
  void written_key(std::string_view k, std::string_view text) {
    current_key_ = k;
    out_ += text;
  }

  // A value that cannot be stored in a form its reader accepts (a non-finite required float)
  // marks the write as failed; the first such failure is kept.
  void fail(std::string message) {
    if (!error_) error_ = std::move(message);
  }
  const std::optional<std::string>& error() const { return error_; }
  // The key being written, for failure messages.
  std::string_view current_key() const { return current_key_; }

  std::string& text() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  std::optional<std::string> error_;
  std::string_view current_key_;
};

}  // namespace tandrel

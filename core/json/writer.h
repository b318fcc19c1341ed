// The JSON text writer: one growing buffer, no whitespace, the escaping and number forms of
// stored records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/time/utc_time.h"

namespace tandrel {

// Where a long text goes in pieces while it is written, so that it is never held whole.
struct JsonDrain {
  // Takes the next piece; false when its reader is gone.
  std::function<bool(std::string_view piece)> take;
  // The least text handed over at a time.
  size_t piece_bytes = size_t{1} << 20;
};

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

  // From now on the text may leave at each flush(); `drain` is borrowed and outlives the
  // writing. The pieces handed over, in order, and the text left at the end make the whole text.
  void drain_to(const JsonDrain* drain) { drain_ = drain; }
  bool draining() const { return drain_ != nullptr; }
  // A point where the text written so far may leave: with a drain, text of at least its
  // piece_bytes is handed to it and the writer goes on with an empty one (its room kept). When
  // the drain's reader is gone the write fails and what is written is dropped at each flush.
  void flush() {
    if (drain_ && out_.size() >= drain_->piece_bytes) hand_over();
  }

 private:
  void hand_over();

  std::string out_;
  const JsonDrain* drain_ = nullptr;
  bool reader_gone_ = false;
  std::optional<std::string> error_;
  std::string_view current_key_;
};

}  // namespace tandrel

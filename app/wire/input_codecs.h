// Member codecs that only the front end's input records use, for their field tables: the
// item-count form of the paging members and the waiting-on form of the focus project form.
#pragma once

#include <cstdint>
#include <limits>

#include "core/json/json.h"
#include "core/records/focus_project.h"

namespace tandrel {

// An unsigned 64-bit count named "usize" in its failures ("invalid value: integer `-1`, expected
// usize", "invalid type: floating point `2.5`, expected usize"). Written as a plain integer.
struct UsizeCodec {
  static constexpr IntRange range() { return {"usize", 0, std::numeric_limits<uint64_t>::max()}; }
  static void write(JsonWriter& w, uint64_t v) { w.u64(v); }
  static JsonValue to_value(uint64_t v) { return JsonValue(v); }
  static JsonResult<uint64_t> read(TextReader& r) { return cast(read_int(r, range())); }
  static JsonResult<uint64_t> from_content(const BufferedValue& v) {
    return cast(int_from_content(v, range()));
  }
  static JsonResult<uint64_t> from_value(const JsonValue& v) {
    return cast(int_from_value(v, range()));
  }

 private:
  static JsonResult<uint64_t> cast(JsonResult<JsonNumber> n) {
    if (!n) return unexpected(std::move(n).error());
    return n->u;
  }
};

// A WaitingOn as the focus forms send it: its own tagged form, where the kind "self" also names
// the first kind (self_), as a text ({"kind":"self"}, ["self",null]) or as the one-key object
// {"self":null}. Every other form and failure is WaitingOn's own; it is written as WaitingOn is,
// so the kind comes back as self_.
struct WaitingOnInputCodec {
  static void write(JsonWriter& w, const WaitingOn& v) { Codec<WaitingOn>::write(w, v); }
  static JsonValue to_value(const WaitingOn& v) { return Codec<WaitingOn>::to_value(v); }
  // The value is parsed whole, then read as from_value does; failures stand after it.
  static JsonResult<WaitingOn> read(TextReader& r);
  static JsonResult<WaitingOn> from_content(const BufferedValue& v);
  static JsonResult<WaitingOn> from_value(const JsonValue& v);
};

}  // namespace tandrel

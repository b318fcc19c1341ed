// The engine behind every tagged-enum codec, compiled once (tagged_engine.cpp). A tagged enum's
// codec (core/json/tagged_impl.h) hands it a table built from the enum's kind table: for each
// kind its name, whether it has a payload, and the operations that read, write and set that
// kind's payload. The object and array forms, the order of "kind" and "value", the held value
// and the repeats are handled here once instead of being generated for every enum and kind.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/json/json_error.h"
#include "core/json/value.h"

namespace tandrel {

class JsonWriter;
class TextReader;
struct BufferedValue;

namespace tagged_engine {

// One kind. A unit kind has no payload and sets only `make_unit`; the other operations are
// for kinds with a payload: the readers set the enum to that kind with the payload read (and
// leave it as it was when the payload does not read), the writers take the enum holding that
// kind.
struct Kind {
  std::string_view name;
  // The declared name of a unit kind, for error texts ("unit variant Enum::Declared").
  std::string_view declared;
  bool unit;
  void (*make_unit)(void* out);
  JsonResult<void> (*read)(TextReader& r, void* out);
  JsonResult<void> (*from_content)(const BufferedValue& v, void* out);
  JsonResult<void> (*from_value)(const JsonValue& v, void* out);
  void (*write)(JsonWriter& w, const void* value);
  JsonValue (*to_value)(const void* value);
};

struct Table {
  std::string_view name;
  const Kind* kinds;
  // The kinds' names in order, as the shared name readers take them.
  const std::string_view* names;
  size_t count;
  // The kind an enum value holds.
  size_t (*index)(const void* value);
};

// {"kind":"name","value":payload}, or {"kind":"name"} for a unit kind.
void write(JsonWriter& w, const void* value, const Table& t);
JsonValue to_value(const void* value, const Table& t);
// The readers set `out`, a default-constructed enum, from the object form ("kind" and "value" in
// either order, other members skipped) or the array form [name, payload].
JsonResult<void> read(TextReader& r, void* out, const Table& t);
JsonResult<void> from_content(const BufferedValue& v, void* out, const Table& t);
// A parsed object keeps its keys in byte order, so "kind" always comes before "value" and
// nothing is held; the array form names its kind by text only.
JsonResult<void> from_value(const JsonValue& v, void* out, const Table& t);

}  // namespace tagged_engine
}  // namespace tandrel

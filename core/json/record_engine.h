// The record engine behind every record codec, compiled once (record_engine.cpp). A record's
// codec (core/json/record_impl.h) hands it a table built from the record's field table: for
// each field its key, alias and presence, where the member lives, and the operations of the
// member's codec. The loops over fields, keys, repeats, absences and array forms are written
// here once instead of being generated for every record and every field on each of the reading
// paths, which made the files that instantiate codecs the slowest of the build.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/json/json_error.h"
#include "core/json/value.h"

namespace tandrel {

class JsonWriter;
class TextReader;
struct BufferedValue;
enum class Presence;

namespace record_engine {

// A member type's codec over a member held behind a pointer. The readers assign the member only
// when its value reads.
struct MemberOps {
  void (*write)(JsonWriter& w, const void* member);
  JsonValue (*to_value)(const void* member);
  JsonResult<void> (*read)(TextReader& r, void* member);
  JsonResult<void> (*from_content)(const BufferedValue& v, void* member);
  JsonResult<void> (*from_value)(const JsonValue& v, void* member);
  // Copies the field's absent value (its table's default, or none for an optional) in.
  void (*assign)(void* member, const void* value);
  // Whether the member holds a value: false only for a std::optional that holds none.
  bool (*holds)(const void* member);
};

struct Field {
  std::string_view key;
  std::string_view alias;  // empty: none
  Presence presence;
  // The member's address within a record.
  void* (*at)(void* record);
  // What an absent Optional or Defaulted field takes.
  const void* absent_value;
  const MemberOps* ops;
};

struct Table {
  std::string_view name;
  // Variant payloads of tagged enums: read from objects only, named "struct variant".
  bool object_only;
  const Field* fields;
  size_t count;
  // Each field's key as the object form writes it after the first member (',"key":'), from
  // written_keys.
  const std::string* keys_written;
};

// The fields' keys as the object form writes them after the first member, made once for a
// table's whole life: a record's writer then copies each key instead of escaping it again.
const std::string* written_keys(const Field* fields, size_t count);

// The object form, members in table order (a member left out when absent only when it holds a
// value).
void write(JsonWriter& w, const void* record, const Table& t);
// The value tree: an object keyed by the fields' keys, with the same members as the object form.
JsonValue to_value(const void* record, const Table& t);
// The three readers fill `out`, a default-constructed record, from an object (unknown keys
// ignored, a repeated key refused, absent fields filled or refused by their presence) or, unless
// the table is object-only, from an array of the fields in order.
JsonResult<void> read(TextReader& r, void* out, const Table& t);
JsonResult<void> from_content(const BufferedValue& v, void* out, const Table& t);
JsonResult<void> from_value(const JsonValue& v, void* out, const Table& t);

}  // namespace record_engine
}  // namespace tandrel

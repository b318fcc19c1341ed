/*
 * Turns the JSON form of an enum variant into its index in a name list, from text, a buffered
 * value or a parsed value. A plain enum may be a bare name or an object with the name as its
 * single key, and both lead to match_name. The text readers pass a failed match through the
 * reader's fix, while the others return it without a position.
 */
#include "core/json/enum.h"

namespace tandrel {

// The index is the position in the list, so reordering the names changes results. The match is
// exact and case-sensitive.
JsonResult<size_t> match_name(std::string_view text, NameList names) {
  for (size_t i = 0; i < names.count; ++i) {
    if (names.names[i] == text) return i;
  }
  return json_error(unknown_variant(text, names.names, names.count));
}

JsonResult<size_t> read_variant_name_text(TextReader& r, NameList names) {
  auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c != '"') return unexpected(r.peek_invalid_type("variant identifier"));
  // Steps past the opening quote, which peek_ws only looked at.
  r.bump();
  auto s = r.parse_string();
  if (!s) return unexpected(std::move(s).error());
  auto i = match_name(*s, names);
  if (!i) return unexpected(r.fix(std::move(i).error()));
  return i;
}

JsonResult<size_t> read_enum_text(TextReader& r, NameList names) {
  auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  if (*c == '"') return read_variant_name_text(r, names);
  if (*c != '{') return r.fail_peek("expected value");
  if (auto e = r.enter(); !e) return unexpected(std::move(e).error());
  // An empty object fails here, because `}` stands where the quoted name is due.
  auto i = read_variant_name_text(r, names);
  if (!i) return i;
  if (auto e = r.parse_object_colon(); !e) return unexpected(std::move(e).error());
  if (auto e = read_null(r); !e) return unexpected(r.fix(std::move(e).error()));
  r.leave();
  auto end = r.peek_ws();
  if (!end) return r.fail("EOF while parsing an object");
  // A second key after the null is refused like any value where the brace is due.
  if (*end != '}') return r.fail("expected value");
  r.bump();
  return i;
}

JsonResult<size_t> enum_from_content(const BufferedValue& v, NameList names) {
  if (const auto* s = v.as_string()) return match_name(*s, names);
  if (const auto* o = v.as_object()) {
    // Also guards front() below. Buffered objects keep repeated keys, so the same name given twice
    // counts as two and is refused.
    if (o->size() != 1) return json_error(invalid_value("map", "map with a single key"));
    auto i = match_name(o->front().key, names);
    if (!i) return i;
    const BufferedValue& unit = o->front().value;
    const auto* inner = unit.as_object();
    // With a name `a`, `{"a":null}` and `{"a":{}}` pass but `{"a":[]}` does not;
    // enum_from_single_key_map takes null alone.
    if (!unit.is_null() && !(inner && inner->empty())) {
      return json_error(invalid_type(describe_content(unit), "unit"));
    }
    return i;
  }
  return json_error(invalid_type(describe_content(v), "string or map"));
}

JsonResult<size_t> variant_from_content(const BufferedValue& v, NameList names) {
  if (const auto* s = v.as_string()) return match_name(*s, names);
  if (const auto* u = v.as_u64()) {
    // With three names, 2 is accepted and 3 refused. A negative number cannot be held as U64, so
    // it falls through to the type error.
    if (*u < names.count) return static_cast<size_t>(*u);
    return json_error(invalid_value(describe_content(v),
                                    "variant index 0 <= i < " + std::to_string(names.count)));
  }
  return json_error(invalid_type(describe_content(v), "variant identifier"));
}

JsonResult<size_t> enum_from_single_key_map(const JsonValue::Object& o, NameList names) {
  if (o.size() != 1) return json_error(invalid_value("map", "map with a single key"));
  auto i = match_name(o.begin()->first, names);
  if (!i) return i;
  if (!o.begin()->second.is_null()) {
    return json_error(invalid_type(describe_value(o.begin()->second), "unit"));
  }
  return i;
}

JsonResult<size_t> enum_from_value(const JsonValue& v, NameList names) {
  if (const auto* s = v.as_string()) return match_name(*s, names);
  if (const auto* o = v.as_object()) return enum_from_single_key_map(*o, names);
  return json_error(invalid_type(describe_value(v), "string or map"));
}

}  // namespace tandrel

/*
 * Builds a value tree from JSON text or from a parsed value, converts it back, and reads typed
 * members out of it. Arrays and objects are walked by recursion, while scalars in text go through
 * the reader's own parser. The typed readers stack on each other: the optional ones test for null
 * and then call the plain one, and the string list calls the string reader per element. The first
 * error ends the work, and whatever was built so far is dropped.
 */
#include "core/json/buffered.h"

#include "core/json/primitives.h"

namespace tandrel {

JsonResult<BufferedValue> BufferedValue::read(TextReader& r) {
  auto c = r.peek_ws();
  if (!c) return r.fail_peek("EOF while parsing a value");
  switch (*c) {
    case '[': {
      if (auto e = r.enter(); !e) return unexpected(std::move(e).error());
      Array a;
      bool first = true;
      while (true) {
        // Three outcomes: an error, false once the array has ended, or true with an element
        // waiting to be read.
        auto more = r.next_element(first);
        if (!more) return unexpected(std::move(more).error());
        if (!*more) break;
        auto v = read(r);
        if (!v) return v;
        a.push_back(std::move(*v));
      }
      // Gives back the level that enter took, so the budget limits depth and not the count of
      // arrays: `[[1],[2]]` holds two levels at most.
      r.leave();
      if (auto e = r.end_seq(); !e) return unexpected(std::move(e).error());
      return BufferedValue{std::move(a)};
    }
    case '{': {
      if (auto e = r.enter(); !e) return unexpected(std::move(e).error());
      Object o;
      bool first = true;
      while (true) {
        // The result wraps an optional key: an empty optional means the object has ended, so `**k`
        // below is reached only with a real key.
        auto k = r.next_key(first);
        if (!k) return unexpected(std::move(k).error());
        if (!*k) break;
        if (auto e = r.parse_object_colon(); !e) return unexpected(std::move(e).error());
        auto v = read(r);
        if (!v) return v;
        o.push_back(BufferedEntry{std::move(**k), std::move(*v)});
      }
      r.leave();
      if (auto e = r.end_map(); !e) return unexpected(std::move(e).error());
      return BufferedValue{std::move(o)};
    }
    default: {
      // Scalars read exactly as a parsed value reads them.
      auto v = r.parse_value();
      if (!v) return unexpected(std::move(v).error());
      // Brackets were handled above, so only a scalar arrives here and the conversion does not
      // recurse.
      return from_json_value(*v);
    }
  }
}

// The type picks the case first, so each accessor is dereferenced without a check. The exact C++
// type of the value then selects the variant alternative, which keeps U64 and I64 numbers apart.
BufferedValue BufferedValue::from_json_value(const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::Type::Null: return {};
    case JsonValue::Type::Bool: return {*v.as_bool()};
    case JsonValue::Type::U64: return {*v.as_u64()};
    case JsonValue::Type::I64: return {*v.as_i64()};
    case JsonValue::Type::F64: return {*v.as_f64()};
    case JsonValue::Type::String: return {*v.as_string()};
    case JsonValue::Type::Array: {
      Array a;
      for (const auto& e : *v.as_array()) a.push_back(from_json_value(e));
      return {std::move(a)};
    }
    case JsonValue::Type::Object: {
      Object o;
      for (const auto& [k, e] : *v.as_object()) o.push_back({k, from_json_value(e)});
      return {std::move(o)};
    }
  }
  return {};
}

JsonValue BufferedValue::to_json_value() const {
  return std::visit(
      [](const auto& x) -> JsonValue {
        using X = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<X, std::monostate>) {
          return JsonValue();
        } else if constexpr (std::is_same_v<X, Array>) {
          JsonValue::Array a;
          for (const auto& e : x) a.push_back(e.to_json_value());
          return JsonValue(std::move(a));
        } else if constexpr (std::is_same_v<X, Object>) {
          JsonValue::Object o;
          // Entries are visited in document order and a later one overwrites: `{"a":1,"a":2}` is
          // held as two entries and becomes `{"a":2}`. A plain insert would keep the 1.
          for (const auto& e : x) o.insert_or_assign(e.key, e.value.to_json_value());
          return JsonValue(std::move(o));
        } else {
          return JsonValue(x);
        }
      },
      v);
}

std::string describe_content(const BufferedValue& v) {
  if (v.is_null()) return "null";
  // Tests the pointer, not the bool, so a held false is still described as a boolean.
  if (auto b = v.as_bool()) return *b ? "boolean `true`" : "boolean `false`";
  if (auto u = v.as_u64()) return describe_number({JsonNumber::Kind::U64, *u, 0, 0});
  if (auto i = v.as_i64()) return describe_number({JsonNumber::Kind::I64, 0, *i, 0});
  if (auto f = v.as_f64()) return describe_number({JsonNumber::Kind::F64, 0, 0, *f});
  if (auto s = v.as_string()) return describe_string(*s);
  if (v.as_array()) return "sequence";
  return "map";
}

JsonResult<std::string> string_from_content(const BufferedValue& v) {
  if (auto s = v.as_string()) return *s;
  return json_error(invalid_type(describe_content(v), "a string"));
}

JsonResult<std::optional<std::string>> optional_string_from_content(const BufferedValue& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto s = string_from_content(v);
  if (!s) return unexpected(std::move(s).error());
  return std::optional<std::string>(std::move(*s));
}

JsonResult<std::vector<std::string>> string_list_from_content(const BufferedValue& v) {
  const auto* a = v.as_array();
  if (!a) return json_error(invalid_type(describe_content(v), "a sequence"));
  std::vector<std::string> out;
  out.reserve(a->size());
  for (const auto& e : *a) {
    // A null element is an error here, since the plain string reader is used, and one bad element
    // fails the whole list.
    auto s = string_from_content(e);
    if (!s) return unexpected(std::move(s).error());
    out.push_back(std::move(*s));
  }
  return out;
}

JsonResult<UtcTime> datetime_from_content(const BufferedValue& v) {
  const auto* s = v.as_string();
  if (!s) return json_error(invalid_type(describe_content(v), kExpectDatetime));
  auto t = parse_rfc3339(*s);
  if (!t) return json_error(t.error());
  return *t;
}

JsonResult<std::optional<UtcTime>> optional_datetime_from_content(const BufferedValue& v) {
  if (v.is_null()) return std::optional<UtcTime>();
  auto t = datetime_from_content(v);
  if (!t) return unexpected(std::move(t).error());
  return std::optional<UtcTime>(*t);
}

JsonResult<uint32_t> u32_from_content(const BufferedValue& v) {
  auto n = int_from_content(v, int_range_of<uint32_t>("u32"));
  if (!n) return unexpected(std::move(n).error());
  return static_cast<uint32_t>(n->u);
}

JsonResult<std::optional<uint32_t>> optional_u32_from_content(const BufferedValue& v) {
  if (v.is_null()) return std::optional<uint32_t>();
  auto n = u32_from_content(v);
  if (!n) return unexpected(std::move(n).error());
  return std::optional<uint32_t>(*n);
}

JsonResult<int64_t> i64_value_from_content_map(const BufferedValue& v) {
  auto n = int_from_content(v, int_range_of<int64_t>("i64"));
  if (!n) return unexpected(std::move(n).error());
  // A number can come back in either field: 5 held as U64 is taken from `u`, -5 from `i`. The i64
  // range passed above is what keeps the cast from wrapping.
  return n->kind == JsonNumber::Kind::U64 ? static_cast<int64_t>(n->u) : n->i;
}

JsonResult<void> check_unit_variant_content(const BufferedValue& v, std::string_view enum_name,
                                            std::string_view variant_name) {
  // Only null counts as a unit here; an empty object is refused, unlike in enum_from_content.
  if (v.is_null()) return {};
  std::string expecting = "unit variant ";
  expecting += enum_name;
  expecting += "::";
  expecting += variant_name;
  return json_error(invalid_type(describe_content(v), expecting));
}

}  // namespace tandrel

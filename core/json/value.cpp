/*
 * Writes a value tree as compact JSON text and edits or searches it in place. dump hands one
 * writer down a recursive walk, so nested values append to it in document order. set and push
 * first turn a null into an empty container; on any other wrong type std::get throws.
 */
#include "core/json/value.h"

#include "core/json/writer.h"

namespace tandrel {
namespace {

void write_value(JsonWriter& w, const JsonValue& v) {
  switch (v.type()) {
    case JsonValue::Type::Null: w.null(); break;
    case JsonValue::Type::Bool: w.boolean(*v.as_bool()); break;
    case JsonValue::Type::U64: w.u64(*v.as_u64()); break;
    case JsonValue::Type::I64: w.i64(*v.as_i64()); break;
    case JsonValue::Type::F64: w.f64(*v.as_f64()); break;
    case JsonValue::Type::String: w.string(*v.as_string()); break;
    case JsonValue::Type::Array: {
      w.raw('[');
      bool first = true;
      for (const auto& e : *v.as_array()) {
        if (!first) w.raw(',');
        first = false;
        write_value(w, e);
      }
      w.raw(']');
      break;
    }
    case JsonValue::Type::Object: {
      w.raw('{');
      bool first = true;
      for (const auto& [k, e] : *v.as_object()) {
        // The writer's key adds the comma and colon itself, while the array loop above writes its
        // own commas.
        w.key(k, first);
        first = false;
        write_value(w, e);
      }
      w.raw('}');
      break;
    }
  }
}

}  // namespace

// Leaves out untouched when it returns false. Integers beyond 2^53 may round: 9007199254740993
// becomes 9007199254740992.
bool JsonValue::number_as_double(double& out) const {
  if (auto p = as_u64()) {
    out = static_cast<double>(*p);
  } else if (auto q = as_i64()) {
    out = static_cast<double>(*q);
  } else if (auto f = as_f64()) {
    out = *f;
  } else {
    return false;
  }
  return true;
}

const JsonValue* JsonValue::find(std::string_view key) const {
  const Object* o = as_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

JsonValue& JsonValue::set(std::string key, JsonValue v) {
  if (is_null()) v_ = Object{};
  Object& o = std::get<Object>(v_);
  // A key already present has its value replaced. The returned reference survives later inserts,
  // since map nodes do not move.
  return o.insert_or_assign(std::move(key), std::move(v)).first->second;
}

void JsonValue::push(JsonValue v) {
  if (is_null()) v_ = Array{};
  std::get<Array>(v_).push_back(std::move(v));
}

std::string JsonValue::dump() const {
  JsonWriter w;
  write_value(w, *this);
  return w.take();
}

}  // namespace tandrel

// A parsed JSON value: null, boolean, number (u64 for integers from 0, i64 for negative integers,
// f64 for every other number), text, array, or object. Objects hold each key once and keep their
// keys in ascending byte order, so a written value always lists its keys sorted.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace tandrel {

class JsonValue {
 public:
  using Array = std::vector<JsonValue>;
  using Object = std::map<std::string, JsonValue, std::less<>>;
  enum class Type { Null, Bool, U64, I64, F64, String, Array, Object };

  JsonValue() = default;
  JsonValue(std::nullptr_t) {}
  JsonValue(bool b) : v_(b) {}
  JsonValue(double d) : v_(d) {}
  JsonValue(float f) : v_(static_cast<double>(f)) {}
  // Integers from 0 are held unsigned, negative ones signed, as the reader classes them.
  template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
  JsonValue(I i) {
    if constexpr (std::is_signed_v<I>) {
      if (i < 0) {
        v_ = static_cast<int64_t>(i);
        return;
      }
    }
    v_ = static_cast<uint64_t>(i);
  }
  JsonValue(std::string s) : v_(std::move(s)) {}
  JsonValue(std::string_view s) : v_(std::string(s)) {}
  JsonValue(const char* s) : v_(std::string(s)) {}
  JsonValue(Array a) : v_(std::move(a)) {}
  JsonValue(Object o) : v_(std::move(o)) {}

  static JsonValue array() { return JsonValue(Array{}); }
  static JsonValue object() { return JsonValue(Object{}); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const { return type() == Type::U64 || type() == Type::I64 || type() == Type::F64; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Pointers to the held value, or null when the value is of another type.
  const bool* as_bool() const { return std::get_if<bool>(&v_); }
  const uint64_t* as_u64() const { return std::get_if<uint64_t>(&v_); }
  const int64_t* as_i64() const { return std::get_if<int64_t>(&v_); }
  const double* as_f64() const { return std::get_if<double>(&v_); }
  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }

  // Any number as a double (u64 and i64 converted); nullopt for other types.
  bool number_as_double(double& out) const;

  // Member lookup on an object; null pointer when absent or not an object.
  const JsonValue* find(std::string_view key) const;
  // Sets a member (the value must be an object; a null value becomes an empty object).
  JsonValue& set(std::string key, JsonValue v);
  // Appends to an array (a null value becomes an empty array).
  void push(JsonValue v);

  // Compact JSON text; object keys in byte order; non-finite floats as null.
  std::string dump() const;

  bool operator==(const JsonValue&) const = default;

 private:
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object> v_;
};

}  // namespace tandrel

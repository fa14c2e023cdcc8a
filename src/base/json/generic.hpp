#pragma once

// A JSON value that can be built and changed: replies put together key by key, and members
// that hold "any JSON value" and are written back as they came.
//
// Numbers keep their token text, so a value passed through is never rounded or reformatted.
// Objects are maps ordered by the bytes of their keys: they are written in ascending key
// order whatever order the keys were added in, and a key repeated in the text keeps its
// last value.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/json/codec.hpp"

namespace tolvo::base::json {

class Value {
 public:
  enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;

  Value() = default;  // null
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  template <std::integral I>
  requires(!std::is_same_v<I, bool>) Value(I number) : data_(Number{std::to_string(number)}) {}
  Value(Array items) : data_(std::move(items)) {}
  Value(Object members) : data_(std::move(members)) {}

  // The JSON number written as `token`, which must be a valid JSON number.
  static Value number_token(std::string token);
  // A copy of a parsed value: numbers as their token, the last of repeated keys.
  static Value from(ValueRef v);
  static Value empty_object() { return Value(Object{}); }
  static Value empty_array() { return Value(Array{}); }

  Type type() const { return static_cast<Type>(data_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_number() const { return type() == Type::Number; }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Each accessor requires the matching type.
  bool as_bool() const { return std::get<bool>(data_); }
  const std::string& number_text() const { return std::get<Number>(data_).token; }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The member `key` of an object; null for a missing member or a value that is no object.
  const Value* find(std::string_view key) const;
  // Sets the member `key` (replacing one that exists); null becomes an empty object first.
  Value& set(std::string key, Value value);
  // Appends to an array; null becomes an empty array first.
  Value& push(Value value);

  void write(Writer& w) const;
  // Compact JSON text, or the two-space indented layout.
  std::string dump(bool pretty = false) const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  struct Number {
    std::string token;
    friend bool operator==(const Number&, const Number&) = default;
  };
  std::variant<std::nullptr_t, bool, Number, std::string, Array, Object> data_;
};

template <>
struct Codec<Value> {
  static Value decode(ValueRef v) { return Value::from(v); }
  static void encode(Writer& w, const Value& value) { value.write(w); }
};

// Any value with a codec (a record, a list of records) as a generic value, for replies that
// combine records with computed keys.
template <class T>
Value to_value(const T& value) {
  Writer w;
  Codec<T>::encode(w, value);
  return Codec<Value>::decode(parse(w.view()).root());
}

}  // namespace tolvo::base::json

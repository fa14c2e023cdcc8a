/*
 * Implements the mutable JSON Value. from copies a parsed ValueRef tree recursively, write walks a
 * Value back into a Writer, and dump wraps write with a fresh Writer to return the text. Parsed
 * numbers of every kind are held as their raw token, so writing emits the same number text that
 * was read.
 */
#include "base/json/generic.hpp"

namespace tolvo::base::json {

Value Value::number_token(std::string token) {
  Value v;
  v.data_ = Number{std::move(token)};
  return v;
}

Value Value::from(ValueRef v) {
  switch (v.kind()) {
    case Kind::Null:
      return Value();
    case Kind::Bool:
      return Value(v.as_bool());
    case Kind::Unsigned:
    case Kind::Negative:
    case Kind::Float:
      // All three number kinds keep raw_token, so "1.50" stays "1.50" instead of becoming a
      // reformatted double.
      return number_token(std::string(v.raw_token()));
    case Kind::String:
      return Value(v.as_string());
    case Kind::Array: {
      Array items;
      items.reserve(v.size());
      for (ValueRef e : v.elements())
        items.push_back(from(e));
      return Value(std::move(items));
    }
    case Kind::Object: {
      Object members;
      // insert_or_assign makes a later repeated key overwrite the earlier one; the map then orders
      // keys by their bytes, not by their order in the text.
      for (auto m : v.members())
        members.insert_or_assign(std::string(m.key), from(m.value));
      return Value(std::move(members));
    }
  }
  return Value();
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& members = as_object();
  auto it = members.find(key);
  return it == members.end() ? nullptr : &it->second;
}

Value& Value::set(std::string key, Value value) {
  // Only null is turned into an object; any other non-object reaches std::get in as_object, which
  // throws std::bad_variant_access.
  if (is_null()) data_ = Object{};
  as_object().insert_or_assign(std::move(key), std::move(value));
  return *this;
}

Value& Value::push(Value value) {
  if (is_null()) data_ = Array{};
  as_array().push_back(std::move(value));
  return *this;
}

void Value::write(Writer& w) const {
  switch (type()) {
    case Type::Null:
      w.null();
      return;
    case Type::Bool:
      w.boolean(as_bool());
      return;
    case Type::Number:
      // raw_value writes the token unquoted and as it stands, which is why number_token requires a
      // valid JSON number.
      w.raw_value(number_text());
      return;
    case Type::String:
      w.string(as_string());
      return;
    case Type::Array:
      w.begin_array();
      for (const Value& e : as_array())
        e.write(w);
      w.end_array();
      return;
    case Type::Object:
      w.begin_object();
      // Members are written in map order, ascending by key bytes.
      for (const auto& [k, e] : as_object()) {
        w.key(k);
        e.write(w);
      }
      w.end_object();
      return;
  }
}

std::string Value::dump(bool pretty) const {
  Writer w(pretty);
  write(w);
  return w.str();
}

// Compares the variants, so numbers are equal only when their tokens match: "1.0" and "1" differ.
bool operator==(const Value& a, const Value& b) {
  return a.data_ == b.data_;
}

}  // namespace tolvo::base::json

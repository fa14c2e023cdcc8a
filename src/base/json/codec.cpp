/*
 * Out-of-line parts of the JSON codecs: range-checked unsigned numbers, paths, byte arrays,
 * enumeration names and union tags. Every failure goes through a fail_* helper that names the
 * expected type.
 */
#include "base/json/codec.hpp"

#include "base/text.hpp"

namespace tolvo::base::json {

// A negative number has the right kind but is out of range, so it is an invalid value; any other
// kind is an invalid type. Example: 300 against max 255 for "u8" is an invalid value.
std::uint64_t decode_unsigned(ValueRef v, std::uint64_t max, std::string_view type_name) {
  switch (v.kind()) {
    case Kind::Unsigned:
      if (v.as_unsigned() > max) fail_invalid_value(v, type_name);
      return v.as_unsigned();
    case Kind::Negative:
      fail_invalid_value(v, type_name);
    default:
      fail_invalid_type(v, type_name);
  }
}

std::filesystem::path Codec<std::filesystem::path>::decode(ValueRef v) {
  if (!v.is_string()) fail_invalid_type(v, "path string");
  return std::filesystem::path(std::string(v.as_string()));
}

void Codec<std::filesystem::path>::encode(Writer& w, const std::filesystem::path& path) {
  if (!base::is_valid_utf8(path.native())) fail("path contains invalid UTF-8 characters");
  w.string(path.native());
}

std::vector<std::uint8_t> Codec<std::vector<std::uint8_t>>::decode(ValueRef v) {
  if (!v.is_array()) fail_invalid_type(v, "a sequence");
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (ValueRef e : v.elements()) {
    const Node& n = e.node();
    // An in-range unsigned element is stored directly. Any other element goes through
    // Codec<std::uint8_t>, whose range and kind checks raise the matching error.
    if (n.kind == Kind::Unsigned && n.a <= 255) {
      out.push_back(static_cast<std::uint8_t>(n.a));
    } else {
      out.push_back(Codec<std::uint8_t>::decode(e));
    }
  }
  return out;
}

std::size_t decode_enum_index(ValueRef v, const std::string_view* names, std::size_t count) {
  auto lookup = [&](std::string_view name) {
    for (std::size_t i = 0; i < count; ++i) {
      if (names[i] == name) return i;
    }
    fail_unknown_variant(name, names, count);
  };
  if (v.is_string()) return lookup(v.as_string());
  // The object form is {"Name": null} or {"Name": {}}. Extra keys are refused before the name is
  // looked up.
  if (v.is_object()) {
    if (v.size() != 1) fail_invalid_value(v, "map with a single key");
    auto m = *v.members().begin();
    std::size_t index = lookup(m.key);
    ValueRef value = m.value;
    if (!(value.is_null() || (value.is_object() && value.size() == 0))) {
      fail_invalid_type(value, "unit");
    }
    return index;
  }
  fail_invalid_type(v, "string or map");
}

std::size_t decode_tag(ValueRef v, const std::string_view* tags, std::size_t count) {
  if (v.is_string()) {
    std::string_view name = v.as_string();
    for (std::size_t i = 0; i < count; ++i) {
      if (tags[i] == name) return i;
    }
    fail_unknown_variant(name, tags, count);
  }
  // Example: with count 3, indexes 0 to 2 are accepted, and 3 fails with "variant index 0 <= i <
  // 3".
  if (v.kind() == Kind::Unsigned) {
    if (v.as_unsigned() >= count) {
      fail_invalid_value(v, "variant index 0 <= i < " + std::to_string(count));
    }
    return static_cast<std::size_t>(v.as_unsigned());
  }
  fail_invalid_type(v, "variant identifier");
}

namespace detail {

// Example: ("struct ", "X", 1) gives "struct X with 1 element", and a count of 2 gives "2
// elements".
std::string elements_text(std::string_view prefix, std::string_view name, std::size_t count) {
  return std::string(prefix) + std::string(name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

}  // namespace detail

}  // namespace tolvo::base::json

#pragma once

// Pieces of the compact texts verification digests are taken over: the JSON writer's compact
// form, with an absent optional value written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json/writer.hpp"

namespace tolvo::supervisor::verify {

inline void write_optional(json::Writer& w, const std::optional<std::string>& value) {
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

inline void write_optional(json::Writer& w, const std::optional<std::uint64_t>& value) {
  if (value) {
    w.unsigned_integer(*value);
  } else {
    w.null();
  }
}

inline void write_strings(json::Writer& w, const std::vector<std::string>& items) {
  w.begin_array();
  for (const auto& item : items)
    w.string(item);
  w.end_array();
}

// An object member: a text, a number, a list of texts, or an optional text or number.
template <class T>
void member(json::Writer& w, std::string_view key, const T& value) {
  w.key(key);
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.string(value);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    w.unsigned_integer(value);
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    write_strings(w, value);
  } else {
    write_optional(w, value);
  }
}

}  // namespace tolvo::supervisor::verify

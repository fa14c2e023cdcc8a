#pragma once

// The wire names of enumerations, apart from the codec: a header that only names values
// (enumeration declarations, display code) needs nothing more.

#include <array>
#include <cstddef>
#include <string_view>
#include <type_traits>

#include "base/json/fwd.hpp"

namespace tolvo::base::json {

// An enumeration gets its wire names from a function beside it, in its own namespace, found by
// argument-dependent lookup:
//
//   TOLVO_JSON_ENUM_NAMES(Color, "red"sv, "green"sv);
//
// defines `constexpr auto tolvo_json_enum_names(const Color*)` returning the names in declaration
// order; the enumeration's values must be 0 … N-1. So a module customises the codec for its own
// types without declaring anything in json.
template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(const E* e) {
  tolvo_json_enum_names(e);
};

template <NamedEnum E>
struct EnumNames {
  static constexpr auto names = tolvo_json_enum_names(static_cast<const E*>(nullptr));
};

#define TOLVO_JSON_ENUM_NAMES(Type, ...)                               \
  [[maybe_unused]] constexpr auto tolvo_json_enum_names(const Type*) { \
    return std::to_array<std::string_view>({__VA_ARGS__});             \
  }

// A value without a name (the closing kCount, or a number cast from outside the range) reads
// as an empty name rather than past the end of the names.
template <NamedEnum E>
std::string_view enum_name(E e) {
  const auto index = static_cast<std::size_t>(e);
  const auto& names = EnumNames<E>::names;
  return index < names.size() ? names[index] : std::string_view{};
}

}  // namespace tolvo::base::json

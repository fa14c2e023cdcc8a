#pragma once

// The wire names of enumerations, apart from the codec: a header that only names values
// (enumeration declarations, display code) needs nothing more.

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace tolvo::json {

// Specialise with `static constexpr std::array<std::string_view, N> names` in declaration
// order; the enumeration's values must be 0 … N-1.
template <class E>
struct EnumNames;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  EnumNames<E>::names;
};

template <NamedEnum E>
std::string_view enum_name(E e) {
  return EnumNames<E>::names[static_cast<std::size_t>(e)];
}

}  // namespace tolvo::json

#pragma once

// Pieces of the compact texts verification digests are taken over: the JSON writer's compact
// form, with an absent optional value written as null.

#include <cstdint>
#include <optional>
#include <string>

#include "base/json/writer.hpp"

namespace tolvo::verify {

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

}  // namespace tolvo::verify

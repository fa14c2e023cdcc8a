#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/json/error.hpp"
#include "base/json/value.hpp"

namespace tolvo::base::json {

// Arrays and objects may nest 127 levels deep; entering a 128th fails.
inline constexpr unsigned kDefaultDepthLimit = 128;

// Parses `text` as one JSON value followed only by white space (space, tab, line feed,
// carriage return) into `doc`, reusing its buffers. `text` must outlive `doc`. Throws
// json::Error with the position of the fault.
void parse_into(Document& doc, std::string_view text, unsigned depth_limit = kDefaultDepthLimit);
Document parse(std::string_view text, unsigned depth_limit = kDefaultDepthLimit);

// The first stage of reading an internally tagged record from text: the value must be an
// object holding the tag key exactly once with a string naming one of `tags`, or an array
// whose first element is such a string. Faults of the tag are reported with their position,
// while the text is being read, as a streaming reader would find them.
struct TagSpec {
  std::string_view key;  // "type"
  std::span<const std::string_view> tags;
  std::string_view expected;  // "internally tagged enum ServerMessage"
};

// Parses like parse_into and returns the index of the tag in spec.tags. The root of `doc`
// is then the whole object (tag member included) or the whole array (tag element first).
std::size_t parse_tagged_into(Document& doc, std::string_view text, const TagSpec& spec,
                              unsigned depth_limit = kDefaultDepthLimit);

}  // namespace tolvo::base::json

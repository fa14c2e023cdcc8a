#pragma once

// Error reports about a TOML text: the position, the quoted line with a marker under the fault,
// and the message, as config.toml's readers show them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tolvo::ui::config {

// A place in a text: line and column from 1, columns counted in characters (Unicode scalar
// values), as the TOML reader counts them.
struct SourcePoint {
  std::uint32_t line = 1;
  std::uint32_t column = 1;
};

// "TOML parse error at line L, column C", the quoted line with carets from `begin` to `end`
// (at least one; to the line's end when the span runs onto a later line), then `message`.
// No final line feed.
std::string toml_report(std::string_view text, SourcePoint begin, SourcePoint end,
                        std::string_view message);

// The byte offset of a point in `text`; the text's size when the point lies past its end.
std::size_t byte_offset(std::string_view text, SourcePoint point);

// A fault of the TOML text, its message being the whole report.
class TomlError : public tolvo::Error {
 public:
  using tolvo::Error::Error;
};

// "invalid configuration TOML" with the reader's error as its cause. Call from a catch block
// handling that error.
[[noreturn]] void config_toml_error();

}  // namespace tolvo::ui::config

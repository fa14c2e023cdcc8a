#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json/fwd.hpp"

namespace tolvo::base::json {

class ValueRef;

struct Position {
  std::uint32_t line = 1;    // 1-based
  std::uint32_t column = 0;  // bytes before the position on its line
};

// A JSON read failure. Failures found while the text is read carry the position of the
// fault and print it as " at line L column C"; failures found while a record is built from
// an already parsed value have no position.
class Error : public tolvo::Error {
 public:
  explicit Error(const std::string& message);
  Error(const std::string& message, Position position);

  // The description without the position suffix.
  const std::string& message() const { return message_; }
  const std::optional<Position>& position() const { return position_; }

 private:
  std::string message_;
  std::optional<Position> position_;
};

// How a value that did not fit is named in errors: "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(ValueRef value);

// Shortest text that reads back as the same double, in the style error messages use
// ("9.0", "1.5", "1e20", "1.8446744073709552e19", "0.001").
std::string format_float(double value);

// Builders of the standard failures. None carries a position.
[[noreturn]] void fail(const std::string& message);
[[noreturn]] void fail_invalid_type(ValueRef found, std::string_view expected);
[[noreturn]] void fail_invalid_value(ValueRef found, std::string_view expected);
[[noreturn]] void fail_missing_field(std::string_view key);
[[noreturn]] void fail_duplicate_field(std::string_view key);
[[noreturn]] void fail_unknown_variant(std::string_view name, const std::string_view* accepted,
                                       std::size_t count);
// "unknown field `{key}`, expected {names}", the names in the list form below.
[[noreturn]] void fail_unknown_field(std::string_view key, const std::string_view* expected,
                                     std::size_t count);
// The accepted names of an "unknown field" or "unknown variant" text, each in backquotes:
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(const std::string_view* names, std::size_t count);
[[noreturn]] void fail_invalid_length(std::size_t given, std::string_view expected);
// "invalid length {given}, expected {n} elements in sequence" ("1 element in sequence").
[[noreturn]] void fail_too_long(std::size_t given, std::size_t expected_count);

}  // namespace tolvo::base::json

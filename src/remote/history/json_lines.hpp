#pragma once

// The rule by which the scans read JSON-lines files: blocks of 8192 bytes up to a byte budget;
// a line ends with a newline, and a last line without one counts; a line longer than
// 524288 bytes with its newline is passed over whole, never held in memory; a line that is not
// a JSON text is skipped; only objects are examined.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/json/value.hpp"

namespace tolvo::remote::history {

inline constexpr std::size_t kJsonLineLimit = 524288;

enum class LineAction { kContinue, kStop };

// Reads lines from the file's current position, at most `budget` bytes, and hands each line
// (without its newline) to `on_line` until it says stop. A read error throws base::OsError.
void read_lines(int fd, std::uint64_t budget,
                const std::function<LineAction(std::string_view line)>& on_line);

// The line as a JSON object, parsed into `doc`, or nothing when it is not JSON or not an
// object. The line must outlive the result.
std::optional<json::ValueRef> parse_object_line(std::string_view line, json::Document& doc);

// Member lookup on an object by exact, case-sensitive name: nothing when absent or when the
// value is not an object. Of a repeated key the last one counts, as in a map built from it.
std::optional<json::ValueRef> member(json::ValueRef object, std::string_view key);
std::optional<std::string_view> string_member(json::ValueRef object, std::string_view key);
bool is_true_member(json::ValueRef object, std::string_view key);

}  // namespace tolvo::remote::history

#pragma once

// Cleaning a one-line text that comes from outside the client (the daemon's messages, the
// set-up helper's texts) before it is shown, and fitting a text to a number of columns.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::ui::text {

inline constexpr std::size_t kSanitizeMaxChars = 512;

// Whether sanitize removes the character: what the cell buffer never draws (control characters
// and base::is_invisible_format_character), and the joiners U+200C and U+200D besides.
bool dropped(char32_t c);

// The text without control characters (below U+0020 and U+007F..U+009F), the invisible format
// characters (the zero-width space, the direction marks, the line and paragraph separators, the
// embedding, override and isolate controls, the word joiner and invisible operators, U+061C and
// U+FEFF) and the joiners; cut after 512 kept characters. Invalid UTF-8 becomes U+FFFD.
std::string sanitize(std::string_view text);

// The text on one line: control characters dropped (white-space controls count as white
// space), the words joined with single blanks.
std::string flatten(std::string_view text);

// The text cut to `width` display columns: unchanged when it fits; empty for 0 columns, "…"
// alone for 1; else the longest leading part that fits in width - 1 columns and "…".
std::string truncate(std::string_view text, std::size_t width);
// truncate(), but a text that ends with `kept` is cut before that end, which stays whole while
// it and "…" fit.
std::string truncate_keeping(std::string_view text, std::string_view kept, std::size_t width);
// truncate() padded with blanks to exactly `width` columns.
std::string fit(std::string_view text, std::size_t width);

// An age in seconds, rounded down: "{}s" below a minute, "{}m" below an hour, else "{}h".
std::string short_age(std::uint64_t secs);

// The text without its leading Unicode white space.
std::string_view trim_start(std::string_view text);

// The line without leading and trailing "│", "┃" and blanks: a row of a framed panel as text.
std::string_view strip_frame(std::string_view line);

// The last component of a folder path ("/a/b/" gives "b"), when it is a plain name (not empty,
// "." or "..", valid UTF-8).
std::optional<std::string> last_path_component(std::string_view path);

// The pieces of the text between line feeds; a final line feed gives an empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tolvo::ui::text

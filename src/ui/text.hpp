#pragma once

// Cleaning a one-line text that comes from outside the client (the daemon's messages, the
// set-up helper's texts) before it is shown.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::ui::text {

inline constexpr std::size_t kSanitizeMaxChars = 512;

// The text without control characters (below U+0020 and U+007F..U+009F), the zero-width and
// direction marks U+200B..U+200F, the separators and embedding controls U+2028..U+202E, the
// invisible operators and isolates U+2060..U+206F, U+061C and U+FEFF; cut after 512 kept
// characters. Invalid UTF-8 becomes U+FFFD.
std::string sanitize(std::string_view text);

// The text without its leading Unicode white space.
std::string_view trim_start(std::string_view text);

// The pieces of the text between line feeds; a final line feed gives an empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace tolvo::ui::text

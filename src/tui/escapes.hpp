#pragma once

// Terminal bytes that more than one part of the toolkit writes or reads.

namespace tolvo::tui {

inline constexpr char kEsc = 0x1b;
inline constexpr char kShowCursor[] = "\x1b[?25h";

}  // namespace tolvo::tui

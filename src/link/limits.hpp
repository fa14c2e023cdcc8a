#pragma once

#include <cstddef>

namespace tolvo::link {

// The longest line a daemon writes is a session's snapshot with every pane's screen. Every
// client reads the daemon's lines under this bound: a ceiling, not an allocation (a line takes the
// memory of what the daemon sent), above any session a daemon keeps. Limits on what a client passes
// on to others are a separate matter.
inline constexpr std::size_t kMaxServerLineBytes = std::size_t{1} << 30;

}  // namespace tolvo::link

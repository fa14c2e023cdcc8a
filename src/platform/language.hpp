#pragma once

#include <optional>
#include <string>

namespace tolvo::platform {

// The first entry of the user's system-wide preferred-languages list (for example "ko-KR"),
// consulted after the locale variables. Linux keeps no such list, so there is never an entry.
std::optional<std::string> system_language_default();

}  // namespace tolvo::platform

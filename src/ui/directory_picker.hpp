#pragma once

// The folder picker of the agent launcher.

#include <string>
#include <string_view>

namespace tolvo::ui::directory_picker {

// The folder path as shown: "~" for the home folder (HOME) and "~/…" below it; any other path,
// or any path while HOME is unset or empty, unchanged. Whole path components are compared, so
// a sibling whose name merely starts like the home folder's is not shortened.
std::string display_path(std::string_view path);

}  // namespace tolvo::ui::directory_picker

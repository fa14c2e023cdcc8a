#pragma once

// The agent launcher's folder picker: its query, and folder paths as it shows them.

#include <string>
#include <string_view>

namespace tolvo::ui {

struct App;

namespace directory_picker {

// Appends the text (controls dropped) to the open picker's query and selects its first
// candidate.
void type_text(App& app, std::string_view text);

// The folder path as shown: "~" for the home folder (HOME) and "~/…" below it; any other path,
// or any path while HOME is unset or empty, unchanged. Whole path components are compared, so
// a sibling whose name merely starts like the home folder's is not shortened.
std::string display_path(std::string_view path);

}  // namespace directory_picker
}  // namespace tolvo::ui

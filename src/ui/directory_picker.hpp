#pragma once

// The agent launcher's folder picker: its query.

#include <string_view>

namespace tolvo::ui {

struct App;

namespace directory_picker {

// Appends the text (controls dropped) to the open picker's query and selects its first
// candidate.
void type_text(App& app, std::string_view text);

}  // namespace directory_picker
}  // namespace tolvo::ui

#pragma once

// The command palette's query.

#include <string_view>

namespace tolvo::ui {

struct App;

namespace command_palette {

// Appends the text (controls dropped) to the open palette's query and selects the first entry.
void type_text(App& app, std::string_view text);

}  // namespace command_palette
}  // namespace tolvo::ui

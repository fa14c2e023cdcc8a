#pragma once

// The home page's upkeep after each folded snapshot.

#include <string>
#include <string_view>
#include <vector>

namespace tolvo::ui {

struct App;

namespace home {

// The pane ids of the home page's cards in display order: every pane in workspace, tab and
// pane order, only those of the selected project when one is selected.
std::vector<std::string> visible_cards(const App& app);

// After a snapshot: starts the session's visit record from the current signatures when it has
// none (so a session seen for the first time shows nothing as new), forgets a selected
// project that is gone, and keeps the card selection on a visible card.
void refresh(App& app);

// Opens the home page with the focused pane's card selected (when it has one).
void open(App& app);

// Appends the text (controls dropped) to the home page's search field.
void type_text(App& app, std::string_view text);

}  // namespace home
}  // namespace tolvo::ui

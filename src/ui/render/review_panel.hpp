#pragma once

// The review panel: the selected home card described in depth (its task, folder, branch, the
// requests waiting for the user, how far verification got, and whether anything happened since
// the user last looked).

#include <string_view>

#include "tui/widgets.hpp"
#include "ui/pages/home.hpp"

namespace tolvo::ui {

struct App;

namespace review_panel {

// The panel's lines for the card, each cut to `width` columns.
tui::Text lines(const App& app, const home::Card& card, std::uint16_t width);

// The lines as one paragraph in `area`, scrolled by the review scroll while the review view is
// on (from the first line otherwise).
void draw(tui::Frame& frame, const App& app, tui::Rect area, const home::Card& card);

}  // namespace review_panel
}  // namespace tolvo::ui

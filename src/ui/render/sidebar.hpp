#pragma once

// The compact sidebar's scroll markers: whether projects hidden above or below need attention.

#include <cstddef>
#include <string_view>
#include <vector>

#include "proto/session_snapshot.hpp"
#include "tui/style.hpp"

namespace tolvo::ui {

struct App;

namespace sidebar {

// "─────" in divider when nothing is hidden; otherwise the arrow ("▴" above, "▾" below), with
// " ●" when a hidden project has a pending request (blocked) or a pane with new output waiting
// to be read (verified), fitted to 5 columns; dim otherwise.
tui::Line scroll_marker(const App& app, const std::vector<const proto::Workspace*>& hidden,
                        std::string_view arrow);

}  // namespace sidebar
}  // namespace tolvo::ui

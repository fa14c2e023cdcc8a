/*
 * Builds the marker line drawn where the compact project list is cut off, summarizing the
 * workspaces hidden past that edge. It scans every pane of every hidden workspace for a pending
 * request or a text poll with a refresh pending, and colors the arrow by the stronger of the two.
 */
#include "ui/render/sidebar.hpp"

#include "tui/widgets.hpp"
#include "ui/config/theme.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text.hpp"

namespace tolvo::ui::sidebar {

tui::Line scroll_marker(const App& app, const std::vector<const proto::Workspace*>& hidden,
                        std::string_view arrow) {
  const theme::ThemePalette& palette = app.look.theme_colors;
  using Key = theme::ThemeColorKey;
  if (hidden.empty()) {
    return tui::Line("─────", tui::Style{}.with_fg(theme::color(palette, Key::kDivider)));
  }
  bool attention = false;
  bool changes = false;
  for (const auto* w : hidden) {
    for (const auto& tab : w->tabs) {
      for (const auto& pane : tab.panes) {
        for (const auto& r : app.snapshot.requests) {
          attention =
              attention || (r.status == proto::RequestState::Pending && r.pane_id == pane.id);
        }
        auto poll = app.text_polls.find(pane.id);
        changes = changes || (poll != app.text_polls.end() && poll->second.refresh_pending);
      }
    }
  }
  // Fitted to 5 columns so it lines up with the "─────" divider of the empty case.
  const std::string text = text::fit(std::string(arrow) + (attention || changes ? " ●" : ""), 5);
  // Attention outranks changes: with both found the marker takes the blocked color.
  const Key color = attention ? Key::kBlocked : changes ? Key::kVerified : Key::kDim;
  return tui::Line(text, tui::Style{}.with_fg(theme::color(palette, color)));
}

}  // namespace tolvo::ui::sidebar

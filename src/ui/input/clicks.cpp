// Mouse clicks on the frame: the overlays and the home page take their own, the canvas's
// sidebar, tab strip, pane switcher and panes focus what they show.

#include "ui/input/clicks.hpp"

#include "ui/overlays/agent_list.hpp"
#include "ui/overlays/command_palette.hpp"
#include "ui/overlays/directory_picker.hpp"
#include "ui/pages/home.hpp"
#include "ui/render/sidebar_rows.hpp"
#include "ui/state/app.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::work_canvas {

namespace {

using tui::saturating_sub;

// True only when no rename or close prompt, Done Gate or remote settings dialog is open; any of
// these blocks canvas clicks.
bool no_dialog(const App& app) {
  return !app.prompts.rename_workspace && !app.prompts.rename_tab &&
         !app.prompts.close_tab_confirm && !app.done_gate && !app.remote_settings;
}

}  // namespace

std::optional<std::string> sidebar_target_at(const App& app, std::uint16_t height,
                                             std::uint16_t row) {
  // A collapsed sidebar answers only while it peeks at a workspace, and its rows are then built
  // for that workspace alone.
  if (app.sidebar.collapsed && !app.sidebar.peek) return std::nullopt;
  const std::optional<std::string> scope =
      app.sidebar.collapsed ? app.sidebar.peek : std::optional<std::string>();
  auto rows = sidebar_rows::build(app, height, scope).rows;
  // A row below the last built row has no target.
  if (row >= rows.size()) return std::nullopt;
  return std::move(rows[row].target);
}

std::optional<proto::Command> hit_test(App& app, tui::Rect screen, std::uint16_t column,
                                       std::uint16_t row) {
  // The palette, the folder picker, the home page and the agents list take their own clicks;
  // nothing reaches the canvas behind them.
  if (app.command_palette) {
    // The palette and the folder picker are checked before the view mode and dialogs, so they take
    // clicks in every view.
    command_palette::click(*app.command_palette, command_palette::entries(app), screen, column,
                           row);
    return std::nullopt;
  }
  if (app.agent_launcher && app.agent_launcher->directory_picker) {
    directory_picker::click(*app.agent_launcher, app.status, screen, column, row,
                            app.look.language_korean);
    return std::nullopt;
  }
  // A launcher open without its picker also swallows the click.
  if (app.view_mode != ViewMode::kCanvas || !no_dialog(app) || app.agent_launcher) {
    return std::nullopt;
  }
  if (app.agent_list) return agent_list::click(app, screen, column, row);
  if (app.home.open) return home::click(app, screen, column, row);

  if (!screen.contains(column, row)) return std::nullopt;
  std::optional<std::string> tab_target;
  std::optional<std::string> pane_target;
  const FrameLayout layout = frame_layout(screen);
  // On a narrow frame showing the task list, with no compact pane open and no focus mode, a click
  // picks a list row. A row without a pane does nothing.
  if (layout.inner_width <= kNarrowMaxWidth && !app.layout.compact_pane_open &&
      !app.home.focus_mode && column >= layout.body.x && layout.body.contains(column, row)) {
    pane_target = compact_row_at(app, layout.body, static_cast<std::uint16_t>(row - layout.body.y));
    if (!pane_target) return std::nullopt;
  }
  const auto canvas = canvas_area(screen, app);
  // When the compact list already gave a target the canvas is not needed; otherwise a missing
  // canvas ends the click.
  if (!pane_target && !canvas) return std::nullopt;
  if (!pane_target && !canvas->sidebar.empty()) {
    // The sidebar's last column is left out of its rows, so a click there falls through to the
    // later tests. Example: a sidebar at x 0 with width 24 covers columns 0 to 22.
    const tui::Rect rows{canvas->sidebar.x, canvas->sidebar.y,
                         saturating_sub(canvas->sidebar.width, 1), canvas->sidebar.height};
    if (rows.contains(column, row)) {
      pane_target = sidebar_target_at(app, canvas->sidebar.height,
                                      static_cast<std::uint16_t>(row - canvas->sidebar.y));
      if (!pane_target) return std::nullopt;
    }
  }
  // Each later test runs only while nothing earlier matched. A click in the tab strip that hits no
  // tab ends there.
  if (!pane_target && canvas->tab_strip.contains(column, row)) {
    const TabStrip strip = tab_strip(app, canvas->tab_strip);
    const TabCell* cell = tab_at(strip.cells, column, row);
    if (cell == nullptr) return std::nullopt;
    tab_target = cell->tab->id;
  }
  if (!pane_target && !tab_target) {
    // The switcher arrows are tried before the panes, so they take a click even over a pane
    // rectangle.
    if (auto sw = pane_switcher(canvas->panes, app)) {
      if (sw->next_rect.contains(column, row)) {
        pane_target = sw->next_pane;
      } else if (sw->previous_rect && sw->previous_rect->contains(column, row)) {
        pane_target = sw->previous_pane;
      }
    }
  }
  if (!pane_target && !tab_target) {
    const auto entries = pane_rects(canvas->panes, app);
    const PaneRectEntry* entry = pane_at(entries, column, row);
    if (entry == nullptr) return std::nullopt;
    pane_target = entry->pane->id;
  }

  // A handled click disarms a waiting prefix and clears the last click screen before focus moves.
  ui_state::disarm_prefix(app);
  app.loop.last_click_screen.reset();
  if (tab_target) {
    if (const proto::Tab* tab = ui_state::find_tab(app.snapshot.session.workspaces, *tab_target)) {
      // Focus moves locally to the tab's focused pane before the daemon replies. Under 65 columns,
      // the compact pane view opens.
      app.focused_pane = tab->focused_pane;
      app.layout.compact_pane_open = app.layout.terminal_width < 65;
    }
    return proto::Command{proto::command::ActivateTab{*tab_target}};
  }
  app.focused_pane = *pane_target;
  // The same width rule applies as for a tab click: under 65 columns the chosen pane opens in
  // compact view.
  app.layout.compact_pane_open = app.layout.terminal_width < 65;
  return proto::Command{proto::command::FocusPane{*pane_target}};
}

}  // namespace tolvo::ui::work_canvas

#pragma once

// The left sidebar of the work canvas as rows: the projects (workspaces) and, below them, a
// monitor of what waits for the user (pending requests, the launch queue, tasks to review, new
// completions, the state of the running agents). Drawing and clicking build the same rows, so a
// click on a row focuses what the row shows.
//
//   // the rows' colours come from app.look.theme_colors
//   for (const auto& row : sidebar_rows::build(app, height, std::nullopt).rows) ...

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/enums.hpp"
#include "proto/session_snapshot.hpp"
#include "tui/style.hpp"
#include "ui/config/theme.hpp"

namespace tolvo::ui {

struct App;

namespace sidebar_rows {

// Every row is this many columns wide.
inline constexpr std::size_t kRowWidth = 28;

struct SidebarRow {
  tui::Line line;
  std::optional<std::string> target;  // the pane a click on the row focuses
  std::size_t pending_requests = 0;   // project rows only
  std::size_t new_completions = 0;    // project rows only
  bool current = false;               // the project that holds the focused pane
  bool section_start = false;         // a monitor section's header
};

struct Rows {
  std::vector<SidebarRow> rows;  // exactly `height` of them
  std::size_t project_rows = 0;
};

// The rows of a sidebar `height` rows high. With a `scope` (a workspace id) only that project
// is listed and no monitor is built.
Rows build(const App& app, std::size_t height, const std::optional<std::string>& scope);
// The lines of build(), without their targets.
std::vector<tui::Line> into_lines(const App& app, std::size_t height,
                                  const std::optional<std::string>& scope);

// The style of a row for a task state: working and verifying text; blocked blocked;
// awaiting_verification and needs_review review on raised, bold; accepted_with_exception
// exception, bold; failed failed; idle and verified dim. Selected: text_strong on selection,
// bold, except the two review states, which stay review and are bold and underlined.
tui::Style status_style(const theme::ThemePalette& palette, proto::TaskState state, bool selected);

// A monitor section's header: " " and the title, fitted to 28 columns, dim.
SidebarRow section_header_row(const theme::ThemePalette& palette, std::string_view title);
// The row that stands for folded project rows above ("▴") or below ("▾").
SidebarRow folded_summary_row(const theme::ThemePalette& palette, bool korean,
                              std::string_view marker, const std::vector<SidebarRow>& hidden);

// The panes the monitor watches: agent panes whose process has not exited, in workspace, tab
// and pane order.
std::vector<const proto::Pane*> agent_panes(const App& app);

}  // namespace sidebar_rows
}  // namespace tolvo::ui

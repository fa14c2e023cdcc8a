#pragma once

// The geometry of the client's frame. The renderer draws into these rectangles and the clicks
// (input/clicks.hpp) are judged against them, so a click lands on what is drawn.
//
//   if (auto canvas = work_canvas::canvas_area(frame.area(), app)) {
//     for (const auto& entry : work_canvas::pane_rects(canvas->panes, app)) ...
//   }
//
// Frame layout, for a screen of width W and height H: one empty column at each side from 100
// columns on; a 2-row header from 12 rows on; the status row at the bottom; the body between.
// On the work canvas the body holds the sidebar (only above 100 inner columns: 30 columns, or 6
// when collapsed with no sidebar_peek), then the 2-row tab strip and the panes under it.
// Every sum saturates at 65535 and every difference stops at 0.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/client_message.hpp"
#include "proto/session_snapshot.hpp"
#include "tui/geometry.hpp"

namespace tolvo::ui {

struct App;
struct SidebarState;

namespace work_canvas {

// ---- Frame layout ----

inline constexpr std::uint16_t kSidebarWidth = 30;
inline constexpr std::uint16_t kCompactSidebarWidth = 6;
// Screens this wide and narrower show the narrow task list instead of the canvas.
inline constexpr std::uint16_t kNarrowMaxWidth = 64;

struct FrameLayout {
  std::uint16_t inner_x = 0;
  std::uint16_t inner_width = 0;
  std::uint16_t header_rows = 0;            // 2 (or the height when smaller) from 12 rows; else 0
  std::optional<std::uint16_t> status_row;  // the last row; none for a height of 0
  tui::Rect body;                           // inner columns between header and status row
  bool narrow = false;                      // inner width below 65
};
FrameLayout frame_layout(tui::Rect screen);

// The sidebar's width on the work canvas for an inner width: 0 up to 100 columns.
std::uint16_t sidebar_width(const SidebarState& sidebar, std::uint16_t inner_width);

struct CanvasArea {
  tui::Rect sidebar;    // empty when there is none
  tui::Rect tab_strip;  // 2 rows
  tui::Rect panes;      // everything below the tab strip
  friend bool operator==(const CanvasArea&, const CanvasArea&) = default;
};

// None in the task-queue view, when the body is empty, and when the inner width is 64 or less
// unless a pane was opened from the narrow list (compact_pane_open) or focus mode is on.
std::optional<CanvasArea> canvas_area(tui::Rect screen, const App& app);

// ---- Panes ----

struct PaneRectEntry {
  const proto::Pane* pane;
  tui::Rect rect;
  std::size_t position;  // 1-based place in the tab's pane list
};

// The part of a pane's rectangle inside its rail and title rows: 2 columns in from each side,
// 3 rows from the top from 12 rows on (else 1, or 0 without rows), 1 row from the bottom.
tui::Rect content_rect(tui::Rect pane_rect);

// The panes of the current tab with their rectangles inside `area`: all of them, laid out by
// the tab's split tree, when the tab has several, the area is at least 60 columns wide and the
// tab is not zoomed; otherwise (or when the focused pane would get no room) the focused pane
// alone over the whole area.
std::vector<PaneRectEntry> pane_rects(tui::Rect area, const App& app);
// The first entry whose rectangle holds the cell.
const PaneRectEntry* pane_at(const std::vector<PaneRectEntry>& entries, std::uint16_t column,
                             std::uint16_t row);
// The focused pane's entry (the first entry when the focused pane is not among them).
std::optional<PaneRectEntry> focused_pane_area(tui::Rect area, const App& app);

// The "‹ 2/3 ›" control of a tab that shows fewer panes than it has.
struct PaneSwitcher {
  tui::Rect rect;
  std::optional<std::string> label;  // "{position}/{count}"
  tui::Rect label_rect;
  tui::Rect next_rect;
  std::string next_pane;
  std::optional<tui::Rect> previous_rect;  // none for a 1-column pane
  std::string previous_pane;
};
std::optional<PaneSwitcher> pane_switcher(tui::Rect area, const App& app);

// The panes on screen with their content rectangles; empty on the home page or without a
// canvas. And those of them where a press may start a text selection: running, or scrolled
// back into their history.
struct PaneContent {
  tui::Rect content;
  const proto::Pane* pane;
};
std::vector<PaneContent> pane_rects_on_screen(tui::Rect screen, const App& app);
std::vector<PaneContent> selectable_panes(tui::Rect screen, const App& app);

// ---- A pane's screen in its room ----

// The cell of the pane's screen drawn at the top-left corner of a room `room` cells large. A
// screen larger than the room (the pane has the size of a larger client, the latest to type)
// shows the part that holds its cursor, as a terminal keeps its cursor on screen: once the
// cursor's row lies below the room's rows, the rows that end at it (top = cursor row - height
// + 1, never past the screen's last row); once its column lies right of the room's columns,
// likewise the columns that end at it. A cursor inside the room's top-left part leaves the view
// at (0, 0), so such a pane draws as it always did. A hidden cursor places the view all the
// same: a full-screen program that hides it still works around it.
tui::Position screen_origin(const proto::TerminalSnapshot& screen, tui::Size room);

// What a pane's content rectangle shows: the focused pane's own view when it is scrolled back
// into its history (anchored at its top-left: the history view keeps its own place), else the
// live screen at its screen_origin. The frame draws it; a text selection freezes it.
struct PaneView {
  const proto::TerminalSnapshot* screen = nullptr;
  bool history = false;
  tui::Position origin;
};
PaneView pane_view(const App& app, const proto::Pane& pane, tui::Size room);

// ---- Tab strip ----

struct TabCell {
  std::string title;
  const proto::Tab* tab;
  tui::Rect rect;  // one row: the strip's top row
  bool active = false;
};
struct TabStrip {
  std::vector<TabCell> cells;
  bool hidden_left = false;   // draw " ‹ " at the left end
  bool hidden_right = false;  // draw " › " at the right end
};
// The tabs of the focused pane's workspace (else the first workspace) that fit the strip,
// scrolled so that the active tab stays visible.
TabStrip tab_strip(const App& app, tui::Rect strip);
const TabCell* tab_at(const std::vector<TabCell>& cells, std::uint16_t column, std::uint16_t row);

// ---- Titles and shortening ----

// " {n} " and the name (or, for a generic or numbered default name, the detected agent's pane
// title), " · {k} splits" (" · {k}분할" when `korean` is set) for several panes when there is
// room, and a blank; at most `max_width` columns.
std::string tab_title(bool korean, std::size_t index, const proto::Tab& tab,
                      std::string_view focused_pane, std::size_t max_width);
// The pane's title, else its agent's name, else "shell"; a plain shell with a generic title
// running an agent shows the agent's name ("codex").
std::string pane_title(const proto::Pane& pane);
// Empty, the program's name, a shell's name ("zsh", "bash-2") or the daemon's "interactive
// shell N".
bool title_is_generic(std::string_view title, std::string_view program);
// The beginning and the end around "…": "ab…ij" for a to j in 5 columns.
std::string truncate_middle(std::string_view text, std::size_t max_width);
// The longest prefix that fits.
std::string_view width_prefix(std::string_view text, std::size_t max_width);
// The end that fits, after a leading "…" when cut.
std::string truncate_start(std::string_view text, std::size_t max_width);

// ---- List windows ----

// The home page's card grid: the page that holds the selection.
struct ListWindow {
  std::size_t first = 0;
  std::size_t count = 0;
  std::vector<tui::Rect> cards;
};
ListWindow list_window(tui::Rect grid, std::uint16_t columns, std::size_t selected);

// The agents list's visible rows in a popup: (first, count), two screen rows per entry.
std::pair<std::size_t, std::size_t> agent_list_popup(const App& app, tui::Rect popup,
                                                     std::size_t rows);

// The narrow task list's window: its tasks start 3 rows below the body's top and take 3 rows
// each (two text rows and a blank), max(height - 5, 0) / 3 of them visible, scrolled to keep
// the selection in the middle.
inline constexpr std::uint16_t kCompactListTop = 3;
inline constexpr std::uint16_t kCompactTaskRows = 3;
struct CompactWindow {
  std::size_t first = 0;
  std::size_t count = 0;  // visible places
};
CompactWindow compact_window(std::size_t tasks, std::uint16_t body_height, std::size_t selection);

// The pane of the task drawn on body row `row` of the narrow task list (its tasks in priority
// order); none for the blank third row, the rows above the list, or a task without a pane.
std::optional<std::string> compact_row_at(const App& app, tui::Rect body, std::uint16_t row);

}  // namespace work_canvas
}  // namespace tolvo::ui

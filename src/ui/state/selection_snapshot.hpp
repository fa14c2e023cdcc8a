#pragma once

// The frozen copy of a pane a text selection works on (selection.hpp moves and reads it).

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/geometry.hpp"

namespace tolvo::ui {

// Where the rows came from. The numbers are stable: 2 is the frozen screen alone.
enum class SelectionSource : std::uint8_t {
  kHistory = 0,  // the daemon's complete history reply
  kRecent = 1,   // a truncated reply: recent output only
  kScreen = 2,   // the frozen screen, no history: the wheel does not scroll
};

struct SelectionPoint {
  std::int32_t line = 0;
  std::uint16_t column = 0;
  friend bool operator==(const SelectionPoint&, const SelectionPoint&) = default;
};

using SelectionRow = std::vector<tui::Cell>;

struct SelectionSnapshot {
  std::string pane_id;
  // content.width x content.height cells, row by row: what is drawn in place of the pane.
  std::vector<tui::Cell> grid;
  tui::Rect content;  // where the grid sits on the screen
  tui::Rect screen;   // the whole screen when the selection started
  std::uint64_t line_count = 0;
  std::int32_t min_offset = 0;
  std::int32_t max_offset = 0;
  SelectionSource source = SelectionSource::kScreen;
  SelectionPoint anchor;
  SelectionPoint cursor;
  // Every row exactly content.width cells wide.
  std::map<std::int32_t, SelectionRow> rows;
  tui::Position cursor_cell;        // the last mouse cell given to set_cursor
  std::int32_t scroll_offset = 0;   // the line shown on the grid's top row
  std::int32_t pending_scroll = 0;  // wheel steps made while the history is on its way
  bool waiting = false;             // the history was asked for and has not arrived
  bool moved = false;               // the cursor has left the anchor
};

}  // namespace tolvo::ui

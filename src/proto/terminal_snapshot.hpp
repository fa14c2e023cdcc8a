#pragma once

// A pane's rendered screen as the daemon sends it: the plain text of every row, the rows cut
// into runs of equally styled text, the cursor and the modes a client needs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/color.hpp"
#include "base/json/fwd.hpp"
#include "proto/enums.hpp"

namespace tolvo::proto {

// Attribute bits of a style; bold and dim are one intensity field, never both.
inline constexpr std::uint8_t kAttrBold = 1;
inline constexpr std::uint8_t kAttrDim = 2;
inline constexpr std::uint8_t kAttrItalic = 4;
inline constexpr std::uint8_t kAttrUnderline = 8;
inline constexpr std::uint8_t kAttrInverse = 16;

// On the wire a colour is an enum of three variants; in memory it is the one packed colour.
using TerminalColor = base::Color;

struct TerminalStyle {
  TerminalColor foreground;
  TerminalColor background;
  std::uint8_t attributes = 0;
  friend bool operator==(const TerminalStyle&, const TerminalStyle&) = default;
};

struct TerminalSpan {
  std::string text;
  TerminalStyle style;
  friend bool operator==(const TerminalSpan&, const TerminalSpan&) = default;
};

struct TerminalLine {
  std::vector<TerminalSpan> spans;
  friend bool operator==(const TerminalLine&, const TerminalLine&) = default;
};

struct TerminalSnapshot {
  std::string contents;
  std::vector<TerminalLine> lines;
  std::uint16_t cursor_row = 0;
  std::uint16_t cursor_col = 0;
  bool cursor_hidden = false;
  bool bracketed_paste = false;
  std::optional<MouseEncoding> mouse_reporting;
  bool alternate_screen = false;
  friend bool operator==(const TerminalSnapshot&, const TerminalSnapshot&) = default;
};

// Writes `key` and the snapshot as one member of the object being written.
void serialize_terminal_snapshot(json::Writer& w, std::string_view key, const TerminalSnapshot& s);

}  // namespace tolvo::proto

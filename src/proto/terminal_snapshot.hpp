#pragma once

// A pane's rendered screen as the daemon sends it: the plain text of every row, the rows cut
// into runs of equally styled text, the cursor and the modes a client needs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/fwd.hpp"
#include "proto/enums.hpp"

namespace tolvo::proto {

// Attribute bits of a style; bold and dim are one intensity field, never both.
inline constexpr std::uint8_t kAttrBold = 1;
inline constexpr std::uint8_t kAttrDim = 2;
inline constexpr std::uint8_t kAttrItalic = 4;
inline constexpr std::uint8_t kAttrUnderline = 8;
inline constexpr std::uint8_t kAttrInverse = 16;

struct TerminalColor {
  enum class Kind : std::uint8_t { Default, Indexed, Rgb };
  Kind kind = Kind::Default;
  std::uint8_t r = 0;  // the palette index when Indexed
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  static TerminalColor default_color() { return {}; }
  static TerminalColor indexed(std::uint8_t index) { return {Kind::Indexed, index, 0, 0}; }
  static TerminalColor rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {Kind::Rgb, r, g, b};
  }
  std::uint8_t index() const { return r; }
  friend bool operator==(const TerminalColor&, const TerminalColor&) = default;
};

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

#pragma once

// A pane's rendered screen as the daemon sends it: the plain text of every row, the rows cut
// into runs of equally styled text, the cursor and the modes a client needs.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"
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

namespace tolvo::json {

template <>
struct Codec<proto::TerminalColor> {
  static proto::TerminalColor decode(ValueRef v);
  static void encode(Writer& w, const proto::TerminalColor& c);
};

template <>
struct Record<proto::TerminalStyle> {
  static constexpr std::string_view name = "TerminalStyle";
  static constexpr auto fields = std::tuple{field<&proto::TerminalStyle::foreground>("foreground"),
                                            field<&proto::TerminalStyle::background>("background"),
                                            field<&proto::TerminalStyle::attributes>("attributes")};
};

template <>
struct Record<proto::TerminalSpan> {
  static constexpr std::string_view name = "TerminalSpan";
  static constexpr auto fields = std::tuple{field<&proto::TerminalSpan::text>("text"),
                                            field<&proto::TerminalSpan::style>("style")};
};

template <>
struct Record<proto::TerminalLine> {
  static constexpr std::string_view name = "TerminalLine";
  static constexpr auto fields = std::tuple{field<&proto::TerminalLine::spans>("spans")};
};

template <>
struct Record<proto::TerminalSnapshot> {
  using S = proto::TerminalSnapshot;
  static constexpr std::string_view name = "TerminalSnapshot";
  static constexpr auto fields = std::tuple{
      field<&S::contents>("contents"),
      field<&S::lines>("lines", Presence::Default),
      field<&S::cursor_row>("cursor_row"),
      field<&S::cursor_col>("cursor_col"),
      field<&S::cursor_hidden>("cursor_hidden", Presence::Default),
      field<&S::bracketed_paste>("bracketed_paste", Presence::Default, Emit::OmitIfFalse),
      field<&S::mouse_reporting>("mouse_reporting", Presence::OptionalDefault, Emit::OmitIfNone),
      field<&S::alternate_screen>("alternate_screen", Presence::Default, Emit::OmitIfFalse)};
};

// The snapshot is written after every batch of pane output, so its writer is hand-tuned.
template <>
struct Codec<proto::TerminalSnapshot> {
  static proto::TerminalSnapshot decode(ValueRef v) {
    return decode_record<proto::TerminalSnapshot>(v);
  }
  static void encode(Writer& w, const proto::TerminalSnapshot& s);
};

}  // namespace tolvo::json

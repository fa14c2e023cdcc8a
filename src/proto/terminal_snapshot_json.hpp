#pragma once

// The JSON field tables of the terminal snapshot records: include this only where they are
// encoded or decoded.

#include "base/json/codec.hpp"
#include "proto/terminal_snapshot.hpp"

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

// The pieces of a snapshot's JSON, for writers that make one without the record in between: a
// span (one element of a line's "spans"), and the members after "lines".
void encode_terminal_span(Writer& w, std::string_view text, const proto::TerminalStyle& style);
void encode_terminal_tail(Writer& w, const proto::TerminalSnapshot& s);

// The snapshot is written after every batch of pane output, so its writer is hand-tuned.
template <>
struct Codec<proto::TerminalSnapshot> {
  static proto::TerminalSnapshot decode(ValueRef v) {
    return decode_record<proto::TerminalSnapshot>(v);
  }
  static void encode(Writer& w, const proto::TerminalSnapshot& s);
};

}  // namespace tolvo::json

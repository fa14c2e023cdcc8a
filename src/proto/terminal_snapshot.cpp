/*
 * Writes the terminal snapshot JSON by hand, in the same key order and with the same omissions as
 * its field table: contents, the lines of styled spans, then the cursor and modes. The span and
 * tail pieces stand apart so other writers can produce a snapshot's JSON directly.
 * TerminalSnapshotCodec::encode just chains them.
 */
#include "proto/terminal_snapshot_json.hpp"

namespace tolvo::proto {

void encode_terminal_span(json::Writer& w, std::string_view text, const TerminalStyle& style) {
  using ColorCodec = base::ColorCodec;
  w.begin_object();
  w.key_literal("text");
  w.string(text);
  w.key_literal("style");
  w.begin_object();
  w.key_literal("foreground");
  ColorCodec::encode(w, style.foreground);
  w.key_literal("background");
  ColorCodec::encode(w, style.background);
  w.key_literal("attributes");
  w.unsigned_integer(style.attributes);
  w.end_object();
  w.end_object();
}

// bracketed_paste and alternate_screen are written only when true and mouse_reporting only when
// set, matching their OmitIfFalse and OmitIfNone rules; their Presence::Default decoding then
// restores false or none.
void encode_terminal_tail(json::Writer& w, const TerminalSnapshot& s) {
  w.key_literal("cursor_row");
  w.unsigned_integer(s.cursor_row);
  w.key_literal("cursor_col");
  w.unsigned_integer(s.cursor_col);
  w.key_literal("cursor_hidden");
  w.boolean(s.cursor_hidden);
  if (s.bracketed_paste) {
    w.key_literal("bracketed_paste");
    w.boolean(true);
  }
  if (s.mouse_reporting) {
    w.key_literal("mouse_reporting");
    w.string(json::enum_name(*s.mouse_reporting));
  }
  if (s.alternate_screen) {
    w.key_literal("alternate_screen");
    w.boolean(true);
  }
}

void TerminalSnapshotCodec::encode(json::Writer& w, const TerminalSnapshot& s) {
  w.begin_object();
  w.key_literal("contents");
  w.string(s.contents);
  w.key_literal("lines");
  w.begin_array();
  for (const auto& line : s.lines) {
    w.begin_object();
    w.key_literal("spans");
    w.begin_array();
    for (const auto& span : line.spans)
      encode_terminal_span(w, span.text, span.style);
    w.end_array();
    w.end_object();
  }
  w.end_array();
  encode_terminal_tail(w, s);
  w.end_object();
}

void serialize_terminal_snapshot(json::Writer& w, std::string_view key, const TerminalSnapshot& s) {
  w.key(key);
  json::Codec<TerminalSnapshot>::encode(w, s);
}

}  // namespace tolvo::proto

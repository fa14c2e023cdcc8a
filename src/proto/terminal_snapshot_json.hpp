#pragma once

// The JSON field tables of the terminal snapshot records: include this only where they are
// encoded or decoded.

#include "base/color_json.hpp"
#include "base/json/codec.hpp"
#include "proto/terminal_snapshot.hpp"

namespace tolvo::proto {

TOLVO_JSON_RECORD(TerminalStyle, "TerminalStyle", field<&R::foreground>("foreground"),
                  field<&R::background>("background"), field<&R::attributes>("attributes"));

TOLVO_JSON_RECORD(TerminalSpan, "TerminalSpan", field<&R::text>("text"), field<&R::style>("style"));

TOLVO_JSON_RECORD(TerminalLine, "TerminalLine", field<&R::spans>("spans"));

TOLVO_JSON_RECORD(
    TerminalSnapshot, "TerminalSnapshot", field<&R::contents>("contents"),
    field<&R::lines>("lines", Presence::Default), field<&R::cursor_row>("cursor_row"),
    field<&R::cursor_col>("cursor_col"),
    field<&R::cursor_hidden>("cursor_hidden", Presence::Default),
    field<&R::bracketed_paste>("bracketed_paste", Presence::Default, Emit::OmitIfFalse),
    field<&R::mouse_reporting>("mouse_reporting", Presence::OptionalDefault, Emit::OmitIfNone),
    field<&R::alternate_screen>("alternate_screen", Presence::Default, Emit::OmitIfFalse));

// The pieces of a snapshot's JSON, for writers that make one without the record in between: a
// span (one element of a line's "spans"), and the members after "lines".
void encode_terminal_span(json::Writer& w, std::string_view text, const TerminalStyle& style);
void encode_terminal_tail(json::Writer& w, const TerminalSnapshot& s);

// The snapshot is written after every batch of pane output, so its writer is hand-tuned.
struct TerminalSnapshotCodec {
  static TerminalSnapshot decode(json::ValueRef v) {
    return json::decode_record<TerminalSnapshot>(v);
  }
  static void encode(json::Writer& w, const TerminalSnapshot& s);
};
TOLVO_JSON_CODEC(TerminalSnapshot, TerminalSnapshotCodec);

}  // namespace tolvo::proto

/*
 * Writes a Pane so that terminal JSON already rendered by its owner is handed to the writer as
 * shared text, instead of being encoded again from the terminal member; snapshots go through the
 * plain record codec.
 */
#include "proto/session_snapshot_json.hpp"

namespace tolvo::proto {

void PaneCodec::encode(json::Writer& w, const Pane& p) {
  if (!p.terminal_json.text) {
    json::encode_record(w, p);
    return;
  }
  if (w.pretty()) {
    // Pretty text is laid out by the writer: read the terminal back and write it again.
    Pane copy = p;
    copy.terminal = json::from_json<TerminalSnapshot>(*p.terminal_json.text);
    copy.terminal_json = {};
    json::encode_record(w, copy);
    return;
  }
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              // Every other field keeps its own encoder, so key order stays that of
              // Record<Pane>::fields.
              if (f.key == "terminal") {
                w.key_literal("terminal");
                w.shared_value(p.terminal_json.text);
              } else {
                f.encode(w, p);
              }
            }(),
            ...);
      },
      json::Record<Pane>::fields);
  w.end_object();
}

void serialize_session_snapshot(json::Writer& w, const SessionSnapshot& snapshot) {
  json::encode_record(w, snapshot);
}

}  // namespace tolvo::proto

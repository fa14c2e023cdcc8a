#include "proto/session_snapshot_json.hpp"

namespace tolvo::json {

void Codec<proto::Pane>::encode(Writer& w, const proto::Pane& p) {
  if (!p.terminal_json.text) {
    encode_record(w, p);
    return;
  }
  if (w.pretty()) {
    // Pretty text is laid out by the writer: read the terminal back and write it again.
    proto::Pane copy = p;
    copy.terminal = from_json<proto::TerminalSnapshot>(*p.terminal_json.text);
    copy.terminal_json = {};
    encode_record(w, copy);
    return;
  }
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              if (f.key == "terminal") {
                w.key_literal("terminal");
                w.shared_value(p.terminal_json.text);
              } else {
                f.encode(w, p);
              }
            }(),
            ...);
      },
      Record<proto::Pane>::fields);
  w.end_object();
}

}  // namespace tolvo::json

namespace tolvo::proto {

void serialize_session_snapshot(json::Writer& w, const SessionSnapshot& snapshot) {
  json::encode_record(w, snapshot);
}

}  // namespace tolvo::proto

#pragma once

// How the session's changes reach clients and the manifest file: whole snapshots, the
// revision raised with each published change, and attention items.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/writer.hpp"
#include "proto/enums.hpp"
#include "proto/session_snapshot.hpp"

namespace tolvo::supervisor {

class Supervisor;

// Builds the snapshot of the whole session now; never fails.
proto::SessionSnapshot build_snapshot(Supervisor& sup);

// The JSON text of the session snapshot written last, kept beside the snapshot it was written
// from. The panes' screens are not copied into it but spliced in: they are the texts the panes
// rendered, shared with their pane_output events. Every line that carries the whole session (a
// reply, a snapshot_changed event, a greeting, a resynchronising snapshot) is made from this
// text, and while nothing changed between them (a burst of resizes, keys typed faster than a
// pane's output batch, a client polling) they share it instead of writing it again. Any
// difference, in a pane's screen or anywhere else, writes a new text.
class SnapshotTexts {
 public:
  // A kept text larger than this, screens included, is held only while a line that carries it
  // is: a huge screen is not kept alive for sharing's sake.
  static constexpr std::size_t kKeptBytes = 4 * 1024 * 1024;

  // The JSON text of `snapshot`: the kept one when `snapshot` equals the one it was written
  // from, else a new one, which is kept in its place.
  std::shared_ptr<const json::SplicedText> text_of(proto::SessionSnapshot snapshot);

 private:
  using Screens = std::vector<std::shared_ptr<const std::string>>;
  // Takes the panes' screen texts out of the snapshot, in record order, and puts them back.
  static Screens take_screens(proto::SessionSnapshot& snapshot);
  static void put_screens(proto::SessionSnapshot& snapshot, Screens& screens);

  std::mutex mutex_;
  // The snapshot the text was written from, without its screens: those are compared by
  // identity, and held weakly, so that this keeps no screen alive. A screen text that has gone
  // can never match again, as any new one is another object.
  proto::SessionSnapshot last_;
  std::vector<std::weak_ptr<const std::string>> last_screens_;
  std::shared_ptr<const json::SplicedText> kept_;
  std::weak_ptr<const json::SplicedText> text_;
  bool valid_ = false;
};

// Calls f(std::string_view) for each piece of the `snapshot` message (a reply, a greeting) that
// carries a session's text, line feed included: the same bytes as the message's own
// serialisation, written without copying the session.
template <class F>
void for_each_snapshot_message_piece(const json::SplicedText& session, F&& f) {
  f(std::string_view(R"({"type":"snapshot","snapshot":)"));
  session.for_each_piece(f);
  f(std::string_view("}\n"));
}

// Raises the revision, saves the manifest (a failure is logged and retried), sends
// snapshot_changed. Called with the topology lock held when the topology changed, and never
// with the session lock held.
void publish_topology(Supervisor& sup);

struct AttentionInput {
  std::string pane_id;
  std::optional<std::string> task_id;
  std::optional<std::string> request_id;
  proto::AttentionKind kind = proto::AttentionKind::RequestOpened;
};
// Adds an attention item (the newest 256 are kept) and sends it.
void push_attention(Supervisor& sup, const AttentionInput& input);

}  // namespace tolvo::supervisor

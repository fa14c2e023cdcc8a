#pragma once

// How the session's changes reach clients and the manifest file: whole snapshots, the
// revision raised with each published change, and attention items.

#include <optional>
#include <string>

#include "proto/enums.hpp"
#include "proto/session_snapshot.hpp"

namespace tolvo::supervisor {

class Supervisor;

// Builds the snapshot of the whole session now; never fails.
proto::SessionSnapshot build_snapshot(Supervisor& sup);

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

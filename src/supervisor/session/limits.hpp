#pragma once

// What a live session can hold is what its manifest can hold. A command that would take the
// session past one of the manifest's limits is refused before it changes anything, so that
// every change the daemon acknowledges can also be saved.

#include <cstddef>

#include "proto/session_snapshot.hpp"
#include "supervisor/core/session_store.hpp"

namespace tolvo::supervisor {

// What a command is about to add to the session.
struct Growth {
  std::size_t workspaces = 0;
  std::size_t tabs = 0;
  std::size_t panes = 0;
};

// Throws "a session supports at most {} workspaces", "… {} tabs" or "… {} panes" when the
// session with `growth` added would pass that limit. The caller holds the session lock.
void check_room(const proto::SessionSnapshot& state, const Growth& growth);

// The same under the session lock. The caller holds the topology lock, so nothing else adds to
// the session between this check and its own change.
void check_room(SessionStore& session, const Growth& growth);

}  // namespace tolvo::supervisor

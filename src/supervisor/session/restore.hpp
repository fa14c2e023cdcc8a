#pragma once

// Start-up of the session: the saved one restored, or a fresh one.

#include <memory>

#include "supervisor/aggregate/config.hpp"

namespace tolvo::supervisor {
class Supervisor;
}

namespace tolvo::supervisor::persistence {

// Creates the Supervisor: restores the saved session and starts its panes, or makes a fresh
// one with one shell pane "pane-1"; saves the manifest; `restored` tells which. An invalid
// manifest is set aside under "<name>.invalid" (then ".invalid-1", …, never over an existing
// file); a manifest of a newer version, or one another user owns, is refused and left
// untouched, and so is a state folder that must be private and is not.
std::unique_ptr<supervisor::Supervisor> restore_session(supervisor::SupervisorConfig config);

}  // namespace tolvo::supervisor::persistence

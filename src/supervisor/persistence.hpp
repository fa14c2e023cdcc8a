#pragma once

#include <filesystem>
#include <memory>

#include "supervisor/supervisor.hpp"

namespace tolvo::persistence {

using supervisor::Supervisor;
using supervisor::SupervisorConfig;

// "session-v1.json" in tolvo of XDG_STATE_HOME, else ~/.local/state/tolvo, else the folder
// "tolvo-state" of the per-user temporary folder.
std::filesystem::path default_manifest_path();

// Creates the Supervisor: restores the saved session and starts its panes, or makes a fresh
// one with one shell pane "pane-1"; saves the manifest; `restored` tells which.
std::unique_ptr<Supervisor> restore_session(SupervisorConfig config);

// Writes the manifest of the live session atomically unless it equals the last one written.
void persist_session(Supervisor& sup);

}  // namespace tolvo::persistence

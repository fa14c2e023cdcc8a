#pragma once

// Proving a session file on a private tolvod: the sibling daemon started on a copy of the file
// in a fresh private folder with its own socket, asked for a snapshot, in interactive mode one
// pane driven through resize, input, scrollback and a reconnect, then stopped. The user's
// daemon, socket and files are never touched; the file itself must not change meanwhile.

#include <chrono>
#include <filesystem>
#include <optional>

#include "cutover/install.hpp"

namespace tolvo::ctl {

// When a run passed its phases, for measuring it.
struct ProbeTimings {
  using TimePoint = std::chrono::steady_clock::time_point;
  std::optional<TimePoint> started;   // the daemon process exists
  std::optional<TimePoint> snapshot;  // its first snapshot arrived
  std::optional<TimePoint> marker;    // the typed marker came back in the scrollback
  std::optional<TimePoint> stopped;   // the daemon has ended
};

// The daemon is the file "tolvod" beside this program's own executable. Returns the counts of
// the daemon's first snapshot and the digest of the daemon program; throws with the step's
// message otherwise. Every request is bounded by its phase: a daemon that accepts and never
// answers fails the run, it never holds it.
cutover::IsolatedProbeResult run_isolated_smoke_test(const std::filesystem::path& session_file,
                                                     bool interactive,
                                                     ProbeTimings* timings = nullptr);

}  // namespace tolvo::ctl

#pragma once

// The daemon's background loops, each on a thread of its own, waiting on the root
// cancellation signal between passes.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <thread>

#include "supervisor/supervisor.hpp"

namespace tolvo::background {

using supervisor::Supervisor;

// A loop on its own thread, from start until the root cancellation signal is raised or the
// object is destroyed; either requests a stop through the loop's stop token.
class Loop {
 public:
  Loop(Supervisor& sup, std::function<void(std::stop_token)> body);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Stops the loop (a pass that has begun runs to its end) and waits for it.
  void stop();

 private:
  Supervisor& sup_;
  std::uint64_t waker_id_ = 0;
  std::jthread thread_;
};

// The pane monitor (working_directory::monitor_panes).
class PaneMonitor : public Loop {
 public:
  explicit PaneMonitor(Supervisor& sup);
};

// Saves the session again while saves are failing (a full disk, no descriptors left): half a
// second after a failure, then with the delay doubled up to 30 s, until a save succeeds; then
// it waits for the next failure. Publications go on saving at every change meanwhile.
class SaveRetry : public Loop {
 public:
  explicit SaveRetry(Supervisor& sup);
};

}  // namespace tolvo::background

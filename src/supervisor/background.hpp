#pragma once

// The daemon's background loops, each on a thread of its own, waiting on the root
// cancellation signal between passes.

#include <cstdint>
#include <memory>
#include <thread>

#include "supervisor/supervisor.hpp"

namespace tolvo::background {

using supervisor::Supervisor;

// The pane monitor on its own thread, from start until the root cancellation signal is raised
// or the object is destroyed (which stops the loop after its current pass and waits for it).
class PaneMonitor {
 public:
  explicit PaneMonitor(Supervisor& sup);
  ~PaneMonitor();
  PaneMonitor(const PaneMonitor&) = delete;
  PaneMonitor& operator=(const PaneMonitor&) = delete;

  // Stops the loop after its current pass and waits for it.
  void stop();

 private:
  Supervisor& sup_;
  // Shared with the waker on the root signal, which may still run while this object goes.
  std::shared_ptr<supervisor::CancellationSignal> stop_;
  std::uint64_t waker_id_ = 0;
  std::thread thread_;
};

// Saves the session again while saves are failing (a full disk, no descriptors left): half a
// second after a failure, then with the delay doubled up to 30 s, until a save succeeds; then
// it waits for the next failure. Publications go on saving at every change meanwhile. Runs on
// its own thread from start until the root cancellation signal is raised or the object is
// destroyed.
class SaveRetry {
 public:
  explicit SaveRetry(Supervisor& sup);
  ~SaveRetry();
  SaveRetry(const SaveRetry&) = delete;
  SaveRetry& operator=(const SaveRetry&) = delete;

  // Ends the loop (a save in progress finishes first) and waits for it.
  void stop();

 private:
  Supervisor& sup_;
  std::uint64_t waker_id_ = 0;
  std::jthread thread_;
};

}  // namespace tolvo::background

#pragma once

// A background loop of the daemon on a thread of its own, from its start until the root
// cancellation signal is raised or the object goes; either requests a stop through the loop's
// stop token, and the object waits for the loop to end.

#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>

#include "supervisor/core/cancellation.hpp"
#include "supervisor/core/thread.hpp"

namespace tolvo::supervisor::background {

class Loop {
 public:
  // `name` names the loop's thread.
  Loop(std::string_view name, supervisor::CancellationSignal& root,
       std::function<void(std::stop_token)> body);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  // Stops the loop (a pass that has begun runs to its end) and waits for it.
  void stop();

 private:
  supervisor::CancellationSignal& root_;
  std::uint64_t waker_id_ = 0;
  supervisor::Thread thread_;
};

}  // namespace tolvo::supervisor::background

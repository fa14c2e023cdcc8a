#pragma once

// The one way the client starts a thread: an owned Worker (a std::jthread), named for debuggers
// and the system's thread lists (cut to the 15 bytes Linux keeps), whose body gets the thread's
// stop token. Letting it go asks the body to stop and waits for it, so every body ends soon after
// its stop is asked for: one that blocks in poll() waits on a platform::StopWake.
// Nothing in the client detaches a thread; no thread outlives what it uses.
//
//   Worker reader = start_worker("zoxide-read", [fd](std::stop_token stop) {
//     const platform::StopWake wake;
//     while (wake.wait(fd, POLLIN, stop) != platform::Wait::kStopped) { ... }
//   });
//   if (!reader.joinable()) return;  // the system refused; the body never ran

#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvo::ui {

// A thread of the client: letting it go asks its body to stop and waits for it.
using Worker = std::jthread;

// Names the calling thread; a refused name changes nothing.
void name_this_thread(const std::string& name);

// Starts `body(std::stop_token)` on a new thread named `name`; the body may be move-only. The
// thread is not joinable when the system refuses to start one; the body never runs then.
template <class F>
Worker start_worker(std::string_view name, F body) {
  try {
    return Worker([name = std::string(name), body = std::move(body)](std::stop_token stop) mutable {
      name_this_thread(name);
      body(std::move(stop));
    });
  } catch (const std::system_error&) {
    return Worker();
  }
}

}  // namespace tolvo::ui

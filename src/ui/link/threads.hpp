#pragma once

// The one way the client starts a thread: an owned Worker (a std::jthread), named for debuggers
// and the system's thread lists (cut to the 15 bytes Linux keeps), whose body gets the thread's
// stop token. Letting it go asks the body to stop and waits for it, so every body ends soon after
// its stop is asked for: one that blocks in poll() waits on a StopWake beside its own descriptor.
// Nothing in the client detaches a thread; no thread outlives what it uses.
//
//   Worker reader = start_worker("zoxide-read", [fd](std::stop_token stop) {
//     StopWake wake(stop);
//     while (wait_ready(fd, POLLIN, wake)) { ... }
//   });
//   if (!reader.joinable()) return;  // the system refused; the body never ran

#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/unique_fd.hpp"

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

// An eventfd that becomes readable once a stop is asked for on the token, so that a thread
// waiting in poll() on its own descriptors wakes for the stop too. Throws base::OsError when
// the system gives no eventfd.
class StopWake {
 public:
  explicit StopWake(std::stop_token stop);
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  int fd() const { return fd_.get(); }
  bool stopped() const { return stop_.stop_requested(); }

 private:
  struct Raise {
    int fd;
    void operator()() const noexcept;
  };
  std::stop_token stop_;
  base::UniqueFd fd_;
  std::stop_callback<Raise> raise_;  // after fd_: deregistered before the descriptor closes
};

// Waits without a deadline until `fd` is ready for `events` (an error or hang-up on it counts
// as ready: the read or write that follows tells which) or a stop is asked for. False on stop.
bool wait_ready(int fd, short events, const StopWake& wake);

}  // namespace tolvo::ui

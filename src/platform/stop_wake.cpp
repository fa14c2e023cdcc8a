#include "platform/stop_wake.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/os_error.hpp"

namespace tolvo::platform {

StopWake::StopWake() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!event_) base::throw_last_os_error();
}

Wait StopWake::wait(int fd, short events, const std::stop_token& stop, int timeout_ms) const {
  struct Raise {
    int event;
    void operator()() const noexcept {
      const std::uint64_t one = 1;
      // The counter only has to become non-zero; a full counter is as readable.
      [[maybe_unused]] const ssize_t n = ::write(event, &one, sizeof one);
    }
  };
  // Runs at once when the stop was asked for before; deregistered before the wait returns.
  const std::stop_callback<Raise> on_stop(stop, Raise{event_.get()});
  std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{event_.get(), POLLIN, 0}};
  for (;;) {
    if (stop.stop_requested()) return Wait::kStopped;
    const int ready = ::poll(fds.data(), fds.size(), timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wait::kFailed;
    if (stop.stop_requested()) return Wait::kStopped;
    if (ready == 0) return Wait::kTimedOut;
    if (fds[0].revents != 0) return Wait::kReady;
  }
}

}  // namespace tolvo::platform

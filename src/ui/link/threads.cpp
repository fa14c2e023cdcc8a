#include "ui/link/threads.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "base/os_error.hpp"

namespace tolvo::ui {

namespace {

// Linux keeps 15 bytes of a thread's name.
constexpr std::size_t kThreadNameBytes = 15;

base::UniqueFd make_eventfd() {
  base::UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd) base::throw_last_os_error();
  return fd;
}

}  // namespace

void name_this_thread(const std::string& name) {
  if (name.empty()) return;
  const std::string cut = name.substr(0, kThreadNameBytes);
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

void StopWake::Raise::operator()() const noexcept {
  const std::uint64_t one = 1;
  // The counter of an eventfd written once cannot be full: the waiter wakes.
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof(one));
}

StopWake::StopWake(std::stop_token stop)
    : stop_(std::move(stop)), fd_(make_eventfd()), raise_(stop_, Raise{fd_.get()}) {}

bool wait_ready(int fd, short events, const StopWake& wake) {
  for (;;) {
    if (wake.stopped()) return false;
    std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{wake.fd(), POLLIN, 0}};
    const int ready = ::poll(fds.data(), fds.size(), -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return true;  // the read or write that follows reports it
    if (wake.stopped()) return false;
    if (fds[0].revents != 0) return true;
  }
}

}  // namespace tolvo::ui

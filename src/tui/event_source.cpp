/*
 * Gathers events from a terminal session: bytes from its input descriptor go to a Decoder, and
 * codes on its signal descriptor trigger suspend, continue and resize handling. pump() polls those
 * descriptors and an optional wake descriptor, such as a Waker's eventfd, and handles what is
 * ready. wait() repeats pump() until an event is queued, the caller's timeout passes or the wake
 * descriptor fires, expiring the decoder's deadline on the way; poll() does one non-blocking
 * round. A pending resize is held apart from the decoder's queue and handed out first.
 */
#include "tui/event_source.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>

#include "base/error.hpp"
#include "base/os_error.hpp"
#include "tui/session.hpp"
#include "tui/terminal.hpp"

namespace tolvo::tui {

namespace {

// One read takes up to 64 KiB; anything more waits for the next round.
constexpr std::size_t kReadSize = 64 * 1024;

// Reads a non-blocking descriptor empty.
void drain(int fd) {
  char buf[256];
  while (::read(fd, buf, sizeof buf) > 0) {
  }
}

}  // namespace

Waker::Waker() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (!fd_) base::throw_last_os_error();
}

void Waker::notify() noexcept {
  // Adds one to the eventfd counter, making it readable until drained; the write's result is
  // ignored, as notify() is noexcept.
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd_.get(), &one, sizeof one);
}

EventSource::EventSource(TerminalSession& session, Terminal* terminal)
    : session_(session), terminal_(terminal), buffer_(kReadSize) {}

EventSource::Wait EventSource::wait(std::chrono::milliseconds timeout, int wake_fd) {
  using Clock = Decoder::Clock;
  const Clock::time_point end = Clock::now() + timeout;
  while (true) {
    if (resize_ || decoder_.has_events()) return Wait::kReady;
    const Clock::time_point now = Clock::now();
    Clock::time_point until = end;
    // A passed decoder deadline is expired before the timeout is checked, and the loop starts over
    // to look for events.
    if (const auto due = decoder_.deadline()) {
      if (now >= *due) {
        decoder_.expire(now);
        continue;
      }
      until = std::min(until, *due);
    }
    if (now >= end) return Wait::kTimeout;
    // Rounded up, so a wait under a millisecond polls for 1 ms, not 0, and does not wake before
    // the deadline.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    if (pump(static_cast<int>(ms), wake_fd)) {
      return !resize_ && !decoder_.has_events() ? Wait::kWoken : Wait::kReady;
    }
  }
}

std::optional<Event> EventSource::poll() {
  if (auto event = take()) return event;
  pump(0, -1);
  decoder_.expire(Decoder::Clock::now());
  return take();
}

std::optional<Event> EventSource::take() {
  if (resize_) {
    const ResizeEvent e = *resize_;
    resize_.reset();
    return Event(std::in_place_type<ResizeEvent>, e);
  }
  return decoder_.next();
}

bool EventSource::pump(int timeout_ms, int wake_fd) {
  pollfd fds[3] = {
      {session_.in_fd(), POLLIN, 0}, {session_.signal_fd(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
  // The wake descriptor is polled only when given; poll() passes -1.
  const nfds_t count = wake_fd >= 0 ? 3 : 2;
  const int ready = ::poll(fds, count, timeout_ms);
  if (ready < 0) {
    // An interrupted poll counts as not woken; wait() recomputes its times and polls again.
    if (errno == EINTR) return false;
    base::throw_last_os_error();
  }
  if (fds[1].revents & POLLIN) handle_signals();
  // On hang-up or error read_input() turns the closed terminal or the failure into an exception.
  if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) read_input();
  if (count == 3 && (fds[2].revents & POLLIN)) {
    drain(wake_fd);
    return true;
  }
  return false;
}

void EventSource::read_input() {
  const ssize_t n = ::read(session_.in_fd(), buffer_.data(), buffer_.size());
  if (n > 0) {
    decoder_.feed(std::string_view(buffer_.data(), static_cast<std::size_t>(n)),
                  Decoder::Clock::now());
    return;
  }
  if (n == 0) throw Error("the terminal was closed");
  if (errno == EINTR || errno == EAGAIN) return;
  base::throw_last_os_error();
}

void EventSource::handle_signals() {
  bool resized = false;
  char codes[64];
  ssize_t n;
  // Every pending code is read; each byte, whatever it is, calls for a fresh size, and several
  // signals yield one resize event.
  while ((n = ::read(session_.signal_fd(), codes, sizeof codes)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      switch (codes[i]) {
        case 'T':
          session_.suspend();
          if (terminal_) terminal_->invalidate();
          break;
        case 'C':
          session_.continued();
          if (terminal_) terminal_->invalidate();
          break;
        default:
          break;
      }
      resized = true;
    }
  }
  if (!resized) return;
  const Size size = terminal_size(session_.out_fd());
  resize_ = ResizeEvent{size.width, size.height};  // only the latest size matters
}

}  // namespace tolvo::tui

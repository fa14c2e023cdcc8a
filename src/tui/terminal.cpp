/*
 * Talks to the terminal device. It reads the size with TIOCGWINSZ and writes bytes until all are
 * out. It sends each frame from the Display as a single write, and invalidates the Display when
 * that write throws, so the next frame repaints everything.
 */
#include "tui/terminal.hpp"

#include <poll.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace tolvo::tui {

Size terminal_size(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) base::throw_last_os_error();
  // Columns are passed first, then rows.
  return {ws.ws_col, ws.ws_row};
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full non-blocking descriptor: wait with no timeout until it takes output, then retry the
    // write. A poll cut short by a signal also just retries.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) base::throw_last_os_error();
      continue;
    }
    // A write of zero bytes makes no progress and sets no errno, so it is reported as EIO instead
    // of looping.
    base::throw_os_error(n < 0 ? errno : EIO);
  }
}

Terminal::Terminal(int out_fd) : Terminal(out_fd, out_fd) {}

Terminal::Terminal(int out_fd, int size_fd)
    : fd_(out_fd), size_fd_(size_fd), size_(terminal_size(size_fd)) {}

Size Terminal::read_size() {
  size_ = terminal_size(size_fd_);
  return size_;
}

void Terminal::write_frame(std::string_view before, const std::string& frame) {
  try {
    if (before.empty()) {
      write_all(fd_, frame);
    } else {
      std::string bytes;
      bytes.reserve(before.size() + frame.size());
      bytes.append(before).append(frame);
      write_all(fd_, bytes);
    }
  } catch (...) {
    // After a failed or partial write, what the screen shows is unknown, so the display is
    // invalidated before rethrowing.
    display_.invalidate();
    throw;
  }
}

}  // namespace tolvo::tui

/*
 * Asks the framer first on every pass and polls or reads only when it has no line, so buffered
 * lines come back without waiting. After end of input, lines still held by the framer are drained
 * before kEnd is reported.
 */
#include "link/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace tolvo::link {

LineReader::Result LineReader::read_line(base::Deadline deadline) {
  for (;;) {
    if (auto frame = framer_.next()) {
      if (frame->too_long()) return {Status::kTooLong, {}};
      return {Status::kLine, std::move(frame->text)};
    }
    if (eof_) return {Status::kEnd, {}};

    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, deadline.poll_timeout_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      base::throw_last_os_error();
    }
    if (ready == 0) {
      if (deadline.expired()) return {Status::kTimedOut, {}};
      continue;
    }
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n < 0) {
      // A non-blocking descriptor can report readable and still have nothing; the loop goes back
      // to poll.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      base::throw_last_os_error();
    }
    if (n == 0) {
      eof_ = true;
      framer_.end_of_input();
      continue;
    }
    framer_.feed(std::string_view(buf_.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace tolvo::link

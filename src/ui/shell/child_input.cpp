/*
 * Helpers for text sent to a child process: a pane lookup that resumes from a cursor the caller
 * holds, bracketed-paste framing, and two write loops. write_fully blocks and retries only after
 * EINTR. write_until_stop makes the descriptor non-blocking and waits for room through a StopWake,
 * so a stop request can end any wait. clipboard_feed_stdin runs that loop and then closes the
 * pipe.
 */
#include "ui/shell/child_input.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/os_error.hpp"
#include "platform/stop_wake.hpp"

namespace tolvo::ui {

const proto::Pane* find_pane_by_id(const std::vector<proto::Pane>& panes, std::size_t& position,
                                   std::string_view pane_id) {
  // The cursor moves before the comparison, so on a match it already points past the pane.
  // Example: ids [a, b, a] from 0 give panes[0] with position 1, then panes[2] with position 3,
  // then null with position still 3.
  while (position < panes.size()) {
    const proto::Pane& pane = panes[position++];
    if (pane.id == pane_id) return &pane;
  }
  return nullptr;
}

std::string paste_bytes(std::string_view cleaned, bool bracketed) {
  if (!bracketed) return std::string(cleaned);
  constexpr std::string_view kStart = "\x1b[200~";
  constexpr std::string_view kEnd = "\x1b[201~";
  std::string out;
  out.reserve(kStart.size() + cleaned.size() + kEnd.size());
  out.append(kStart).append(cleaned).append(kEnd);
  return out;
}

int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n == 0) {
      return EIO;
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return 0;
}

int write_until_stop(int fd, std::string_view bytes, std::stop_token stop) {
  try {
    const platform::StopWake wake;
    // Each write takes what fits, so that every wait for room is one the stop can end.
    const int flags = ::fcntl(fd, F_GETFL);
    // If the flags cannot be read or set, errno from the failing fcntl is returned before anything
    // is written.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
    while (!bytes.empty()) {
      switch (wake.wait(fd, POLLOUT, stop)) {
        case platform::Wait::kReady:
        case platform::Wait::kTimedOut:  // none is given
          break;
        case platform::Wait::kStopped:
          return ECANCELED;
        case platform::Wait::kFailed:
          return errno;
      }
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else if (n == 0) {
        return EIO;
      } else if (errno != EINTR && errno != EAGAIN) {
        return errno;
      }
    }
  } catch (const base::OsError& e) {
    return e.code();
  }
  return 0;
}

int clipboard_feed_stdin(base::UniqueFd pipe, std::string text, std::stop_token stop) {
  const int outcome = write_until_stop(pipe.get(), text, std::move(stop));
  // Closing here, after success, stop or error alike, is what gives the child end of file on its
  // standard input.
  pipe.reset();
  return outcome;
}

}  // namespace tolvo::ui

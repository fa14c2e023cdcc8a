#pragma once

// Reading the daemon's lines the way the control tool does: blocking reads with a deadline, cut
// into lines by the shared framer.

#include <cstddef>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/line_framer.hpp"

namespace tolvo::link {

// Blocking line reader over a file descriptor (not owned), with an optional deadline per read.
class LineReader {
 public:
  enum class Status { kLine, kTooLong, kEnd, kTimedOut };
  struct Result {
    Status status;
    std::string text;  // the line for kLine, else empty
  };

  LineReader(int fd, std::size_t max_line, std::size_t read_size = 8192)
      : fd_(fd), buf_(read_size == 0 ? 1 : read_size), framer_(max_line) {}

  // The next line, a too-long report, the end of the stream, or kTimedOut when the deadline
  // passed first (the reader stays usable and keeps what it has read). A failed read throws
  // OsError. Works on blocking and non-blocking descriptors.
  Result read_line(base::Deadline deadline = base::Deadline::never());

 private:
  int fd_;
  std::vector<char> buf_;
  base::LineFramer framer_;
  bool eof_ = false;
};

}  // namespace tolvo::link

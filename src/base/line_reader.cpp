/*
 * Turns bytes into lines and reads those lines from a file descriptor, with a deadline. feed
 * stores what each read brings. next cuts lines at "\n", builds a line in line_ across feeds, and
 * skips the rest of an over-long line while discarding_ is set. read_line first takes every frame
 * the framer already holds, and polls and reads only when none is left. A zero-byte read marks end
 * of input, so next can hand out a last line that has no "\n".
 */
#include "base/line_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace tolvo::base {

void LineFramer::feed(std::string_view bytes) {
  // When every byte fed so far has been framed, the new bytes replace input_ instead of being
  // appended, so input_ never keeps bytes already framed.
  if (bytes.empty()) return;
  if (input_pos_ >= input_.size()) {
    input_.assign(bytes);
    input_pos_ = 0;
  } else {
    input_.append(bytes);
  }
}

std::optional<LineFrame> LineFramer::next() {
  while (input_pos_ < input_.size()) {
    std::string_view rest = std::string_view(input_).substr(input_pos_);
    std::size_t nl = rest.find('\n');
    std::string_view seg = nl == std::string_view::npos ? rest : rest.substr(0, nl);

    if (discarding_) {
      if (nl == std::string_view::npos) {
        input_pos_ = input_.size();
        break;
      }
      input_pos_ += nl + 1;
      discarding_ = false;
      continue;
    }

    const bool kept = line_end_ == LineEnd::kKept;
    std::size_t total = line_.size() + seg.size();
    char last = !seg.empty() ? seg.back() : (!line_.empty() ? line_.back() : '\0');
    if (nl != std::string_view::npos) {
      input_pos_ += nl + 1;
      // With a limit of 5, "abcde\r\n" is accepted when the line end is stripped (6 bytes less the
      // "\r" gives 5), but is too long when kept (6 + 1 = 7).
      std::size_t length = kept ? total + 1 : total - (total > 0 && last == '\r' ? 1 : 0);
      if (length > max_) {
        line_.clear();
        return LineFrame{LineFrame::Kind::kTooLong, {}};
      }
      line_.append(seg);
      if (kept) line_ += '\n';
      LineFrame frame{LineFrame::Kind::kLine, std::move(line_)};
      line_.clear();
      return frame;
    }

    input_pos_ = input_.size();
    // Without a "\n" yet, one byte past the limit may still be the "\r" of a line of exactly
    // the limit; anything more is certainly too long. Where the "\n" counts, a line is known to
    // be too long once its bytes alone are over the limit.
    if (kept ? total > max_ : (total > max_ + 1 || (total == max_ + 1 && last != '\r'))) {
      line_.clear();
      discarding_ = true;
      return LineFrame{LineFrame::Kind::kTooLong, {}};
    }
    line_.append(seg);
  }

  input_.clear();
  input_pos_ = 0;
  if (eof_ && !finished_) {
    finished_ = true;
    // That line was already reported as too long when it passed the limit, so nothing more is
    // returned for it.
    if (discarding_) {
      discarding_ = false;
      return std::nullopt;
    }
    if (line_.empty()) return std::nullopt;
    // The final line has no "\n" for a "\r" to stand before, so every byte it holds counts against
    // the limit.
    if (line_.size() > max_) {
      line_.clear();
      return LineFrame{LineFrame::Kind::kTooLong, {}};
    }
    LineFrame frame{LineFrame::Kind::kLine, std::move(line_)};
    line_.clear();
    return frame;
  }
  return std::nullopt;
}

LineReader::Result LineReader::read_line(Deadline deadline) {
  for (;;) {
    // Lines left from an earlier read are returned one per call without waiting on the descriptor.
    if (auto frame = framer_.next()) {
      if (frame->too_long()) return {Status::kTooLong, {}};
      return {Status::kLine, std::move(frame->text)};
    }
    if (eof_) return {Status::kEnd, {}};

    pollfd pfd{fd_, POLLIN, 0};
    int ready = ::poll(&pfd, 1, deadline.poll_timeout_ms());
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw_last_os_error();
    }
    if (ready == 0) {
      if (deadline.expired()) return {Status::kTimedOut, {}};
      continue;
    }
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n < 0) {
      // On a non-blocking descriptor a read can still find nothing after poll reported it
      // readable, so the loop polls again.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      throw_last_os_error();
    }
    if (n == 0) {
      // next still runs once more after this, so an unterminated last line comes out before kEnd.
      eof_ = true;
      framer_.end_of_input();
      continue;
    }
    framer_.feed(std::string_view(buf_.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace tolvo::base

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"

namespace tolvo::base {

// One framed line.
struct LineFrame {
  enum class Kind {
    kLine,     // a complete line; `text` holds it without its "\n" (a "\r" before it is kept)
    kTooLong,  // a line over the limit; `text` is empty
  };
  Kind kind = Kind::kLine;
  std::string text;

  bool too_long() const { return kind == Kind::kTooLong; }
};

// Cuts a byte stream into newline-terminated lines without ever holding more than one line of
// at most the limit. By default a line's length is counted in bytes before its "\n", less one
// "\r" directly before the "\n", and the line is given without its "\n"; with LineEnd::kKept
// the "\n" counts and stays in the line, and so does every "\r". A line longer than the limit is
// reported once, as soon as it is known to be too long, and the rest of it up to its "\n" is
// dropped as it arrives, never stored.
//
// Push-based so that blocking readers and asynchronous connections share it: feed() the bytes of
// each read, then take frames with next() until it returns nothing, then read again.
class LineFramer {
 public:
  enum class LineEnd {
    kStripped,  // "\n" and one "\r" before it are neither counted nor given
    kKept,      // the line is given and counted with its "\n"
  };

  explicit LineFramer(std::size_t max_line, LineEnd line_end = LineEnd::kStripped)
      : max_(max_line), line_end_(line_end) {}

  std::size_t max_line() const { return max_; }
  // The limit for the lines that follow; set it between lines, while no line is partly held.
  void set_max_line(std::size_t max_line) { max_ = max_line; }

  // Adds bytes read from the stream. Bytes not yet framed are kept in order.
  void feed(std::string_view bytes);

  // The stream has ended: once the complete lines are taken, bytes pending without a final
  // "\n" come out as one last line, nothing removed from it (too long when over the limit).
  void end_of_input() { eof_ = true; }

  // The next frame, or nothing until more bytes are fed (or, after end_of_input, ever again).
  std::optional<LineFrame> next();

  // Feeds the bytes and hands every frame they complete to `on_frame`.
  template <class OnFrame>
  void feed(std::string_view bytes, OnFrame&& on_frame) {
    feed(bytes);
    while (auto frame = next())
      on_frame(std::move(*frame));
  }

  // Bytes held: the partly assembled line and fed bytes not framed yet. Once next() has
  // returned nothing, this is at most max_line() + 1.
  std::size_t buffered() const { return line_.size() + (input_.size() - input_pos_); }

  // True when nothing is held and no over-long line is being skipped.
  bool idle() const { return buffered() == 0 && !discarding_; }

  // The bytes fed past the last line that next() returned and not looked at since: while
  // next() has not been called again, what came after that line.
  std::string_view unframed() const { return std::string_view(input_).substr(input_pos_); }

 private:
  std::size_t max_;
  LineEnd line_end_;
  std::string input_;  // fed bytes, framed up to input_pos_
  std::size_t input_pos_ = 0;
  std::string line_;         // the line being assembled: at most max_ + 1 bytes
  bool discarding_ = false;  // inside a line already reported as too long
  bool eof_ = false;
  bool finished_ = false;
};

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
  Result read_line(Deadline deadline = Deadline::never());

 private:
  int fd_;
  std::vector<char> buf_;
  LineFramer framer_;
  bool eof_ = false;
};

}  // namespace tolvo::base

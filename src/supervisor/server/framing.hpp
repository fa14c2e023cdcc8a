#pragma once

// Cutting a client's byte stream into lines, and a message as the daemon writes it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "proto/server_message.hpp"
#include "session_files/paths.hpp"

namespace tolvo::socket {

// A message as the daemon writes it: compact JSON and one "\n".
std::string message_line(const proto::ServerMessage& message);

// Cuts a client's byte stream into lines: the bytes before each "\n", less one "\r" right
// before it. Never holds more than one line of the limit (plus that "\r"): the rest of an
// over-long line is checked and dropped as it arrives. Every line, over-long or not, must be
// valid UTF-8.
class LineSplitter {
 public:
  struct Frame {
    enum class Kind { kLine, kTooLong, kInvalidUtf8 };
    Kind kind = Kind::kLine;
    std::string text;
  };

  explicit LineSplitter(std::size_t max_line = kMaxLineBytes) : max_(max_line) {}

  void feed(std::string_view bytes);
  // The client has closed its side: pending bytes make one last line, nothing removed.
  void finish() { eof_ = true; }
  bool finished() const { return eof_; }

  // The next frame, or nothing until more bytes come (or ever, after the last line).
  std::optional<Frame> next();

  // Bytes held, the line being assembled included.
  std::size_t buffered() const { return line_.size() + (input_.size() - pos_); }

 private:
  // Incremental UTF-8 check over the bytes of one line.
  struct Utf8 {
    std::uint8_t remaining = 0;  // continuation bytes still expected
    std::uint8_t lo = 0x80, hi = 0xbf;
    bool invalid = false;
    void push(std::uint8_t byte);
    bool complete() const { return remaining == 0; }
  };
  Frame take_line(bool strip_line_end);

  std::size_t max_;
  std::string input_;
  std::size_t pos_ = 0;
  std::string line_;
  bool too_long_ = false;
  bool pending_ = false;  // bytes of an unfinished line have been seen
  Utf8 utf8_;
  bool eof_ = false;
  bool done_ = false;
};

}  // namespace tolvo::socket

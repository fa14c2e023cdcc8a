#pragma once

// Line framing for every stream of lines: the daemon frames its clients' requests with it, the
// connector its local sockets and JSON-lines files, and the client link reads the daemon's
// lines through it (link/line_reader.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::base {

// One framed line.
struct LineFrame {
  enum class Kind {
    kLine,     // a complete line; `text` holds it without its "\n" (a "\r" before it is kept)
    kTooLong,  // a line over the limit; `text` is empty
    // a line that is not valid UTF-8, over-long or not, where lines are checked; `text` is empty
    kInvalidUtf8,
  };
  Kind kind = Kind::kLine;
  std::string text;

  bool too_long() const { return kind == Kind::kTooLong; }
  bool invalid_utf8() const { return kind == Kind::kInvalidUtf8; }
};

// Cuts a byte stream into newline-terminated lines without ever holding more than one line of
// at most the limit. By default a line's length is counted in bytes before its "\n", less one
// "\r" directly before the "\n", and the line is given without its "\n"; with LineEnd::kKept
// the "\n" counts and stays in the line, and so does every "\r". A line longer than the limit is
// reported once, as soon as it is known to be too long, and the rest of it up to its "\n" is
// dropped as it arrives, never stored.
//
// With Utf8Check::kWholeLine every line must be valid UTF-8 from its first byte to its end, the
// dropped part of an over-long line included: a line that is not comes out as kInvalidUtf8
// (whatever its length), and an over-long line is reported only at its end, once all of it has
// been checked. The daemon reads its clients so.
//
// Push-based so that blocking readers and asynchronous connections share it: feed() the bytes of
// each read, then take frames with next() until it returns nothing, then read again.
class LineFramer {
 public:
  enum class LineEnd {
    kStripped,      // "\n" is not given; neither it nor one "\r" before it counts (the "\r" stays)
    kKept,          // the line is given and counted with its "\n"
    kCrLfStripped,  // neither "\n" nor one "\r" before it is given or counted
  };
  enum class Utf8Check {
    kNone,       // lines are bytes
    kWholeLine,  // every line must be valid UTF-8 to its end (see above)
  };

  explicit LineFramer(std::size_t max_line, LineEnd line_end = LineEnd::kStripped,
                      Utf8Check utf8 = Utf8Check::kNone)
      : max_(max_line), line_end_(line_end), utf8_check_(utf8) {}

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
  // The UTF-8 check of one line, carried across feeds.
  struct Utf8State {
    std::uint8_t remaining = 0;  // continuation bytes still expected
    std::uint8_t lo = 0x80, hi = 0xbf;
    bool invalid = false;
    void scan(std::string_view bytes);
    void push(std::uint8_t byte);
    bool valid_line() const { return !invalid && remaining == 0; }
  };
  // Lines growing past this have their buffer's pages mapped ahead (see make_room).
  static constexpr std::size_t kPrefaultedLine = std::size_t{64} << 10;
  // Room in line_ for `bytes` in all.
  void make_room(std::size_t bytes);
  // The frame that ends the current line, and a clean start for the next one.
  LineFrame end_line(LineFrame::Kind kind);

  std::size_t max_;
  LineEnd line_end_;
  Utf8Check utf8_check_;
  Utf8State utf8_;
  std::string input_;  // fed bytes, framed up to input_pos_
  std::size_t input_pos_ = 0;
  std::string line_;            // the line being assembled: at most max_ + 1 bytes
  bool discarding_ = false;     // inside a line known to be too long
  std::size_t prefaulted_ = 0;  // the largest line buffer mapped ahead so far
  bool eof_ = false;
  bool finished_ = false;
};

}  // namespace tolvo::base

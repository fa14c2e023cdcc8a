#pragma once

// The bytes that bring a terminal from one buffer to the next: the frame output of Terminal,
// usable on its own (tests, benchmarks).
//
//   Display display;
//   const std::string& bytes = display.frame(Size{80, 24}, [](Frame& f) { ... });
//   // write bytes to the terminal; on a failed write: display.invalidate()
//
// A frame is one byte string: ESC[?2026h (synchronized update), the cursor hidden when anything
// changes, the changed cells, the cursor (moved and shown where the frame set it, else kept
// hidden), ESC[?2026l. An unchanged frame is just the two markers, 16 bytes.
//
// How the changes are written:
// - Cells are compared by symbol, colours and modifiers. A wide character and its continuation
//   are one unit: either half changed rewrites the character.
// - Changed cells next to each other form one run, written with no cursor movement between
//   them. A gap is crossed with CUF on the same row or CUP, or by writing the unchanged cells
//   again (at most 4, narrow, in the pen's current style) when that is shorter.
// - The pen (SGR state) is tracked and only its differences are sent: 39/49, 30-37, 90-97,
//   38;5;n, 38;2;r;g;b and their backgrounds; 22 followed by the intensity that stays; 23, 24,
//   27. It is unknown at the start of every frame, so the first SGR of a frame starts with 0.
// - After a write into the last column the cursor position is unknown (pending wrap).
// - The changed end of a row that is all blanks of one style (no modifiers) is erased with
//   ESC[K when that is shorter than writing it.

#include <cstdint>
#include <optional>
#include <string>

#include "tui/buffer.hpp"
#include "tui/geometry.hpp"
#include "tui/style.hpp"
#include "tui/widgets.hpp"

namespace tolvo::tui {

// The SGR state of the terminal as far as it is known.
class Pen {
 public:
  // Appends the SGR sequence that turns the pen into `target`; nothing when it already is.
  // An unknown pen is reset first ("0" leads the parameters).
  void set(const CellStyle& target, std::string& out);
  // The pen is no longer known.
  void forget() { current_.reset(); }
  const std::optional<CellStyle>& current() const { return current_; }

 private:
  std::optional<CellStyle> current_;
};

// What the diff knows of the terminal: its pen and its cursor position.
struct TerminalState {
  Pen pen;
  std::optional<Position> cursor;
};

// Appends CUP to (x, y), or nothing when the cursor is known to be there.
void append_move(TerminalState& state, Position to, std::string& out);

// Appends the bytes that turn a screen showing `front` into `back`; both have the same area,
// whose top left corner is the screen's.
void append_diff(const Buffer& front, const Buffer& back, TerminalState& state, std::string& out);

// The front and back buffers of a terminal screen and the bytes of each frame.
class Display {
 public:
  // Starts a frame for a screen of this size: resets the back buffer (resizing both buffers and
  // repainting everything after a change of size) and returns the frame to draw into.
  Frame begin(Size size);
  // The bytes of the frame drawn into `frame`, which came from begin(). The back buffer then
  // counts as shown: should writing the bytes fail, call invalidate().
  const std::string& finish(const Frame& frame);

  template <class F>
  const std::string& frame(Size size, F&& render) {
    Frame f = begin(size);
    render(f);
    return finish(f);
  }

  // Forgets what the terminal shows: the next frame clears the screen and repaints everything,
  // and sets the cursor's visibility again.
  void invalidate();

  // What the terminal shows after the last frame.
  const Buffer& front() const { return front_; }

 private:
  Buffer front_;
  Buffer back_;
  bool front_valid_ = false;
  std::optional<bool> cursor_visible_;     // nothing: not known
  std::optional<Position> cursor_placed_;  // where the last frame showed it
  TerminalState state_;
  std::string out_;
};

}  // namespace tolvo::tui

#pragma once

// The user's terminal as the client draws on it.
//
//   Terminal terminal;                   // standard output; reads the size
//   terminal.draw([&](Frame& frame) {    // once per pass of the main loop
//     render::draw_frame(frame, app);
//   });
//
// draw() reads the terminal's size (TIOCGWINSZ); when it changed, both buffers take the new size
// and the screen is cleared and repainted. It resets the back buffer, calls the render
// function, and writes the difference to what the terminal shows as one byte string framed by
// ESC[?2026h and ESC[?2026l (see diff.hpp), with one write loop that resumes after EINTR and
// partial writes. The cursor is shown only where the frame set it.

#include <unistd.h>

#include <string>
#include <string_view>

#include "tui/diff.hpp"
#include "tui/geometry.hpp"
#include "tui/widgets.hpp"

namespace tolvo::tui {

// The size of the terminal behind fd (TIOCGWINSZ). Throws base::OsError.
Size terminal_size(int fd);

// Writes all of `bytes` to fd, resuming after EINTR, partial writes and a full non-blocking
// descriptor. Throws base::OsError.
void write_all(int fd, std::string_view bytes);

class Terminal {
 public:
  // Reads the size; throws base::OsError when fd is not a terminal.
  explicit Terminal(int out_fd = STDOUT_FILENO);
  // Writes to out_fd and reads the size of the terminal size_fd: out_fd may then be any
  // descriptor that stands for the terminal, such as one that passes each write on.
  Terminal(int out_fd, int size_fd);

  // Draws one frame. `before` (a bell, say) goes out ahead of the frame in the same write, so
  // that the terminal gets one write per frame. Throws base::OsError when the size cannot be
  // read or the write fails; the next frame then repaints everything.
  template <class F>
  void draw(F&& render, std::string_view before = {}) {
    Frame frame = display_.begin(read_size());
    render(frame);
    write_frame(before, display_.finish(frame));
  }

  // The size read by the last draw (or by the constructor).
  Size size() const { return size_; }

  // What the screen shows is unknown (the process was stopped and continued, another program
  // wrote to the terminal): the next frame clears and repaints everything.
  void invalidate() { display_.invalidate(); }

  // What the terminal shows after the last frame.
  const Buffer& screen() const { return display_.front(); }

 private:
  Size read_size();
  void write_frame(std::string_view before, const std::string& frame);

  int fd_;
  int size_fd_;
  Size size_;
  Display display_;
};

}  // namespace tolvo::tui

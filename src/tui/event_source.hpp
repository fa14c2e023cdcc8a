#pragma once

// Waiting for terminal input, signals and a wake-up from another thread.
//
//   Waker waker;                          // the link's reader thread calls waker.notify()
//   EventSource events(session, &terminal);
//   if (events.wait(refresh, waker.fd()) == EventSource::Wait::kReady) {
//     while (auto event = events.poll()) { ... }   // within the pass's budget
//   }
//
// wait() polls standard input, the session's signal pipe and the wake descriptor. Input is read
// in pieces of up to 64 KiB into the Decoder; a lone ESC becomes Esc when its 25 ms pass. A
// SIGWINCH becomes a ResizeEvent; SIGTSTP suspends the session (the terminal is given back and
// the process stops) and, like SIGCONT, ends in a full repaint of the terminal and a
// ResizeEvent.

#include <chrono>
#include <optional>
#include <vector>

#include "base/unique_fd.hpp"
#include "tui/input.hpp"

namespace tolvo::tui {

class TerminalSession;
class Terminal;

// A descriptor another thread makes readable to end a wait() early.
class Waker {
 public:
  Waker();  // throws base::OsError
  // Safe from any thread and from signal handlers.
  void notify() noexcept;
  int fd() const { return fd_.get(); }

 private:
  base::UniqueFd fd_;
};

class EventSource {
 public:
  enum class Wait { kReady, kWoken, kTimeout };

  // `terminal`, when given, is repainted in full after the process was stopped.
  explicit EventSource(TerminalSession& session, Terminal* terminal = nullptr);

  // Waits until an event is ready (kReady), the wake descriptor became readable (kWoken; what
  // it holds is read and dropped, so it must be non-blocking) or the timeout passed (kTimeout).
  // Throws base::OsError when reading fails and tolvo::Error when the terminal is gone.
  Wait wait(std::chrono::milliseconds timeout, int wake_fd = -1);

  // The next event that is ready now, reading what input is there without waiting.
  std::optional<Event> poll();

  Decoder& decoder() { return decoder_; }

 private:
  // Polls for up to `timeout_ms`; returns whether the wake descriptor was readable.
  bool pump(int timeout_ms, int wake_fd);
  void read_input();
  void handle_signals();
  std::optional<Event> take();

  TerminalSession& session_;
  Terminal* terminal_;
  Decoder decoder_;
  std::optional<ResizeEvent> resize_;
  std::vector<char> buffer_;
};

}  // namespace tolvo::tui

#pragma once

// The terminal modes of the full-screen client, and giving the terminal back on every way out.
//
// The client's start-up calls the steps in this order:
//
//   TerminalSession session;                  // standard input and output
//   session.install_handlers();               // 1. emergency restore armed
//   session.enable_raw_mode();                // 2. cfmakeraw on the saved termios
//   session.enter_alternate_screen();         // 3. ESC[?1049h
//   Terminal terminal;                        // 4. reads the size
//   EventSource events(session, &terminal);
//   session.enable_keyboard_enhancement(events.decoder());  // 5. query; ESC[>15u if supported
//   session.enable_mouse();                   // 6. ESC[?1000h ?1002h ?1003h ?1015h ?1006h
//   session.enable_bracketed_paste();         // 7. ESC[?2004h
//   ... main loop ...
//   session.restore();                        // shutdown, also run by the destructor
//
// restore() undoes what was set, in the shutdown order: ESC[?2004l; ESC[?1006l ?1015l ?1003l
// ?1002l ?1000l; ESC[<1u when the keyboard flags were pushed; the saved termios; ESC[?1049l;
// ESC[?25h. It runs once; later calls do nothing.
//
// Every other way out restores fully too. From install_handlers() on, every signal whose
// default action ends the process (the faults SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP
// and SIGSYS, SIGQUIT, and those of base::end_request_signals(); on an alternate signal stack) and
// an uncaught exception (std::terminate) write one prepared string (ESC[?2026l, bracketed paste
// off, mouse off, ESC[<1u when pushed, ESC[0m, ESC[?25h, ESC[?1049l) and put the saved termios
// back, once for the whole process, using only write and tcsetattr; then the signal is raised
// again with its default action (the terminate handler calls the previous one), so the exit
// status still shows it. SIGPIPE is ignored. SIGWINCH, SIGTSTP and SIGCONT go through a pipe
// to the EventSource: a resize becomes an event; SIGTSTP restores the terminal and stops the
// process, and continuing sets the modes up again and repaints everything.
//
// A program may take the signals of base::end_request_signals() over after install_handlers(), to
// end in its own order (restore() among the rest), and then end with base::end_with_signal(), so
// that the signal still shows in its exit status; restore() puts back the handlers it found.
//
// The handlers and their state are process-wide: only one session can be set up at a time.

#include <unistd.h>

#include <chrono>

namespace tolvo::tui {

class Decoder;

class TerminalSession {
 public:
  static constexpr std::chrono::milliseconds kQueryTimeout{500};

  // The terminal is read through in_fd (its termios too) and written through out_fd. Nothing
  // happens to it before install_handlers().
  explicit TerminalSession(int in_fd = STDIN_FILENO, int out_fd = STDOUT_FILENO);
  // Restores (see restore()), ignoring failures, and removes the handlers.
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Saves the termios, prepares the emergency restore and installs the handlers. Throws
  // base::OsError (not a terminal) or tolvo::Error (another session is set up).
  void install_handlers();

  // The steps of the set-up; each installs the handlers first when that was not done, and
  // throws base::OsError when the terminal refuses.
  void enable_raw_mode();
  void enter_alternate_screen();
  // Asks whether the terminal understands the keyboard enhancement protocol: CSI ? u then
  // CSI c. Supported only when a CSI ? flags u reply comes before the device attributes reply,
  // within the timeout; a query that fails or gets no answer counts as unsupported. Bytes that
  // are no replies (keys typed meanwhile) go to the decoder and come out as its events. When
  // supported, pushes the flags ESC[>15u (disambiguate, event types, alternate keys, all keys
  // as escape codes) and returns true.
  bool enable_keyboard_enhancement(Decoder& decoder,
                                   std::chrono::milliseconds timeout = kQueryTimeout);
  void enable_mouse();
  void enable_bracketed_paste();

  bool keyboard_enhancement_pushed() const { return keyboard_pushed_; }

  // Gives the terminal back (see above). Every step is tried; the first failure is thrown
  // afterwards as base::OsError.
  void restore();

  // SIGTSTP: restores the modes, stops the process, and sets the modes up again once it
  // continues. Called by the EventSource.
  void suspend();
  // SIGCONT without suspend() (a stop by SIGSTOP): puts raw mode back, which the shell may
  // have undone. Called by the EventSource.
  void continued();

  int in_fd() const { return in_fd_; }
  int out_fd() const { return out_fd_; }
  // Readable when SIGWINCH, SIGTSTP or SIGCONT arrived: one byte each, 'W', 'T' or 'C'.
  int signal_fd() const;

 private:
  // Undoes the modes that are on, in the shutdown order; returns the first error number.
  int restore_modes(bool forget);
  void write(const char* bytes);
  void uninstall_handlers();

  int in_fd_;
  int out_fd_;
  bool installed_ = false;
  bool raw_ = false;
  bool alternate_ = false;
  bool keyboard_pushed_ = false;
  bool mouse_ = false;
  bool paste_ = false;
};

}  // namespace tolvo::tui

#include "tui/session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "base/error.hpp"
#include "base/os_error.hpp"
#include "base/signals.hpp"
#include "tui/escapes.hpp"
#include "tui/input.hpp"
#include "tui/terminal.hpp"

namespace tolvo::tui {

namespace {

constexpr const char* kAlternateOn = "\x1b[?1049h";
constexpr const char* kAlternateOff = "\x1b[?1049l";
constexpr const char* kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
constexpr const char* kMouseOff = "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
constexpr const char* kPasteOn = "\x1b[?2004h";
constexpr const char* kPasteOff = "\x1b[?2004l";
constexpr const char* kKeyboardQuery = "\x1b[?u\x1b[c";
constexpr const char* kKeyboardPush = "\x1b[>15u";
constexpr const char* kKeyboardPop = "\x1b[<1u";

// What a signal or a crash writes: everything the client may have set, undone.
constexpr char kEmergency[] =
    "\x1b[?2026l\x1b[?2004l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l"
    "\x1b[0m\x1b[?25h\x1b[?1049l";
constexpr char kEmergencyWithPop[] =
    "\x1b[?2026l\x1b[?2004l\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[<1u"
    "\x1b[0m\x1b[?25h\x1b[?1049l";

constexpr int kPipedSignals[] = {SIGWINCH, SIGTSTP, SIGCONT};

// Calls `f` with every signal whose default action ends the process.
template <typename F>
void for_each_fatal_signal(F&& f) {
  for (int sig : base::ending_signals())
    f(sig);
}

// The process-wide part, read by signal handlers: plain values written before the handlers
// are armed, and atomics for what changes while they may run.
struct Emergency {
  std::atomic<bool> active{false};  // a session exists
  std::atomic<bool> armed{false};   // the terminal needs restoring
  std::atomic<bool> done{false};    // the emergency restore ran (once per process)
  std::atomic<bool> keyboard_pushed{false};
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  int pipe_read = -1;
  int pipe_write = -1;
  std::terminate_handler previous_terminate = nullptr;
  struct sigaction previous_fatal[NSIG] {};  // by signal number
  struct sigaction previous_piped[std::size(kPipedSignals)]{};
  struct sigaction previous_pipe {};
};

Emergency g_emergency;

// The alternate signal stack, so that a stack overflow can still restore the terminal.
constexpr std::size_t kAltStackSize = 256 * 1024;
alignas(16) char g_alt_stack[kAltStackSize];

// write(2) until done; only async-signal-safe calls.
void write_raw(int fd, const char* data, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 1000);
    } else {
      return;
    }
  }
}

void emergency_restore() noexcept {
  Emergency& e = g_emergency;
  if (!e.armed.load() || e.done.exchange(true)) return;
  const int saved_errno = errno;
  if (e.keyboard_pushed.load()) {
    write_raw(e.out_fd, kEmergencyWithPop, sizeof kEmergencyWithPop - 1);
  } else {
    write_raw(e.out_fd, kEmergency, sizeof kEmergency - 1);
  }
  ::tcsetattr(e.in_fd, TCSANOW, &e.saved);
  errno = saved_errno;
}

extern "C" void on_fatal_signal(int sig) {
  emergency_restore();
  // SA_RESETHAND put the default action back; the signal is blocked while this handler runs,
  // so it arrives again as soon as the handler returns and ends the process as it would have.
  ::raise(sig);
}

extern "C" void on_piped_signal(int sig) {
  const int saved_errno = errno;
  const char code = sig == SIGWINCH ? 'W' : sig == SIGTSTP ? 'T' : 'C';
  [[maybe_unused]] const ssize_t n = ::write(g_emergency.pipe_write, &code, 1);
  errno = saved_errno;
}

void on_terminate() {
  emergency_restore();
  if (g_emergency.previous_terminate) g_emergency.previous_terminate();
  std::abort();
}

void set_handler(int sig, void (*handler)(int), int flags, struct sigaction* previous) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = flags;
  sigemptyset(&sa.sa_mask);
  if (::sigaction(sig, &sa, previous) != 0) base::throw_last_os_error();
}

}  // namespace

TerminalSession::TerminalSession(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

TerminalSession::~TerminalSession() {
  try {
    restore();
  } catch (const std::exception&) {
    // Nothing more can be done for the terminal here.
  }
}

int TerminalSession::signal_fd() const {
  return g_emergency.pipe_read;
}

void TerminalSession::install_handlers() {
  if (installed_) return;
  Emergency& e = g_emergency;
  termios saved{};
  if (::tcgetattr(in_fd_, &saved) != 0) base::throw_last_os_error();
  if (e.active.exchange(true)) throw Error("the terminal is already set up by another session");
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
    const int err = errno;
    e.active = false;
    base::throw_os_error(err);
  }
  e.in_fd = in_fd_;
  e.out_fd = out_fd_;
  e.saved = saved;
  e.pipe_read = fds[0];
  e.pipe_write = fds[1];
  e.done = false;
  e.keyboard_pushed = false;
  installed_ = true;

  stack_t stack{};
  stack.ss_sp = g_alt_stack;
  stack.ss_size = kAltStackSize;
  ::sigaltstack(&stack, nullptr);
  try {
    for_each_fatal_signal([&](int sig) {
      set_handler(sig, on_fatal_signal, SA_RESETHAND | SA_ONSTACK, &e.previous_fatal[sig]);
    });
    for (std::size_t i = 0; i < std::size(kPipedSignals); ++i)
      set_handler(kPipedSignals[i], on_piped_signal, SA_RESTART, &e.previous_piped[i]);
    set_handler(SIGPIPE, SIG_IGN, 0, &e.previous_pipe);
  } catch (...) {
    uninstall_handlers();
    throw;
  }
  e.previous_terminate = std::set_terminate(on_terminate);
  e.armed = true;
}

void TerminalSession::uninstall_handlers() {
  if (!installed_) return;
  installed_ = false;
  Emergency& e = g_emergency;
  e.armed = false;
  std::set_terminate(e.previous_terminate);
  for_each_fatal_signal([&](int sig) { ::sigaction(sig, &e.previous_fatal[sig], nullptr); });
  for (std::size_t i = 0; i < std::size(kPipedSignals); ++i)
    ::sigaction(kPipedSignals[i], &e.previous_piped[i], nullptr);
  // SIGPIPE stays ignored: every program of ours handles EPIPE instead.
  ::close(e.pipe_read);
  ::close(e.pipe_write);
  e.pipe_read = e.pipe_write = -1;
  e.active = false;
}

void TerminalSession::write(const char* bytes) {
  write_all(out_fd_, bytes);
}

void TerminalSession::enable_raw_mode() {
  install_handlers();
  termios raw = g_emergency.saved;
  ::cfmakeraw(&raw);
  if (::tcsetattr(in_fd_, TCSANOW, &raw) != 0) base::throw_last_os_error();
  raw_ = true;
}

void TerminalSession::enter_alternate_screen() {
  install_handlers();
  alternate_ = true;  // a failed write may still have switched
  write(kAlternateOn);
}

bool TerminalSession::enable_keyboard_enhancement(Decoder& decoder,
                                                  std::chrono::milliseconds timeout) {
  using Clock = Decoder::Clock;
  install_handlers();
  while (decoder.next_reply()) {
  }
  bool supported = false;
  try {
    write(kKeyboardQuery);
    const Clock::time_point deadline = Clock::now() + timeout;
    bool answered = false;
    while (!answered) {
      while (!answered) {
        const std::optional<Reply> reply = decoder.next_reply();
        if (!reply) break;
        if (*reply == Reply::kKeyboardFlags) supported = true;
        if (*reply == Reply::kDeviceAttributes) answered = true;
      }
      if (answered) break;
      Clock::time_point now = Clock::now();
      if (now >= deadline) break;
      Clock::time_point until = deadline;
      if (const auto due = decoder.deadline()) until = std::min(until, *due);
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
      pollfd p{in_fd_, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, wait.count())));
      if (ready < 0 && errno != EINTR) base::throw_last_os_error();
      now = Clock::now();
      if (ready > 0) {
        char buf[4096];
        const ssize_t n = ::read(in_fd_, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 && errno != EINTR && errno != EAGAIN) base::throw_last_os_error();
        if (n > 0) decoder.feed(std::string_view(buf, static_cast<std::size_t>(n)), now);
      }
      decoder.expire(now);
    }
  } catch (const std::exception&) {
    return false;  // a failed query counts as unsupported
  }
  if (!supported) return false;
  // Armed before the push: popping a level that was never pushed is harmless, a pushed level
  // left behind is not.
  g_emergency.keyboard_pushed = true;
  keyboard_pushed_ = true;
  write(kKeyboardPush);
  return true;
}

void TerminalSession::enable_mouse() {
  install_handlers();
  mouse_ = true;
  write(kMouseOn);
}

void TerminalSession::enable_bracketed_paste() {
  install_handlers();
  paste_ = true;
  write(kPasteOn);
}

int TerminalSession::restore_modes(bool forget) {
  int first_error = 0;
  auto step = [&](bool& on, const char* bytes) {
    if (!on) return;
    if (forget) on = false;
    try {
      write(bytes);
    } catch (const base::OsError& e) {
      if (first_error == 0) first_error = e.code();
    }
  };
  step(paste_, kPasteOff);
  step(mouse_, kMouseOff);
  step(keyboard_pushed_, kKeyboardPop);
  if (forget && installed_) g_emergency.keyboard_pushed = keyboard_pushed_;
  if (raw_) {
    if (forget) raw_ = false;
    if (::tcsetattr(in_fd_, TCSANOW, &g_emergency.saved) != 0 && first_error == 0)
      first_error = errno;
  }
  bool cursor = alternate_;
  step(alternate_, kAlternateOff);
  step(cursor, kShowCursor);
  return first_error;
}

void TerminalSession::restore() {
  // From here on a signal finds nothing left to restore.
  const int error = restore_modes(true);
  if (installed_) g_emergency.done = true;  // the handlers are this session's
  uninstall_handlers();
  if (error != 0) base::throw_os_error(error);
}

void TerminalSession::suspend() {
  const bool raw = raw_, alternate = alternate_, keyboard = keyboard_pushed_, mouse = mouse_,
             paste = paste_;
  restore_modes(false);
  Emergency& e = g_emergency;
  e.armed = false;  // nothing to restore while stopped
  struct sigaction handler {};
  set_handler(SIGTSTP, SIG_DFL, 0, &handler);
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
  ::raise(SIGTSTP);  // stops here until continued (in an orphaned group: not at all)
  ::sigaction(SIGTSTP, &handler, nullptr);
  e.armed = installed_;
  if (raw) enable_raw_mode();
  if (alternate) write(kAlternateOn);
  if (keyboard) write(kKeyboardPush);
  if (mouse) write(kMouseOn);
  if (paste) write(kPasteOn);
}

void TerminalSession::continued() {
  if (!raw_) return;
  termios raw = g_emergency.saved;
  ::cfmakeraw(&raw);
  if (::tcsetattr(in_fd_, TCSANOW, &raw) != 0) base::throw_last_os_error();
}

}  // namespace tolvo::tui

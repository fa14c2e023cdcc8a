// The terminal modes and their restore, on real pseudo-terminals and under tmux.

#include "tui/session.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "pty.hpp"
#include "testing/testing.hpp"
#include "tmux.hpp"
#include "tui/event_source.hpp"
#include "tui/input.hpp"
#include "tui/terminal.hpp"

namespace tolvo::tui {
namespace {

using namespace std::chrono_literals;
using testing::count;
using testing::Pty;
using testing::same_termios;

// Written by enable_keyboard_enhancement: the keyboard-flags query, then the primary device
// attributes request. The fake terminals below wait for these bytes before typing a reply.
const std::string kQuery = "\x1b[?u\x1b[c";
// The push of keyboard flags 15, written only once support was found. kPop pops one entry and is
// expected exactly once for each push.
const std::string kPush = "\x1b[>15u";
const std::string kPop = "\x1b[<1u";
const std::string kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
// The same five mouse modes as kMouseOn, switched off in the reverse order.
const std::string kMouseOff = "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";

// ---- In this process: the query, the order of the steps and of the restore ------------------

TEST(SessionTest, KeyboardQuery) {
  // Support counts only when a flags reply arrives before the attributes reply. An attributes
  // reply alone, or one that comes first, means no support. Ordinary bytes around the replies must
  // still come out of the decoder as keys.
  struct Case {
    const char* what;
    std::string reply;  // typed once the query has been written
    bool supported;
    std::vector<char32_t> keys;
  } cases[] = {
      {"flags, then attributes", "\x1b[?1u\x1b[?62;22c", true, {}},
      {"keys around the replies", "ab\x1b[?0uc\x1b[?64;1c", true, {'a', 'b', 'c'}},
      {"attributes alone", "x\x1b[?62;22c", false, {'x'}},
      {"attributes before flags", "\x1b[?62c\x1b[?1u", false, {}},
      {"no reply", "", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Pty pty;
    Decoder decoder;
    bool supported = false;
    {
      TerminalSession session(pty.slave(), pty.slave());
      session.install_handlers();
      session.enable_raw_mode();
      // Plays the terminal: it waits for the query, then types the reply, or nothing in the
      // no-reply case.
      std::thread terminal([&] {
        if (pty.read_until_contains(kQuery) && !c.reply.empty()) pty.type(c.reply);
      });
      // A reply ends the wait; without one the timeout decides, so only that case keeps it short.
      supported = session.enable_keyboard_enhancement(decoder, c.reply.empty() ? 200ms : 20s);
      terminal.join();
      EXPECT_EQ(session.keyboard_enhancement_pushed(), c.supported);
    }
    // Leaving the block ended the session, so the single pop counted below shows that ending a
    // session undoes the push.
    EXPECT_EQ(supported, c.supported);
    pty.drain();
    EXPECT_EQ(count(pty.output(), kPush), c.supported ? 1u : 0u);
    EXPECT_EQ(count(pty.output(), kPop), c.supported ? 1u : 0u);
    std::vector<char32_t> keys;
    // std::get fails on any event that is not a key, so a reply byte leaking out as another event
    // type ends the test.
    while (auto e = decoder.next())
      keys.push_back(std::get<KeyEvent>(*e).code.character());
    EXPECT_EQ(keys, c.keys);
  }
}

// The restore runs in reverse setup order: paste, mouse, keyboard pop, leaving the alternate
// screen, then showing the cursor. It also brings back the termios saved before raw mode. A second
// restore must write nothing at all.
TEST(SessionTest, RestoreUndoesEachStepInTheShutdownOrderOnce) {
  Pty pty;
  const termios before = pty.slave_termios();
  TerminalSession session(pty.slave(), pty.slave());
  Decoder decoder;
  session.install_handlers();
  session.enable_raw_mode();
  EXPECT_FALSE(pty.slave_termios().c_lflag & ICANON);
  session.enter_alternate_screen();
  std::thread terminal([&] {
    if (pty.read_until_contains(kQuery)) pty.type("\x1b[?1u\x1b[?62c");
  });
  EXPECT_TRUE(session.enable_keyboard_enhancement(decoder, 20s));
  terminal.join();
  session.enable_mouse();
  session.enable_bracketed_paste();
  // Waiting for the last enable first means the whole setup output has been read before it is
  // compared.
  ASSERT_TRUE(pty.read_until_contains("\x1b[?2004h"));
  EXPECT_EQ(pty.output(), "\x1b[?1049h" + kQuery + kPush + kMouseOn + "\x1b[?2004h");

  pty.clear_output();
  session.restore();
  // The result is not asserted here; a short read shows up as a mismatch in the comparison below.
  pty.read_until_contains("\x1b[?25h", 2s);
  EXPECT_EQ(pty.output(), "\x1b[?2004l" + kMouseOff + kPop + "\x1b[?1049l\x1b[?25h");
  EXPECT_TRUE(same_termios(pty.slave_termios(), before));

  pty.clear_output();
  session.restore();
  pty.drain();
  EXPECT_EQ(pty.output(), "");
}

// A second session cannot install handlers while another holds them, and throws Error. The first
// session's restore gives up that hold.
TEST(SessionTest, OnlyOneSessionAtATime) {
  Pty pty;
  TerminalSession first(pty.slave(), pty.slave());
  first.install_handlers();
  TerminalSession second(pty.slave(), pty.slave());
  EXPECT_THROW(second.install_handlers(), Error);
  first.restore();
  EXPECT_NO_THROW(second.install_handlers());
}

// A pipe is not a terminal, so both the session's handler setup and Terminal's constructor fail
// with OsError.
TEST(SessionTest, NotATerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  base::UniqueFd read_end(fds[0]), write_end(fds[1]);
  TerminalSession session(read_end.get(), write_end.get());
  EXPECT_THROW(session.install_handlers(), base::OsError);
  EXPECT_THROW(Terminal{write_end.get()}, base::OsError);
}

// wait reports kTimeout when nothing happens, kWoken when the waker's descriptor is notified from
// another thread, and kReady when input or a signal is pending.
TEST(EventSourceTest, KeysWakeUpsAndResizes) {
  Pty pty(80, 24);
  TerminalSession session(pty.slave(), pty.slave());
  session.install_handlers();
  session.enable_raw_mode();
  EventSource events(session);
  Waker waker;

  EXPECT_EQ(events.wait(10ms, waker.fd()), EventSource::Wait::kTimeout);

  std::thread other([&] { waker.notify(); });
  EXPECT_EQ(events.wait(10s, waker.fd()), EventSource::Wait::kWoken);
  other.join();

  pty.type("x\x1b[A");
  ASSERT_EQ(events.wait(10s, waker.fd()), EventSource::Wait::kReady);
  std::vector<Event> got;
  // The bytes may arrive in several reads, so poll is retried until both keys, 'x' and the Up
  // arrow, have been decoded.
  ASSERT_TRUE(tolvo::testing::wait_until([&] {
    while (auto e = events.poll())
      got.push_back(std::move(*e));
    return got.size() >= 2;
  }));
  EXPECT_EQ(got[0], Event(KeyEvent{KeyCode::character('x'), {}, KeyKind::kPress}));
  EXPECT_EQ(got[1], Event(KeyEvent{KeyCode::Type::kUp, {}, KeyKind::kPress}));

  // A lone ESC comes out once its deadline passed.
  pty.type("\x1b");
  ASSERT_EQ(events.wait(10s), EventSource::Wait::kReady);
  EXPECT_EQ(events.poll(), Event(KeyEvent{KeyCode::Type::kEsc, {}, KeyKind::kPress}));

  // A window change (the kernel signals only the terminal's own process group, so the test
  // raises it itself).
  pty.resize(100, 30);
  ::raise(SIGWINCH);
  ASSERT_EQ(events.wait(10s), EventSource::Wait::kReady);
  EXPECT_EQ(events.poll(), Event(ResizeEvent{100, 30}));
  EXPECT_FALSE(events.poll());
}

// The first frame is wrapped in a synchronized update and hides the cursor, resets the style,
// homes and clears the screen. An identical second frame writes only the empty update pair, so
// unchanged cells are not sent again.
TEST(TerminalTest, DrawsOnARealTerminal) {
  Pty pty(20, 3);
  Terminal terminal(pty.slave());
  EXPECT_EQ(terminal.size(), (Size{20, 3}));
  terminal.draw([](Frame& f) { f.buffer().set_string(0, 0, "hello", Style{}); });
  ASSERT_TRUE(pty.read_until_contains("\x1b[?2026l"));
  EXPECT_EQ(pty.output(), "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[H\x1b[2Jhello\x1b[?2026l");
  pty.clear_output();
  terminal.draw([](Frame& f) { f.buffer().set_string(0, 0, "hello", Style{}); });
  ASSERT_TRUE(pty.read_until_contains("\x1b[?2026l"));
  EXPECT_EQ(pty.output(), "\x1b[?2026h\x1b[?2026l");
  // A new size is read at the next frame and repaints.
  pty.clear_output();
  pty.resize(30, 4);
  terminal.draw([](Frame& f) { f.buffer().set_string(0, 0, "hello", Style{}); });
  EXPECT_EQ(terminal.size(), (Size{30, 4}));
  EXPECT_EQ(terminal.screen().area(), (Rect{0, 0, 30, 4}));
  ASSERT_TRUE(pty.read_until_contains("\x1b[?2026l"));
  EXPECT_NE(pty.output().find("\x1b[2J"), std::string::npos);
}

// ---- A helper child that ends in every way -----------------------------------------------------

const std::filesystem::path kHelper = std::filesystem::path(TOLVO_BIN_DIR) / "tui_session_helper";

// mode is the helper's argument. signal is the signal the child is expected to die of; an uncaught
// exception is expected to end by SIGABRT.
struct Ending {
  const char* mode;
  int signal;  // 0: a normal exit with status 0
  // The test's own signal to the waiting helper (mode "killed"); the others end by themselves.
  bool sent() const { return std::string_view(mode) == "killed"; }
  std::string name() const { return std::string(mode) + " " + std::to_string(signal); }
};

// Every signal whose default action ends the process and that a handler can see, sent from
// outside, beside the ways the program ends by itself.
std::vector<Ending> endings() {
  // The first four entries are endings the helper reaches by itself. Every later entry is sent by
  // the test after the helper reports ready.
  std::vector<Ending> all = {
      {"quit", 0}, {"exception", SIGABRT}, {"sigsegv", SIGSEGV}, {"abort", SIGABRT}};
  for (int sig : {SIGTERM, SIGHUP,  SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM, SIGVTALRM,
                  SIGPROF, SIGXCPU, SIGXFSZ, SIGTRAP, SIGSYS,  SIGIO,    SIGPWR,  SIGSTKFLT,
                  SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT, SIGRTMIN, SIGRTMAX})
    all.push_back({"killed", sig});
  return all;
}

// ASan's own report must not take the place of the crash or the signal being tested.
const std::string kHelperAsan =
    "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_abort=0";

// The pid in the title "ready <pid>".
pid_t ready_pid(const std::string& output) {
  // The helper announces itself with an OSC 2 title. The 10 bytes of its prefix are skipped, and
  // stol stops at the first byte that is not a digit.
  const std::size_t at = output.find("\x1b]2;ready ");
  if (at == std::string::npos) return -1;
  return static_cast<pid_t>(std::stol(output.substr(at + 10)));
}

// The helper runs in a new session with the pseudo-terminal's slave opened as its terminal, and
// its ASan options are set so that its own reports stay quiet.
base::Child spawn_on(const Pty& pty, std::vector<std::string> args) {
  base::SpawnOptions options;
  options.grouping = base::Grouping::kNewSession;
  options.terminal = pty.slave_path();
  base::Command command{kHelper.string(), std::move(args), {}, {}};
  command.env.set = {{"ASAN_OPTIONS", kHelperAsan}};
  return base::Child::spawn(command, options);
}

// Each ending must leave the saved termios back in place and write every restore sequence exactly
// once after the ready title. Exactly once means a restore running twice, for example in a handler
// and again at exit, also fails.
TEST(RestoreTest, EveryEndingOnAPseudoTerminal) {
  for (const Ending& ending : endings()) {
    SCOPED_TRACE(ending.name());
    Pty pty;
    const termios before = pty.slave_termios();
    base::Child child = spawn_on(pty, {ending.mode});
    ASSERT_TRUE(pty.read_until_contains(kQuery)) << pty.output();
    // Answering as a supporting terminal makes the helper push keyboard flags, so the pop can be
    // checked.
    pty.type("\x1b[?1u\x1b[?62c");  // the keyboard protocol is there: the restore pops it
    ASSERT_TRUE(pty.read_until_contains("\x1b]2;ready ")) << pty.output();
    if (ending.sent()) ::kill(ready_pid(pty.output()), ending.signal);
    ASSERT_TRUE(child.wait_exit_until(std::chrono::steady_clock::now() + 20s));
    const base::ExitStatus status = child.wait();
    pty.drain();
    if (ending.signal == 0) {
      EXPECT_EQ(status.code, 0);
    } else {
      EXPECT_EQ(status.signal, ending.signal) << pty.output();
    }
    EXPECT_TRUE(same_termios(pty.slave_termios(), before));
    // Only output after the ready title is counted, so the setup sequences written before it
    // cannot match.
    const std::string after_ready = pty.output().substr(pty.output().find("\x1b]2;ready "));
    for (const std::string& piece : {std::string("\x1b[?2004l"), kMouseOff, kPop,
                                     std::string("\x1b[?1049l"), std::string("\x1b[?25h")})
      EXPECT_EQ(count(after_ready, piece), 1u) << ::testing::PrintToString(piece);
  }
}

// Under tmux, each ending must leave the pane off the alternate screen, with no mouse mode and a
// visible cursor. The script's $0 and $1 are the helper's path and mode, passed after the script
// to sh -c.
TEST(RestoreTest, EveryEndingUnderTmux) {
  if (!testing::tmux_available()) GTEST_SKIP() << "tmux is not installed";
  // A shell runs the helper and then stays, so that the pane shows the modes the helper left
  // (a dead pane's flags are tmux's own) and its title tells how the helper ended.
  const std::string script = "env ASAN_OPTIONS=" + kHelperAsan +
                             " \"$0\" \"$1\"; "
                             "printf '\\033]2;exited %s\\007' $?; exec sleep 3600";
  for (const Ending& ending : endings()) {
    SCOPED_TRACE(ending.name());
    testing::Tmux tmux;
    tmux.start(80, 24, {"sh", "-c", script, kHelper.string(), ending.mode});
    std::string title;
    ASSERT_TRUE(tolvo::testing::wait_until(
        [&] {
          title = tmux.display("#{pane_title}");
          return title.starts_with("exited ") || title.starts_with("ready ");
        },
        20s, 20ms))
        << title;
    if (ending.sent()) {
      ASSERT_TRUE(title.starts_with("ready ")) << title;
      ::kill(static_cast<pid_t>(std::stol(title.substr(6))), ending.signal);
    }
    // The shell reports 128 plus the signal number for a child killed by a signal, as the exited
    // title it prints.
    const std::string status = std::to_string(ending.signal == 0 ? 0 : 128 + ending.signal);
    ASSERT_TRUE(tmux.wait_for("#{pane_title}", "exited " + status))
        << tmux.display("#{pane_title}") << "\n"
        << tmux.capture({});
    EXPECT_EQ(tmux.display("#{alternate_on} #{mouse_any_flag} #{cursor_flag}"), "0 0 1");
  }
}

// ---- Stop and continue, resize and keys in a running helper ----------------------------------

TEST(RestoreTest, StopGivesTheTerminalBackAndContinueSetsItUpAgain) {
  // A stop must first write the full restore sequence, then the stopped title. On continuing, the
  // helper sets everything up again and repaints fully.
  Pty pty(80, 24);
  const termios before = pty.slave_termios();
  base::Child child = spawn_on(pty, {"job", "loop"});
  ASSERT_TRUE(pty.read_until_contains(kQuery)) << pty.output();
  pty.type("\x1b[?1u\x1b[?62c");
  ASSERT_TRUE(pty.read_until_contains("\x1b]2;ready ")) << pty.output();
  const pid_t pid = ready_pid(pty.output());

  pty.type("x");
  ASSERT_TRUE(pty.read_until_contains("key Char('x')")) << pty.output();

  pty.clear_output();
  ::kill(pid, SIGTSTP);
  // The helper prints its size again once it is running after the stop, which marks the end of the
  // re-setup.
  ASSERT_TRUE(pty.read_until_contains("size 80x24")) << pty.output();
  const std::string out = pty.output();
  const std::size_t stopped = out.find("\x1b]2;stopped\x07");
  ASSERT_NE(stopped, std::string::npos) << "the process never stopped";
  const std::string before_stop = out.substr(0, stopped);
  const std::string after_stop = out.substr(stopped);
  EXPECT_EQ(before_stop, "\x1b[?2004l" + kMouseOff + kPop + "\x1b[?1049l\x1b[?25h");
  // The push follows the alternate screen with no new query between them, so the support found at
  // start is reused.
  EXPECT_NE(after_stop.find("\x1b[?1049h" + kPush + kMouseOn + "\x1b[?2004h"), std::string::npos);
  EXPECT_NE(after_stop.find("\x1b[2J"), std::string::npos);  // a full repaint

  pty.clear_output();
  // Here the helper owns the terminal, so the resize alone reaches it, unlike the in-process
  // resize test above.
  pty.resize(100, 30);
  ASSERT_TRUE(pty.read_until_contains("size 100x30")) << pty.output();

  // q ends the helper's loop normally, after which the termios must match the state saved before
  // it started.
  pty.type("q");
  ASSERT_TRUE(child.wait_exit_until(std::chrono::steady_clock::now() + 20s));
  EXPECT_EQ(child.wait().code, 0);
  EXPECT_TRUE(same_termios(pty.slave_termios(), before));
}

}  // namespace
}  // namespace tolvo::tui

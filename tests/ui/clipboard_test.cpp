// Copying to the clipboard through stand-in clipboard programs, and through the terminal.

#include "ui/shell/clipboard.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "base/files.hpp"
#include "testing/testing.hpp"
#include "ui/state/app.hpp"

namespace tolvo::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs clipboard copies through small shell scripts written into a temp dir, and through a pipe
// given as the terminal fd. copy() hands pending_copy_text to start_clipboard_copy. That call
// either finishes at once, leaving job_ empty with the notice already in status, or leaves a
// running ClipboardJob. outcome() then polls poll_clipboard_copy at a time it picks until the call
// returns true, which writes the notice and clears job_. TearDown releases any job still left. A
// separate test checks which clipboard program is chosen from the display settings and search
// path.
class Clipboard : public ::testing::Test {
 protected:
  // A program that stops reading turns the writer's write into SIGPIPE, and a writer left
  // running by one test may still be writing after it: the whole process ignores SIGPIPE, as
  // the client does.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { clipboard::release_clipboard_job(job_); }

  // Every script goes to the same path, so a later call replaces the earlier script. It is made
  // executable and run with --flag as its argument.
  clipboard::ClipboardSetup program(const std::string& body) {
    const auto path = dir_ / "copy";
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    clipboard::ClipboardSetup setup;
    setup.program = platform::ClipboardProgram{path.string(), {"--flag"}};
    return setup;
  }

  void copy(const std::string& text, const clipboard::ClipboardSetup& setup) {
    app_.loop.pending_copy_text = text;
    clipboard::start_clipboard_copy(app_.loop.pending_copy_text, app_.status,
                                    app_.look.language_korean, job_, setup);
    // The start always takes the pending text, whether or not a job is left running.
    EXPECT_FALSE(app_.loop.pending_copy_text);
  }

  // Polls until the copy is decided; the notice it left. The copy's clock is the test's: it
  // reads `elapsed` after the start whatever the real time, so a slow machine never turns a
  // stand-in's answer into a timeout.
  std::string outcome(const clipboard::ClipboardSetup& setup,
                      std::chrono::milliseconds elapsed = 0ms) {
    // Without a job there is nothing to poll, so a marker string is returned instead.
    if (!job_) return "no copy running";
    const auto started = job_->started;
    const bool done = testing::wait_until([&] {
      return clipboard::poll_clipboard_copy(app_.status, app_.look.language_korean, job_, setup,
                                            started + elapsed);
    });
    EXPECT_TRUE(done);
    EXPECT_FALSE(job_);
    return app_.status;
  }

  std::string read(const std::string& name) {
    // Reads at most 64 MiB of a file the script wrote.
    return base::read_file(dir_ / name, {.limit = 64 << 20});
  }

  testing::TempDir dir_;
  App app_ = App::make(false);
  std::optional<clipboard::ClipboardJob> job_;
};

TEST_F(Clipboard, TheProgramGetsTheTextAsUtf8) {
  // The script records its first argument and LC_CTYPE, then stores its stdin. The test can then
  // check the flag, the locale the copy sets and the exact bytes, leading and trailing spaces
  // included.
  const auto setup = program("echo \"$1 $LC_CTYPE\" > " + (dir_ / "env").string() + "; cat > " +
                             (dir_ / "got").string());
  const std::string text = "  한글 text\nsecond line  ";
  copy(text, setup);
  ASSERT_TRUE(job_);
  EXPECT_EQ(outcome(setup), "Copied to clipboard");
  EXPECT_EQ(read("got"), text);
  EXPECT_EQ(read("env"), "--flag C.UTF-8\n");
}

TEST_F(Clipboard, KoreanNotices) {
  app_.look.language_korean = true;
  const auto setup = program("cat > /dev/null");
  copy("x", setup);
  EXPECT_EQ(outcome(setup), "클립보드에 복사됨");
}

TEST_F(Clipboard, FailuresBecomeNotices) {
  // 4 MiB, so each script below ends while the writer still has text left to send.
  const std::string big(4 << 20, 'x');  // more than a pipe holds
  struct Case {
    std::string name;
    std::string body;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"exits 1 while the text is written", "exit 1", "Copy failed: Clipboard program failed"},
      {"stops reading and exits 0", "exec 0<&-; exit 0",
       "Copy failed: Could not write text to clipboard"},
      {"killed", "kill -9 $$", "Copy failed: Clipboard program failed"},
  };
  // Exiting 1 or being killed reads as a program failure; closing stdin and exiting 0 reads as a
  // write failure, because the text never all arrived.
  for (const Case& c : cases) {
    const auto setup = program(c.body);
    copy(big, setup);
    ASSERT_TRUE(job_) << c.name;
    EXPECT_EQ(outcome(setup), c.notice) << c.name;
  }
}

TEST_F(Clipboard, AMissingProgramFailsAtOnce) {
  clipboard::ClipboardSetup setup;
  setup.program = platform::ClipboardProgram{(dir_ / "absent").string(), {}};
  // The start itself fails, so no job is left and the notice is set at once.
  copy("x", setup);
  EXPECT_FALSE(job_);
  EXPECT_EQ(app_.status, "Copy failed: Could not start clipboard program");
}

TEST_F(Clipboard, AProgramThatNeverEndsTimesOutAndIsKilled) {
  auto setup = program("cat > /dev/null; exec sleep 30");
  setup.limit = 300ms;
  copy("x", setup);
  ASSERT_TRUE(job_);
  const pid_t pid = job_->child.pid();
  // At 299 ms after the start the poll still waits, one millisecond short of the 300 ms limit.
  EXPECT_FALSE(clipboard::poll_clipboard_copy(app_.status, app_.look.language_korean, job_, setup,
                                              job_->started + 299ms));
  // At 300 ms, equal to the limit, the poll gives up and kills the script.
  EXPECT_EQ(outcome(setup, 300ms), "Copy failed: Clipboard response timed out");
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
}

TEST_F(Clipboard, AFinishedCopyIsNeverReportedAsTimedOut) {
  auto setup = program("cat > /dev/null");
  setup.limit = 300ms;
  copy("x", setup);
  ASSERT_TRUE(job_);
  // The script has exited and the result is flagged done before any poll.
  ASSERT_TRUE(job_->child.wait_exit_until(Clock::now() + 60s));
  ASSERT_TRUE(testing::wait_until([&] { return job_->result->done.load(); }));
  // Looked at long after the limit: the program had succeeded.
  EXPECT_TRUE(clipboard::poll_clipboard_copy(app_.status, app_.look.language_korean, job_, setup,
                                             Clock::now() + 10s));
  EXPECT_EQ(app_.status, "Copied to clipboard");
}

TEST_F(Clipboard, ANewCopyEndsTheRunningOneSilently) {
  const auto slow = program("exec sleep 30");
  copy("first", slow);
  ASSERT_TRUE(job_);
  const pid_t first = job_->child.pid();
  // This status was set by hand; it survives the second copy because ending the first job writes
  // no notice.
  app_.status = "Copying to clipboard…";
  const auto fast = program("cat > " + (dir_ / "got").string());
  copy("second", fast);
  // The first script's pid is already gone when the second copy returns.
  EXPECT_NE(::kill(first, 0), 0);
  EXPECT_EQ(app_.status, "Copying to clipboard…");
  EXPECT_EQ(outcome(fast), "Copied to clipboard");
  EXPECT_EQ(read("got"), "second");
}

TEST_F(Clipboard, QuitWhileCopyingKillsAndReapsTheProgram) {
  const auto slow = program("exec sleep 30");
  copy("x", slow);
  ASSERT_TRUE(job_);
  const pid_t pid = job_->child.pid();
  // Releasing kills and reaps the program and empties job_, which leaves TearDown nothing to do.
  clipboard::release_clipboard_job(job_);
  EXPECT_FALSE(job_);
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(Clipboard, WithoutAProgramTheTerminalIsAsked) {
  int fds[2];
  // A non-blocking pipe, so the read below returns at once instead of hanging if nothing was
  // written.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  base::UniqueFd reader(fds[0]);
  base::UniqueFd writer(fds[1]);
  clipboard::ClipboardSetup setup;
  // With no program set and terminal_fd given, the copy writes an escape sequence holding the
  // encoded text to that fd and finishes at once.
  setup.terminal_fd = writer.get();
  copy("hi 한", setup);
  EXPECT_FALSE(job_);
  EXPECT_EQ(app_.status, "Clipboard copy requested from terminal");
  char buffer[64] = {};
  const ssize_t n = ::read(reader.get(), buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
            "\x1b]52;c;aGkg7ZWc\a");
}

TEST(ClipboardProgramChoice, WaylandThenX11OnPath) {
  testing::TempDir dir;
  for (const char* name : {"wl-copy", "xclip", "xsel"}) {
    // Each name becomes an empty executable script in the temp dir.
    std::ofstream(dir / name) << "#!/bin/sh\n";
    ::chmod((dir / name).c_str(), 0755);
  }
  // A search path whose first entry is relative, followed by the temp dir.
  const std::string path = "relative:" + dir.path().string();
  using platform::clipboard_program;
  // The first two fields carry the Wayland and X11 display names; with a Wayland display, wl-copy
  // is chosen and takes no arguments.
  auto wayland = clipboard_program({"wayland-0", ":0", path});
  ASSERT_TRUE(wayland);
  EXPECT_EQ(wayland->path, (dir / "wl-copy").string());
  EXPECT_TRUE(wayland->args.empty());
  // Without the Wayland display, xclip is chosen with its selection arguments; once xclip is
  // removed, xsel takes its place.
  auto x11 = clipboard_program({std::nullopt, ":0", path});
  ASSERT_TRUE(x11);
  EXPECT_EQ(x11->path, (dir / "xclip").string());
  EXPECT_EQ(x11->args, (std::vector<std::string>{"-selection", "clipboard"}));
  std::filesystem::remove(dir / "xclip");
  auto xsel = clipboard_program({std::nullopt, ":0", path});
  ASSERT_TRUE(xsel);
  EXPECT_EQ(xsel->args, (std::vector<std::string>{"--clipboard", "--input"}));
  // With neither display set, no program is chosen.
  EXPECT_FALSE(clipboard_program({std::nullopt, std::nullopt, path}));
  // Only the current folder holds one: not taken.
  EXPECT_FALSE(clipboard_program({"wayland-0", std::nullopt, "."}));
}

}  // namespace
}  // namespace tolvo::ui

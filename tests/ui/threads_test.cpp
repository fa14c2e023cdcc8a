// The client's one kind of thread: letting it go stops its body and waits for it, it carries
// its name, and a body blocked in poll() wakes for its stop. Its users end their threads with
// their owners: dropping the link's handle leaves none of its threads and no connection after
// it, and neither a copy nor a zoxide query leaves a thread blocked on a pipe that something
// the program started still holds open.

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "platform/stop_wake.hpp"
#include "platform/unix_socket.hpp"
#include "testing/pipe.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/testing.hpp"
#include "ui/link/client.hpp"
#include "ui/link/threads.hpp"
#include "ui/shell/clipboard.hpp"
#include "ui/shell/zoxide.hpp"
#include "ui/state/app.hpp"
#include "ui/thread_list.hpp"

namespace tolvo::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A shell script at `path` with the body.
std::string script(const std::filesystem::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path.string();
}

// A pipe nobody ever writes to.
using QuietPipe = testing::Pipe;

TEST(Worker, LettingItGoWakesABodyBlockedInPollAndWaitsForItsEnd) {
  QuietPipe pipe;
  std::atomic<bool> waiting{false};
  std::atomic<bool> ended{false};
  std::optional<bool> ready;
  {
    Worker worker = start_worker("test-wake", [&](std::stop_token stop) {
      const platform::StopWake wake;
      waiting = true;
      ready = wake.wait(pipe.read_end.get(), POLLIN, stop) == platform::Wait::kReady;
      ended = true;
    });
    ASSERT_TRUE(worker.joinable());
    const auto deadline = Clock::now() + kThreadEndDeadline;
    while (!waiting && Clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_TRUE(waiting);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(ready, std::optional<bool>(false));  // stopped, not ready
}

TEST(Worker, CarriesItsNameCutToWhatTheSystemKeeps) {
  struct Case {
    std::string given;
    std::string kept;
  };
  const Case cases[] = {
      {"supervisor-link", "supervisor-link"},
      {"remote-setup-reaper", "remote-setup-re"},
  };
  for (const auto& c : cases) {
    std::string seen;
    start_worker(c.given, [&](std::stop_token) {
      char name[16] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      seen = name;
    }).join();
    EXPECT_EQ(seen, c.kept) << c.given;
  }
}

TEST(Link, DroppingTheHandleInAReconnectPauseEndsItsThreadsAndConnectsNoMore) {
  testing::TempDir dir;
  const std::filesystem::path socket = dir / "d.sock";
  std::optional<SupervisorClient> link(client::start(socket.string(), 9, false));
  // Nothing listens yet: the first attempt fails, and its notice comes just before the pause.
  auto notice = link->messages.receive_until(Clock::now() + kThreadEndDeadline);
  ASSERT_EQ(notice.status, Receiver<proto::ServerMessage>::Status::kValue);
  ASSERT_TRUE(std::holds_alternative<proto::server::Error>(*notice.value));

  // A daemon that starts now must not be greeted by a client that is gone.
  base::UniqueFd listener = testing::listen_unix(socket);
  link.reset();
  EXPECT_TRUE(threads_gone({"supervisor-link", "supervisor-read"}));
  pollfd connection{listener.get(), POLLIN, 0};
  const int pause_ms = static_cast<int>(client::kReconnectPause.count());
  EXPECT_EQ(::poll(&connection, 1, 2 * pause_ms), 0) << "the link connected after its handle went";
}

TEST(Link, DroppingTheHandleWhileTheDaemonsQueueIsFullReturns) {
  testing::TempDir dir;
  const std::filesystem::path socket = dir / "d.sock";
  // One connection waits in a queue of no more: the link's connect waits for room.
  base::UniqueFd listener = testing::listen_unix(socket, 0);
  base::UniqueFd waiting(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const platform::UnixAddress address = platform::unix_address(socket.native());
  ASSERT_EQ(::connect(waiting.get(), address.get(), address.length), 0);
  std::optional<SupervisorClient> link(client::start(socket.string(), 9, false));
  ASSERT_TRUE(testing::wait_until([] {
    const auto names = thread_names();
    return std::find(names.begin(), names.end(), "supervisor-link") != names.end();
  }));
  std::atomic<bool> dropped{false};
  std::thread dropper([&] {
    link.reset();
    dropped = true;
  });
  EXPECT_TRUE(testing::wait_until([&] { return dropped.load(); }, 10s));
  listener.reset();  // frees a connect that would wait for ever
  dropper.join();
}

TEST(ClipboardWriter, LettingACopyGoWhileItsInputIsHeldEndsTheWriter) {
  // A writer that outlives its job would write into a pipe nobody reads; a gone reader must
  // not end the test with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  testing::TempDir dir;
  clipboard::ClipboardSetup setup;
  // The program starts something that keeps its input open without reading, then waits: the
  // writer blocks on a full pipe, and killing the program does not free it.
  setup.program = platform::ClipboardProgram{
      script(dir / "copy", "exec 3<&0; sleep 600 <&3 3<&- & echo $! > " + (dir / "held").string() +
                               "; exec sleep 600 3<&-"),
      {}};
  App app = App::make(false);
  std::optional<clipboard::ClipboardJob> job;
  app.loop.pending_copy_text = std::string(std::size_t{4} << 20, 'x');
  clipboard::start_clipboard_copy(app.loop.pending_copy_text, app.status, app.look.language_korean,
                                  job, setup);
  ASSERT_TRUE(job);
  const pid_t group = job->child.process_group();
  // Until the program has passed its input on, killing it would free the writer anyway.
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(dir / "held"); }));
  clipboard::release_clipboard_job(job);
  EXPECT_TRUE(threads_gone({"clipboard-write"}));
  ::kill(-group, SIGKILL);  // what the program left behind
}

TEST(ZoxideReader, AQueryLeavesNoReaderOnOutputSomethingElseHolds) {
  testing::TempDir dir;
  zoxide::QueryOptions options;
  // Exits at once, leaving behind something that holds its output open and writes nothing.
  options.program = script(dir / "zoxide", "sleep 600 & echo $! > " + (dir / "pid").string());
  options.child_limit = 60s;
  options.result_limit = 20ms;
  const std::set<std::string> before = thread_ids();
  EXPECT_TRUE(zoxide::query_folders(options).empty());
  EXPECT_TRUE(no_threads_but(before));
  ::kill(std::stoi(base::read_file(dir / "pid", {.limit = 64})), SIGKILL);
}

}  // namespace
}  // namespace tolvo::ui

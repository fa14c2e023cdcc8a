// The client's one kind of thread: letting it go stops its body and waits for it, it carries
// its name, and a body blocked in poll() wakes for its stop. The link's thread is the first
// user: dropping the handle leaves none of its threads behind and no connection after it.

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/scripted_daemon.hpp"
#include "testing/testing.hpp"
#include "ui/link/client.hpp"
#include "ui/link/threads.hpp"

namespace tolvo::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Far longer than any wait here should take.
constexpr auto kDeadline = 30s;

// The names of this process's threads, as the system lists them.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// Waits until no thread of this process bears one of the names; false at the deadline.
bool threads_gone(const std::vector<std::string>& names) {
  const auto deadline = Clock::now() + kDeadline;
  for (;;) {
    bool found = false;
    for (const std::string& name : thread_names()) {
      for (const std::string& gone : names)
        found = found || name == gone;
    }
    if (!found) return true;
    if (Clock::now() > deadline) return false;
    // A joined thread leaves the system's list a moment after its join returns.
    std::this_thread::yield();
  }
}

// A pipe nobody ever writes to.
struct QuietPipe {
  base::UniqueFd read_end;
  base::UniqueFd write_end;
  QuietPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
};

TEST(Worker, LettingItGoWakesABodyBlockedInPollAndWaitsForItsEnd) {
  QuietPipe pipe;
  std::atomic<bool> waiting{false};
  std::atomic<bool> ended{false};
  std::optional<bool> ready;
  {
    Worker worker = start_worker("test-wake", [&](std::stop_token stop) {
      StopWake wake(stop);
      waiting = true;
      ready = wait_ready(pipe.read_end.get(), POLLIN, wake);
      ended = true;
    });
    ASSERT_TRUE(worker.joinable());
    const auto deadline = Clock::now() + kDeadline;
    while (!waiting && Clock::now() < deadline)
      std::this_thread::yield();
    ASSERT_TRUE(waiting);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(ready, std::optional<bool>(false));  // stopped, not ready
}

TEST(Worker, ABodyReadyBeforeItsStopSeesItsDescriptor) {
  QuietPipe pipe;
  ASSERT_EQ(::write(pipe.write_end.get(), "x", 1), 1);
  std::optional<bool> ready;
  start_worker("test-ready", [&](std::stop_token stop) {
    StopWake wake(stop);
    ready = wait_ready(pipe.read_end.get(), POLLIN, wake);
  }).join();
  EXPECT_EQ(ready, std::optional<bool>(true));
}

TEST(Worker, AStopAskedForBeforeTheWaitEndsItAtOnce) {
  QuietPipe pipe;
  std::stop_source stop;
  stop.request_stop();
  StopWake wake(stop.get_token());
  EXPECT_FALSE(wait_ready(pipe.read_end.get(), POLLIN, wake));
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
  auto notice = link->messages.receive_until(Clock::now() + kDeadline);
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

}  // namespace
}  // namespace tolvo::ui

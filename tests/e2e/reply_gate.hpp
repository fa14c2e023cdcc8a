#pragma once

// A go-between on the client's connection to the daemon, for answers that are slow to come: it
// passes every line on, except the daemon's messages of one type, which wait while the test
// holds them and go on, in their order, as the test releases them. The test also sees what the
// client asked, so it can wait until a key has been taken.
//
//   ReplyGate gate(dir / "gate.sock", box.socket, "pane_viewport");  // the client connects here
//   gate.hold();
//   ... keys ...; gate.client_lines_with("read_pane_viewport", 6);
//   gate.release(1);  // the oldest held answer goes on; returns once it has
//   gate.open();      // the rest go on, and nothing waits any more

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "testing/scripted_daemon.hpp"
#include "testing/testing.hpp"

namespace tolvo::e2e {

class ReplyGate {
 public:
  // Listens at `at`; the first client to connect there is put through to the daemon listening
  // at `daemon`. The daemon's lines whose "type" is `held_type` are the ones held.
  ReplyGate(std::filesystem::path at, std::filesystem::path daemon, std::string held_type)
      : path_(std::move(at)),
        daemon_(std::move(daemon)),
        held_prefix_(R"({"type":")" + held_type + R"(")"),
        listener_(testing::listen_unix(path_)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { run(); });
  }
  ~ReplyGate() {
    stop_.store(true);
    nudge();
    thread_.join();
  }
  ReplyGate(const ReplyGate&) = delete;
  ReplyGate& operator=(const ReplyGate&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // From now on the held type's lines wait.
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  // The next `count` held lines go on, those waiting first; true once they have been passed on,
  // false when they did not come in time.
  bool release(std::size_t count) {
    std::size_t target = 0;
    {
      std::lock_guard lock(mutex_);
      to_release_ += count;
      target = passed_ + count;
    }
    nudge();
    return testing::wait_until(
        [&] {
          std::lock_guard lock(mutex_);
          return passed_ >= target;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(5));
  }
  // Every waiting line goes on, and no more wait.
  void open() {
    {
      std::lock_guard lock(mutex_);
      holding_ = false;
    }
    nudge();
  }

  // Waits until at least `count` of the client's lines hold `text`; those lines, in order (fewer
  // when the wait timed out).
  std::vector<std::string> client_lines_with(const std::string& text, std::size_t count) {
    std::vector<std::string> found;
    testing::wait_until(
        [&] {
          found.clear();
          std::lock_guard lock(mutex_);
          for (const std::string& line : client_lines_)
            if (line.find(text) != std::string::npos) found.push_back(line);
          return found.size() >= count;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(10));
    return found;
  }

 private:
  void nudge() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof(one));
  }

  // Reads what `from` has; false at its end. Complete lines go to `line`.
  template <class OnLine>
  static bool read_lines(int from, std::string& pending, OnLine&& line) {
    char chunk[65536];
    const ssize_t n = ::recv(from, chunk, sizeof(chunk), 0);
    if (n < 0 && errno == EINTR) return true;
    if (n <= 0) return false;
    pending.append(chunk, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      line(pending.substr(0, nl + 1));
      pending.erase(0, nl + 1);
    }
    return true;
  }

  // Waits for the wake descriptor and `fds`; false when the gate stops.
  bool wait(std::vector<pollfd>& fds) {
    fds.push_back({wake_.get(), POLLIN, 0});
    const int r = ::poll(fds.data(), fds.size(), 100);
    if (r > 0 && (fds.back().revents & POLLIN) != 0) {
      std::uint64_t value = 0;
      [[maybe_unused]] ssize_t n = ::read(wake_.get(), &value, sizeof(value));
    }
    fds.pop_back();
    return !stop_.load();
  }

  void run() {
    base::UniqueFd client;
    while (!client) {
      std::vector<pollfd> fds = {{listener_.get(), POLLIN, 0}};
      if (!wait(fds)) return;
      if ((fds[0].revents & POLLIN) != 0)
        client.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    }
    base::UniqueFd daemon = testing::connect_unix(daemon_);
    if (!daemon) return;

    std::string from_client;
    std::string from_daemon;
    for (;;) {
      std::vector<pollfd> fds = {{client.get(), POLLIN, 0}, {daemon.get(), POLLIN, 0}};
      if (!wait(fds)) return;
      if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const bool open = read_lines(client.get(), from_client, [&](std::string line) {
          {
            std::lock_guard lock(mutex_);
            client_lines_.push_back(line);
          }
          testing::send_all(daemon.get(), line);
        });
        if (!open) return;
      }
      if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const bool open = read_lines(daemon.get(), from_daemon, [&](std::string line) {
          {
            std::lock_guard lock(mutex_);
            if (line.starts_with(held_prefix_) && (holding_ || !waiting_.empty())) {
              waiting_.push_back(std::move(line));
              return;
            }
          }
          testing::send_all(client.get(), line);
        });
        if (!open) return;
      }
      // The lines let go of since the last look.
      std::vector<std::string> going;
      {
        std::lock_guard lock(mutex_);
        while (!waiting_.empty() && (!holding_ || to_release_ > 0)) {
          if (holding_) --to_release_;
          going.push_back(std::move(waiting_.front()));
          waiting_.pop_front();
        }
        if (!holding_) to_release_ = 0;
      }
      for (const std::string& line : going)
        testing::send_all(client.get(), line);
      std::lock_guard lock(mutex_);
      passed_ += going.size();
    }
  }

  std::filesystem::path path_;
  std::filesystem::path daemon_;
  std::string held_prefix_;
  base::UniqueFd listener_;
  base::UniqueFd wake_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  bool holding_ = false;
  std::size_t to_release_ = 0;
  std::size_t passed_ = 0;  // held lines passed on
  std::deque<std::string> waiting_;
  std::vector<std::string> client_lines_;
  std::thread thread_;
};

}  // namespace tolvo::e2e

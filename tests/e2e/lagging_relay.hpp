#pragma once

// A relay between clients and a real daemon that makes the daemon's side of each connection fall
// behind the broadcast while the client's command waits, so that the daemon sends its catch-up
// snapshot between the command and its answer every time, not by luck. It passes the client's
// greeting on, holds back whatever the client writes after it (its command), and meanwhile reads
// the daemon's side only a trickle at a time: the daemon's writes stall on a full socket and the
// events of the panes that flood pile up for that connection until it has lost some.
// Once the daemon has sent the fresh snapshot it sends in their place, the client's command goes
// on, and from then on everything passes both ways unchanged.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "testing/scripted_daemon.hpp"

namespace tolvo::e2e {

class LaggingRelay {
 public:
  // Which commands are held until the daemon has fallen behind, by their line.
  using Holds = std::function<bool(std::string_view command_line)>;

  LaggingRelay(std::filesystem::path path, std::filesystem::path daemon, Holds holds)
      : path_(std::move(path)),
        daemon_(std::move(daemon)),
        holds_(std::move(holds)),
        listener_(testing::listen_unix(path_, 64)),
        acceptor_([this] { accept_loop(); }) {}

  ~LaggingRelay() {
    stop_ = true;
    acceptor_.join();
    std::lock_guard lock(mutex_);
    for (auto& t : relays_)
      t.join();
  }
  LaggingRelay(const LaggingRelay&) = delete;
  LaggingRelay& operator=(const LaggingRelay&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Commands held, and those of them let go only after the daemon had sent a catch-up.
  int held() const { return held_; }
  int lagged() const { return lagged_; }

 private:
  static constexpr auto kTick = std::chrono::milliseconds(50);
  // While a command is held, the daemon's side is read only a trickle at a time: its writes
  // stall, and between them it looks at what waits for the connection, which grows meanwhile.
  static constexpr std::size_t kTrickleBytes = 32 * 1024;
  static constexpr auto kTrickleEvery = std::chrono::milliseconds(50);
  // A command is let go after this long even without a catch-up (lagged() then tells).
  static constexpr auto kGiveUp = std::chrono::seconds(45);

  void accept_loop() {
    while (!stop_) {
      pollfd p{listener_.get(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(kTick.count())) <= 0) continue;
      base::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client) continue;
      std::lock_guard lock(mutex_);
      relays_.emplace_back([this, fd = std::move(client)]() mutable { relay(std::move(fd)); });
    }
  }

  // The daemon's lines as they pass: whether one that began since the last reset was a snapshot.
  struct SnapshotWatch {
    std::string head;  // the start of the current line, up to what tells its type
    bool at_start = true;
    bool seen = false;
    void feed(std::string_view bytes) {
      static constexpr std::string_view kSnapshot = R"({"type":"snapshot")";
      for (char c : bytes) {
        if (c == '\n') {
          head.clear();
          at_start = true;
          continue;
        }
        if (!at_start) continue;
        head += c;
        if (head.size() == kSnapshot.size()) {
          if (head == kSnapshot) seen = true;
          at_start = false;
        }
      }
    }
  };

  void relay(base::UniqueFd client) {
    base::UniqueFd daemon = testing::connect_unix(daemon_);
    if (!daemon) return;
    std::string from_client;  // what the client wrote and the daemon has not been given yet
    bool greeted = false;     // the client's first line has gone on
    bool holding = false;
    bool released = false;
    SnapshotWatch watch;
    auto trickle = std::chrono::steady_clock::now();
    auto give_up = std::chrono::steady_clock::time_point::max();
    bool client_open = true;
    bool ended = false;  // the client's end of the stream has been passed on
    char buf[65536];
    while (!stop_) {
      const auto now = std::chrono::steady_clock::now();
      if (holding && now >= give_up) {
        holding = false;
        released = true;
      }
      const bool read_daemon = !holding || now >= trickle;
      pollfd fds[2] = {{client.get(), static_cast<short>(client_open ? POLLIN : 0), 0},
                       {daemon.get(), static_cast<short>(read_daemon ? POLLIN : 0), 0}};
      if (::poll(fds, 2, static_cast<int>(kTick.count())) < 0 && errno != EINTR) return;
      if (fds[0].revents != 0) {
        const ssize_t n = ::recv(client.get(), buf, sizeof(buf), 0);
        if (n <= 0) {
          client_open = false;
        } else {
          from_client.append(buf, static_cast<std::size_t>(n));
        }
      }
      if (!greeted) {
        if (const auto nl = from_client.find('\n'); nl != std::string::npos) {
          if (!testing::send_all(daemon.get(), std::string_view(from_client).substr(0, nl + 1)))
            return;
          from_client.erase(0, nl + 1);
          greeted = true;
        }
      }
      if (greeted && !holding && !released && from_client.find('\n') != std::string::npos) {
        if (holds_(from_client)) {
          holding = true;
          ++held_;
          watch.seen = false;
          give_up = std::chrono::steady_clock::now() + kGiveUp;
          trickle = std::chrono::steady_clock::now() + kTrickleEvery;
        } else {
          released = true;
        }
      }
      if (released && !from_client.empty()) {
        if (!testing::send_all(daemon.get(), from_client)) return;
        from_client.clear();
      }
      if (!client_open && !ended && from_client.empty() && !holding) {
        ::shutdown(daemon.get(), SHUT_WR);
        ended = true;
      }
      if (fds[1].revents != 0) {
        const ssize_t n = ::recv(daemon.get(), buf, holding ? kTrickleBytes : sizeof(buf), 0);
        if (n <= 0) return;  // the daemon ended the connection: so does the relay
        if (holding) trickle = std::chrono::steady_clock::now() + kTrickleEvery;
        const std::string_view bytes(buf, static_cast<std::size_t>(n));
        watch.feed(bytes);
        // The command reaches the daemon before the client sees the catch-up.
        if (holding && watch.seen) {
          holding = false;
          released = true;
          ++lagged_;
          if (!testing::send_all(daemon.get(), from_client)) return;
          from_client.clear();
        }
        // A client that has gone leaves the daemon to answer what it has, as it would.
        if (client_open && !testing::send_all(client.get(), bytes)) client_open = false;
      }
    }
  }

  std::filesystem::path path_;
  std::filesystem::path daemon_;
  Holds holds_;
  base::UniqueFd listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> held_{0};
  std::atomic<int> lagged_{0};
  std::mutex mutex_;
  std::vector<std::thread> relays_;
  std::thread acceptor_;
};

}  // namespace tolvo::e2e

#pragma once

// A daemon played by a test on a real Unix socket, for what the real tolvod never does: lines
// split across writes, huge or malformed lines, a greeting cut short, a listener of another
// user. Either the test drives each connection itself (accept() and DaemonSide), or the daemon
// plays a script of steps on every connection, on a thread of its own:
//
//   ScriptedDaemon daemon(dir / "d.sock", {send(hello), send(snapshot), expect(), send(reply)});
//   ... the client under test connects ...
//   EXPECT_EQ(daemon.lines(), std::vector<std::string>{R"({"type":"hello","schema_version":9})"});

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "testing/testing.hpp"

namespace tolvo::testing {

// A Unix stream socket bound at `path`, not listening yet. Throws when it cannot be bound.
inline base::UniqueFd bind_unix(const std::filesystem::path& path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    throw std::runtime_error("cannot bind " + path.string());
  }
  return fd;
}

// A stream connected to the socket at `path`; empty when the connect fails.
inline base::UniqueFd connect_unix(const std::filesystem::path& path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return {};
  return fd;
}

// Writes all of the bytes to a stream; false once the other end has gone.
inline bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A socket listening at `path` that nobody accepts on; with `backlog` 0 one connection can wait
// in its queue. Throws when it cannot listen.
inline base::UniqueFd listen_unix(const std::filesystem::path& path, int backlog = 8) {
  base::UniqueFd fd = bind_unix(path);
  if (::listen(fd.get(), backlog) != 0)
    throw std::runtime_error("cannot listen at " + path.string());
  return fd;
}

// The daemon's end of one accepted connection. Every wait has a deadline.
class DaemonSide {
 public:
  DaemonSide() = default;
  explicit DaemonSide(base::UniqueFd fd) : fd_(std::move(fd)) {}

  int fd() const { return fd_.get(); }
  explicit operator bool() const { return static_cast<bool>(fd_); }
  void close() { fd_.reset(); }

  // One line from the client, without its newline; none at the end of the stream (ended()
  // tells) or when the timeout passes first. `raw`, when given, receives every byte as read.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                       std::string* raw = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      if (read_some(deadline, raw) != Read::kData) return std::nullopt;
    }
  }

  // Reads until the client closes its end: true when it did, false when the timeout passed
  // first. `raw`, when given, receives every byte as read.
  bool read_until_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                         std::string* raw = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const Read r = read_some(deadline, raw);
      if (r == Read::kEnd) return true;
      if (r == Read::kTimedOut) return false;
    }
  }

  // Whether the client closes its end before the timeout; what it sends meanwhile is dropped.
  bool peer_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return read_until_closed(timeout);
  }

  // The client has closed its end (or the connection failed).
  bool ended() const { return ended_; }

  // Writes all of the bytes; false once the client has gone.
  bool write(std::string_view bytes) const { return send_all(fd_.get(), bytes); }

 private:
  enum class Read { kData, kEnd, kTimedOut };

  // One read into `pending_`, waiting no later than the deadline.
  Read read_some(std::chrono::steady_clock::time_point deadline, std::string* raw) {
    if (ended_) return Read::kEnd;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd_.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) return Read::kTimedOut;
      char chunk[4096];
      const ssize_t n = ::recv(fd_.get(), chunk, sizeof(chunk), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        return Read::kEnd;
      }
      pending_.append(chunk, static_cast<std::size_t>(n));
      if (raw) raw->append(chunk, static_cast<std::size_t>(n));
      return Read::kData;
    }
  }

  base::UniqueFd fd_;
  std::string pending_;
  bool ended_ = false;
};

// One step of the script a ScriptedDaemon plays on each connection.
struct Step {
  enum class Kind {
    kSend,         // write `text`
    kExpect,       // read one line from the client and keep it
    kUntilClosed,  // keep everything the client sends until it closes its end
  };
  Kind kind;
  std::string text;
};
inline Step send(std::string text) {
  return {Step::Kind::kSend, std::move(text)};
}
inline Step expect() {
  return {Step::Kind::kExpect, {}};
}
inline Step until_closed() {
  return {Step::Kind::kUntilClosed, {}};
}

class ScriptedDaemon {
 public:
  // Listens at `path`; the test takes each connection with accept().
  explicit ScriptedDaemon(std::filesystem::path path, int backlog = 8)
      : path_(std::move(path)), listener_(listen_unix(path_, backlog)) {}

  // Listens at `path` and plays `script` on every connection, one connection after the other,
  // until it is destroyed. The end of the script closes the connection; what was written stays
  // readable for the client.
  ScriptedDaemon(std::filesystem::path path, std::vector<Step> script, int backlog = 8)
      : ScriptedDaemon(std::move(path), backlog) {
    script_ = std::move(script);
    thread_ = std::thread([this] { serve(); });
  }

  // The same, at d.sock in a folder of its own that goes with the daemon.
  explicit ScriptedDaemon(std::vector<Step> script)
      : ScriptedDaemon(std::make_unique<TempDir>(), std::move(script)) {}

  ~ScriptedDaemon() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  ScriptedDaemon(const ScriptedDaemon&) = delete;
  ScriptedDaemon& operator=(const ScriptedDaemon&) = delete;

  const std::filesystem::path& path() const { return path_; }
  int listener() const { return listener_.get(); }

  // The next connection, or an empty one when none came in time.
  DaemonSide accept(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    pollfd p{listener_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
    return DaemonSide(base::UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)));
  }

  // The lines that expect() steps read, in order, over all connections.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Every byte the clients sent that the script read, in order.
  std::string bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  // Connections accepted so far, and those the script has finished and closed.
  int connections() const { return connections_; }
  int finished() const { return finished_; }

 private:
  ScriptedDaemon(std::unique_ptr<TempDir> dir, std::vector<Step> script)
      : ScriptedDaemon(dir->path() / "d.sock", std::move(script)) {
    own_dir_ = std::move(dir);
  }

  // The daemon stops within this long of being destroyed, whatever a client does.
  static constexpr std::chrono::milliseconds kTick{50};

  void serve() {
    while (!stop_) {
      DaemonSide client = accept(kTick);
      if (!client) continue;
      ++connections_;
      play(client);
      client.close();
      ++finished_;
    }
  }

  void play(DaemonSide& client) {
    for (const Step& step : script_) {
      switch (step.kind) {
        case Step::Kind::kSend:
          client.write(step.text);
          break;
        case Step::Kind::kExpect:
          for (;;) {
            if (stop_) return;
            std::string raw;
            std::optional<std::string> line = client.read_line(kTick, &raw);
            keep(raw, line);
            if (line) break;
            if (client.ended()) return;  // the client has gone: so has the rest of the script
          }
          break;
        case Step::Kind::kUntilClosed:
          while (!stop_) {
            std::string raw;
            const bool closed = client.read_until_closed(kTick, &raw);
            keep(raw, std::nullopt);
            if (closed) break;
          }
          break;
      }
    }
  }

  void keep(const std::string& raw, const std::optional<std::string>& line) {
    std::lock_guard lock(mutex_);
    bytes_ += raw;
    if (line) lines_.push_back(*line);
  }

  std::unique_ptr<TempDir> own_dir_;
  std::filesystem::path path_;
  base::UniqueFd listener_;
  std::vector<Step> script_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::atomic<int> finished_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::string bytes_;
  std::thread thread_;
};

// A socket at `path` that another user (uid and gid 65534) listens on. It is bound here, so the
// file is ours with mode 0600, and listened on by a child process that has become that user:
// the kernel records a listener's credentials when it starts listening. The child accepts
// connection after connection and reports how many bytes each one sent before it was closed.
// Needs root; listening() tells whether the child got that far.
class OtherUserListener {
 public:
  explicit OtherUserListener(const std::filesystem::path& path) {
    base::UniqueFd fd;
    {
      UmaskScope mask(077);
      fd = bind_unix(path);
    }
    int ready[2];
    int report[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    child_ = ::fork();
    if (child_ < 0) throw std::runtime_error("fork");
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(report[0]);
      const char ok =
          ::setgid(65534) == 0 && ::setuid(65534) == 0 && ::listen(fd.get(), 8) == 0 ? 1 : 0;
      if (::write(ready[1], &ok, 1) != 1 || !ok) ::_exit(1);
      for (;;) {
        const int conn = ::accept(fd.get(), nullptr, nullptr);
        if (conn < 0) {
          if (errno == EINTR) continue;
          ::_exit(1);
        }
        std::uint64_t total = 0;
        char buf[512];
        for (ssize_t n; (n = ::read(conn, buf, sizeof(buf))) > 0;)
          total += static_cast<std::uint64_t>(n);
        ::close(conn);
        if (::write(report[1], &total, sizeof(total)) != sizeof(total)) ::_exit(0);
      }
    }
    ::close(ready[1]);
    ::close(report[1]);
    char ok = 0;
    listening_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
    report_.reset(report[0]);
  }
  ~OtherUserListener() {
    ::kill(child_, SIGKILL);
    ::waitpid(child_, nullptr, 0);
  }
  OtherUserListener(const OtherUserListener&) = delete;
  OtherUserListener& operator=(const OtherUserListener&) = delete;

  bool listening() const { return listening_; }

  // The bytes the next connection sent before it was closed; none when no connection ended in
  // time.
  std::optional<std::uint64_t> next_received(
      std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    pollfd p{report_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
    std::uint64_t total = 0;
    if (::read(report_.get(), &total, sizeof(total)) != static_cast<ssize_t>(sizeof(total))) {
      return std::nullopt;
    }
    return total;
  }

 private:
  pid_t child_ = -1;
  bool listening_ = false;
  base::UniqueFd report_;
};

}  // namespace tolvo::testing

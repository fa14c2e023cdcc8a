#pragma once

// The built tolvod as a user runs it: a temporary HOME and XDG folders, a short socket path,
// /bin/sh in its panes; and a plain client of its socket.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/process.hpp"
#include "base/unique_fd.hpp"
#include "proto/server_message.hpp"
#include "testing/testing.hpp"

namespace tolvo::e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::filesystem::path tolvod_path() {
  return std::filesystem::path(TOLVO_BIN_DIR) / "tolvod";
}

inline std::string read_file(const std::filesystem::path& path) {
  return testing::read_text(path);
}

// A home, state, runtime, config and data folder of its own, and a socket path in it.
struct Sandbox {
  testing::TempDir tmp;
  std::filesystem::path home = tmp / "home";
  std::filesystem::path state = tmp / "state";
  std::filesystem::path runtime = tmp / "run";
  std::filesystem::path work = tmp / "work";
  std::filesystem::path socket = tmp / "d/t.sock";
  std::vector<std::pair<std::string, std::string>> extra_env;

  Sandbox() {
    for (const auto& p : {home, state, runtime, work})
      std::filesystem::create_directories(p);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  }

  base::Environment environment() const {
    base::Environment env;
    env.inherit = true;
    env.unset = {"TOLVO_SOCKET",   "TOLVO_SESSION_FILE", "TOLVO_LOG",     "XDG_RUNTIME_DIR",
                 "XDG_STATE_HOME", "XDG_CONFIG_HOME",    "XDG_DATA_HOME", "NO_COLOR"};
    env.set = {{"HOME", home.string()},
               {"XDG_STATE_HOME", state.string()},
               {"XDG_RUNTIME_DIR", runtime.string()},
               {"XDG_CONFIG_HOME", (tmp / "config").string()},
               {"XDG_DATA_HOME", (tmp / "data").string()},
               {"TMPDIR", tmp.path().string()},
               {"SHELL", "/bin/sh"},
               {"USER", "tester"}};
    for (const auto& kv : extra_env)
      env.set.push_back(kv);
    return env;
  }
};

// A built program running in the sandbox, its standard output and error going to files. Ended
// (killed) when the object goes, unless it has exited.
class Program {
 public:
  Program(const Sandbox& box, const std::filesystem::path& program, std::vector<std::string> args,
          const std::string& name)
      : out_path_(box.tmp / (name + ".out")), err_path_(box.tmp / (name + ".err")) {
    base::UniqueFd out(::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    base::UniqueFd err(::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    base::Command command;
    command.program = program.string();
    command.args = std::move(args);
    command.env = box.environment();
    command.cwd = box.work;
    base::SpawnOptions options;
    options.out = base::Stdio::fd(out.get());
    options.err = base::Stdio::fd(err.get());
    child_.emplace(base::Child::spawn(command, options));
  }

  pid_t pid() const { return child_->pid(); }
  std::string out() const { return read_file(out_path_); }
  std::string err() const { return read_file(err_path_); }

  bool exited() {
    if (status_) return true;
    if (auto s = child_->poll_exit()) {
      status_ = child_->wait();
      return true;
    }
    return false;
  }
  // The exit status (128 + signal for a signal), none on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 30s) {
    if (!status_) {
      auto s = child_->wait_exit_until(Clock::now() + timeout);
      if (!s) return std::nullopt;
      status_ = child_->wait();
    }
    return status_->code ? *status_->code : 128 + *status_->signal;
  }

 private:
  std::filesystem::path out_path_, err_path_;
  std::optional<base::Child> child_;
  std::optional<base::ExitStatus> status_;
};

// One run of tolvod.
class Daemon : public Program {
 public:
  Daemon(const Sandbox& box, std::vector<std::string> args, std::string name = "d")
      : Program(box, tolvod_path(), std::move(args), name) {}
  // The usual start: on the sandbox's socket.
  static std::vector<std::string> on_socket(const Sandbox& box,
                                            std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"--socket", box.socket.string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

  // Waits for "supervisor ready"; false when the daemon ended or took too long.
  bool wait_ready(std::chrono::milliseconds timeout = 30s) {
    return testing::wait_until(
               [&] { return out().find("supervisor ready") != std::string::npos || exited(); },
               timeout) &&
           !exited();
  }
  void kill9() {
    ::kill(pid(), SIGKILL);
    wait_exit();
  }
};

// A client of the socket, with blocking reads bounded by a time-out.
class Client {
 public:
  explicit Client(const std::filesystem::path& socket) {
    fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      throw std::runtime_error("connect failed: " + std::string(std::strerror(errno)));
    }
  }
  int fd() const { return fd_.get(); }

  void send_raw(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("send failed");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void send_line(const std::string& line) { send_raw(line + "\n"); }
  void command(const std::string& body) {
    send_line(R"({"type":"command","command":)" + body + "}");
  }
  void close_sending() { ::shutdown(fd_.get(), SHUT_WR); }

  // The next line without its "\n"; none at the end of the stream or after the time-out
  // (`ended()` tells which).
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = 30s) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      if (ended_) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd_.get(), POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) {
        if (left.count() <= 0) return std::nullopt;
        continue;
      }
      char chunk[65536];
      ssize_t n = ::recv(fd_.get(), chunk, sizeof(chunk), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        continue;
      }
      received_ += static_cast<std::size_t>(n);
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  bool ended() const { return ended_; }
  std::size_t bytes_received() const { return received_; }

  proto::ServerMessage read_message(std::chrono::milliseconds timeout = 30s) {
    auto line = read_line(timeout);
    if (!line) throw std::runtime_error(ended_ ? "connection ended" : "no message in time");
    return proto::parse_server_message(*line);
  }

  // The next message that is not an event; the events before it are kept in `events`.
  proto::ServerMessage reply(std::chrono::milliseconds timeout = 60s) {
    for (;;) {
      auto message = read_message(timeout);
      if (auto* e = std::get_if<proto::server::EventMessage>(&message)) {
        events.push_back(std::move(e->event));
        continue;
      }
      return message;
    }
  }
  // Sends a command and returns its answer. The daemon answers every line once, in order, and
  // writes a catch-up snapshot between answers to a connection that fell behind, which looks
  // just like the snapshot most commands are answered with: a hello sent with the command marks
  // where its answer ends. A snapshot before the hello's answer is the command's answer or a
  // catch-up written after it (newer still); any other kind is the answer itself.
  proto::ServerMessage request(const std::string& body) {
    send_raw(R"({"type":"command","command":)" + body + "}\n" +
             R"({"type":"hello","schema_version":)" + std::to_string(proto::kSchemaVersion) +
             "}\n");
    std::optional<proto::ServerMessage> answer;
    std::optional<proto::ServerMessage> last_snapshot;
    for (;;) {
      auto line = read_line(60s);
      if (!line) {
        // A shutdown ends the connection after its answer, leaving the hello unanswered.
        if (ended_ && body.find(R"("type":"shutdown")") != std::string::npos &&
            (answer || last_snapshot)) {
          return answer ? *answer : *last_snapshot;
        }
        throw std::runtime_error(ended_ ? "connection ended" : "no message in time");
      }
      proto::ServerMessage message = proto::parse_server_message(*line);
      if (auto* e = std::get_if<proto::server::EventMessage>(&message)) {
        events.push_back(std::move(e->event));
      } else if (std::holds_alternative<proto::server::Hello>(message)) {
        if (answer) return *answer;
        if (last_snapshot) return *last_snapshot;
        throw std::runtime_error("the daemon did not answer the command");
      } else if (std::holds_alternative<proto::server::Snapshot>(message)) {
        last_snapshot = std::move(message);
      } else if (!answer) {
        answer = std::move(message);
      }
    }
  }
  // Reads the greeting: hello, snapshot (returned), and the screens re-sent to everyone.
  proto::SessionSnapshot greet() {
    auto hello = read_message();
    if (!std::holds_alternative<proto::server::Hello>(hello)) throw std::runtime_error("no hello");
    auto snapshot = read_message();
    auto* s = std::get_if<proto::server::Snapshot>(&snapshot);
    if (!s) throw std::runtime_error("no snapshot");
    return s->snapshot;
  }

  std::vector<proto::Event> events;

 private:
  base::UniqueFd fd_;
  std::string buffer_;
  bool ended_ = false;
  std::size_t received_ = 0;
};

inline std::string error_text(const proto::ServerMessage& m) {
  const auto* e = std::get_if<proto::server::Error>(&m);
  return e ? e->message : "";
}

inline const proto::SessionSnapshot& snapshot_of(const proto::ServerMessage& m) {
  const auto* s = std::get_if<proto::server::Snapshot>(&m);
  if (!s)
    throw std::runtime_error("not a snapshot: " +
                             proto::serialize_server_message(m).substr(0, 200));
  return s->snapshot;
}

inline std::string bytes_json(std::string_view text) {
  std::string out = "[";
  for (unsigned char c : text) {
    if (out.size() > 1) out += ',';
    out += std::to_string(c);
  }
  return out + "]";
}

// Stops a daemon whatever it runs, and checks that it ended well.
inline void force_stop(Daemon& daemon, const Sandbox& box) {
  Client c(box.socket);
  c.greet();
  auto reply = c.request(R"({"type":"shutdown","force":true})");
  EXPECT_EQ(error_text(reply), "");
  EXPECT_EQ(daemon.wait_exit(), 0) << daemon.err();
}

}  // namespace tolvo::e2e

#pragma once

// What the connector's whole-program benchmarks share: the built programs, a plain client of
// the daemon's socket, and a real tolvod with a given number of panes.

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/process.hpp"
#include "base/unique_fd.hpp"
#include "proto/server_message.hpp"
#include "testing/testing.hpp"

namespace tolvo::bench {

// Runs a benchmark's body and turns what it throws into the benchmark's error. An exception
// that left the benchmark would end the process without unwinding, leaving the daemons and
// connectors the body started running.
template <class Body>
void guarded(benchmark::State& state, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

inline std::filesystem::path bench_program(const char* name) {
  return std::filesystem::path(TOLVO_BIN_DIR) / name;
}

// A plain client of the daemon's socket: one line at a time, each read within 30 s.
class Line {
 public:
  explicit Line(const std::filesystem::path& socket) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, socket.c_str(), sizeof(addr.sun_path) - 1);
      if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return;
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("the daemon never listened");
      ::poll(nullptr, 0, 20);  // the daemon is still starting
    }
  }
  void send(const std::string& line) {
    const std::string bytes = line + "\n";
    if (::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("send failed");
    }
  }
  proto::ServerMessage read() {
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return proto::parse_server_message(line);
      }
      pollfd p{fd_.get(), POLLIN, 0};
      if (::poll(&p, 1, 30000) <= 0) throw std::runtime_error("no line from the daemon");
      char chunk[65536];
      ssize_t n = ::recv(fd_.get(), chunk, sizeof(chunk), 0);
      if (n <= 0) throw std::runtime_error("the daemon closed the connection");
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The next message that is not an event.
  proto::ServerMessage reply() {
    for (;;) {
      auto message = read();
      if (!std::holds_alternative<proto::server::EventMessage>(message)) return message;
    }
  }

 private:
  base::UniqueFd fd_;
  std::string buffer_;
};

// tolvod with `pane_count` panes (one per tab) in a folder of its own, and a private runtime
// folder.
struct BenchDaemon {
  testing::TempDir tmp;
  std::filesystem::path socket = tmp.path() / "d.sock";
  std::filesystem::path runtime = tmp.path() / "zr";
  std::optional<base::Child> child;
  std::string instance;
  std::vector<std::string> panes;

  explicit BenchDaemon(std::size_t pane_count, std::vector<std::string> extra_args = {}) {
    for (const char* dir : {"home", "state", "run", "work", "zr"})
      std::filesystem::create_directories(tmp.path() / dir);
    ::chmod((tmp.path() / "run").c_str(), 0700);
    ::chmod(runtime.c_str(), 0700);
    base::Command command;
    command.program = bench_program("tolvod").string();
    command.args = {"--socket", socket.string()};
    command.args.insert(command.args.end(), extra_args.begin(), extra_args.end());
    command.env.inherit = true;
    command.env.unset = {"TOLVO_SOCKET", "TOLVO_SESSION_FILE", "TOLVO_LOG"};
    command.env.set = {{"HOME", (tmp.path() / "home").string()},
                       {"XDG_STATE_HOME", (tmp.path() / "state").string()},
                       {"XDG_RUNTIME_DIR", (tmp.path() / "run").string()},
                       {"TMPDIR", tmp.path().string()},
                       {"SHELL", "/bin/sh"}};
    command.cwd = tmp.path() / "work";
    child.emplace(base::Child::spawn(command));

    Line first(socket);
    auto hello = first.read();
    instance = *std::get<proto::server::Hello>(hello).daemon_identity->instance_id;
    first.read();  // its snapshot
    for (std::size_t i = 1; i < pane_count; ++i)
      first.send(R"({"type":"command","command":{"type":"create_tab"}})"), first.reply();
    Line second(socket);
    second.read();
    auto snapshot = std::get<proto::server::Snapshot>(second.read()).snapshot;
    for (const auto& workspace : snapshot.session.workspaces)
      for (const auto& tab : workspace.tabs)
        for (const auto& pane : tab.panes)
          panes.push_back(pane.id);
    if (panes.size() != pane_count) throw std::runtime_error("the daemon lacks panes");
  }
  // The daemon's CPU time so far, in milliseconds.
  double cpu_ms() const {
    std::ifstream in("/proc/" + std::to_string(child->pid()) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  ~BenchDaemon() {
    if (child) child->terminate(std::chrono::seconds(5));
  }
};

}  // namespace tolvo::bench

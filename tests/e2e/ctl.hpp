#pragma once

// The built tolvoctl as a script runs it, and a stand-in daemon for what the real one never
// does.

#include <functional>

#include <gtest/gtest.h>

#include "base/json/codec.hpp"
#include "daemon.hpp"
#include "link/codec.hpp"
#include "testing/scripted_daemon.hpp"

namespace tolvo::e2e {

// A test with a daemon of its own on the sandbox's socket, stopped at the end unless the test
// stopped it.
class WithDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_.emplace(box_, Daemon::on_socket(box_));
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
  }
  void TearDown() override {
    if (daemon_ && !daemon_->exited()) force_stop(*daemon_, box_);
  }
  Sandbox box_;
  std::optional<Daemon> daemon_;
};

inline std::filesystem::path tolvoctl_path() {
  return std::filesystem::path(TOLVO_BIN_DIR) / "tolvoctl";
}

struct CtlRun {
  int status = -1;  // 128 + signal for a signal
  std::string out;
  std::string err;
};

inline std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words)
    s += (s.empty() ? "" : " ") + w;
  return s;
}

// Runs tolvoctl to its end in the sandbox's environment; `socket` comes first when given.
// Standard input holds `input` (else it is the null device).
inline CtlRun run_ctl(const Sandbox& box, std::vector<std::string> args,
                      std::optional<std::filesystem::path> socket = std::nullopt,
                      std::optional<std::string> input = std::nullopt) {
  base::Command command;
  command.program = tolvoctl_path().string();
  if (socket) args.insert(args.begin(), {"--socket", socket->string()});
  command.args = std::move(args);
  command.env = box.environment();
  command.cwd = box.work;
  base::RunOptions options;
  options.timeout = 60s;
  options.input = std::move(input);
  auto result = base::run_process(command, options);
  CtlRun run;
  run.status = result.status.code ? *result.status.code : 128 + result.status.signal.value_or(0);
  run.out = std::move(result.out);
  run.err = std::move(result.err);
  return run;
}

// On the sandbox's own socket.
inline CtlRun ctl(const Sandbox& box, std::vector<std::string> args) {
  return run_ctl(box, std::move(args), box.socket);
}

// tolvoctl on the sandbox's socket writing to a descriptor of the test's choosing (a full
// device, a pipe), its standard error to `err_path`; its exit status, 128 + signal for a
// signal, none when it has not ended within the time-out.
inline std::optional<int> run_ctl_writing_to(const Sandbox& box, std::vector<std::string> args,
                                             base::UniqueFd out,
                                             const std::filesystem::path& err_path,
                                             const std::function<void()>& meanwhile = {}) {
  base::UniqueFd err(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  base::Command command;
  command.program = tolvoctl_path().string();
  args.insert(args.begin(), {"--socket", box.socket.string()});
  command.args = std::move(args);
  command.env = box.environment();
  base::SpawnOptions options;
  options.out = base::Stdio::fd(out.get());
  options.err = base::Stdio::fd(err.get());
  auto child = base::Child::spawn(command, options);
  out.reset();
  if (meanwhile) meanwhile();
  auto status = child.wait_exit_until(Clock::now() + 60s);
  if (!status) return std::nullopt;
  child.wait();
  return status->code ? *status->code : 128 + status->signal.value_or(0);
}

// A top-level member of a JSON document as text: a string's value, anything else as compact
// JSON; "<absent>" when there is none.
inline std::string member(const json::Document& doc, std::string_view key) {
  for (auto m : doc.root().members()) {
    if (m.key == key) {
      if (m.value.is_string()) return std::string(m.value.as_string());
      json::Writer w;
      w.value(m.value);
      return w.str();
    }
  }
  return "<absent>";
}

// A socket file that nobody listens on, as a daemon killed by a signal leaves it.
inline void dead_socket(const std::filesystem::path& path) {
  testing::bind_unix(path);
}

// A daemon of its own, and tolvoctl commands that must succeed or fail with a given message.
class CtlWithDaemon : public WithDaemon {
 protected:
  proto::SessionSnapshot snapshot() {
    Client c(box_.socket);
    return c.greet();
  }
  // Runs a command that must succeed; its standard output.
  std::string ok(std::vector<std::string> args, std::optional<std::string> input = std::nullopt) {
    auto run = run_ctl(box_, args, box_.socket, std::move(input));
    EXPECT_EQ(run.status, 0) << joined(args) << "\n" << run.err;
    EXPECT_EQ(run.err, "") << joined(args);
    return run.out;
  }
  // Runs a command that must fail with the daemon's or the tool's message.
  void fails(std::vector<std::string> args, const std::string& message,
             std::optional<std::string> input = std::nullopt) {
    auto run = run_ctl(box_, args, box_.socket, std::move(input));
    EXPECT_EQ(run.status, 1) << joined(args);
    EXPECT_EQ(run.err, "Error: " + message + "\n") << joined(args);
    EXPECT_EQ(run.out, "") << joined(args);
  }
};

// A listener on a socket path that plays a daemon: it writes `greeting` (whole lines) to each
// client, keeps every byte the client sends (received()), and closes when the client does, or
// at once, or after the client's first line.
class StandInDaemon : public testing::ScriptedDaemon {
 public:
  enum class Close { kWithClient, kAtOnce, kAfterOneLine };

  StandInDaemon(const std::filesystem::path& path, std::string greeting,
                Close close = Close::kWithClient)
      : ScriptedDaemon(folder_made(path), script(std::move(greeting), close), 4) {}

  // Everything clients sent so far.
  std::string received() const { return bytes(); }

 private:
  static std::filesystem::path folder_made(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    return path;
  }
  static std::vector<testing::Step> script(std::string greeting, Close close) {
    std::vector<testing::Step> steps{testing::send(std::move(greeting))};
    if (close == Close::kWithClient) steps.push_back(testing::until_closed());
    if (close == Close::kAfterOneLine) steps.push_back(testing::expect());
    return steps;
  }
};

}  // namespace tolvo::e2e

#pragma once

// A private tmux server for the toolkit's tests: its own socket and no configuration but what
// the test gives, killed at the end. tmux is the peer terminal the client's output is checked
// against.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/process.hpp"
#include "testing/testing.hpp"

namespace tolvo::tui::testing {

inline bool tmux_available() {
  try {
    return base::run_process({"tmux", {"-V"}, {}, {}}, {}).status.success();
  } catch (const base::SpawnError&) {
    return false;
  }
}

class Tmux {
 public:
  // `options` are tmux commands run at start ("set -g status off").
  explicit Tmux(const std::vector<std::string>& options = {}) {
    std::string config;
    for (const std::string& line : options)
      config += line + "\n";
    config_ = dir_ / "tmux.conf";
    FILE* f = std::fopen(config_.c_str(), "w");
    std::fputs(config.c_str(), f);
    std::fclose(f);
  }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;
  ~Tmux() { run({"kill-server"}); }

  // Starts a detached session "t" of the given size running `command` (an argument list, run
  // without a shell).
  void start(std::uint16_t cols, std::uint16_t rows, const std::vector<std::string>& command) {
    std::vector<std::string> args = {
        "new-session",        "-d", "-s", "t", "-x", std::to_string(cols), "-y",
        std::to_string(rows), "--"};
    args.insert(args.end(), command.begin(), command.end());
    const base::ProcessResult r = run(args);
    ASSERT_TRUE(r.status.success()) << r.err;
  }

  // Gives the session's window a new size; the program in it gets SIGWINCH.
  void resize(std::uint16_t cols, std::uint16_t rows) {
    const base::ProcessResult r =
        run({"resize-window", "-t", "t", "-x", std::to_string(cols), "-y", std::to_string(rows)});
    ASSERT_TRUE(r.status.success()) << r.err;
  }

  // A format of the pane, as display -p shows it.
  std::string display(const std::string& format) {
    std::string out = run({"display", "-p", "-t", "t", format}).out;
    while (!out.empty() && out.back() == '\n')
      out.pop_back();
    return out;
  }

  bool wait_for(const std::string& format, const std::string& value,
                std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    return tolvo::testing::wait_until([&] { return display(format) == value; }, timeout,
                                      std::chrono::milliseconds(20));
  }

  // Types the keys into the session, as tmux send-keys names them ("Enter", "C-b", "ls").
  void send_keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), keys.begin(), keys.end());
    run(args);
  }

  std::string capture(const std::vector<std::string>& flags) {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", "t"};
    args.insert(args.end(), flags.begin(), flags.end());
    return run(args).out;
  }

  // From now on, appends to `file` every byte the session's program writes to its terminal,
  // as tmux reads it and before tmux interprets it: what a screen capture cannot show.
  void record_output(const std::filesystem::path& file) {
    std::string quoted = "'";
    for (char c : file.string())
      quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    const base::ProcessResult r = run({"pipe-pane", "-O", "-t", "t", "cat >> " + quoted});
    ASSERT_TRUE(r.status.success()) << r.err;
  }

 private:
  base::ProcessResult run(std::vector<std::string> args) {
    std::vector<std::string> full = {"-S", (dir_ / "sock").string(), "-f", config_.string()};
    full.insert(full.end(), args.begin(), args.end());
    base::Command command{"tmux", full, {}, {}};
    command.env.unset = {"TMUX", "TMUX_PANE"};
    command.env.set = {{"TERM", "xterm-256color"}};
    base::RunOptions options;
    options.timeout = std::chrono::seconds(10);
    return base::run_process(command, options);
  }

  tolvo::testing::TempDir dir_;
  std::filesystem::path config_;
};

}  // namespace tolvo::tui::testing

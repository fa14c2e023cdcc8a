#pragma once

// The full-screen client as a user sees it: a private tmux server with one 120 x 40 session
// that runs a shell command in the sandbox, typed into with send-keys and read back with
// capture-pane. Every read that waits does so on a condition with a deadline.
//
//   Tmux tmux(box, tolvo_command(box, {"--socket", path}));
//   ASSERT_TRUE(tmux.wait_for("Supervisor connected")) << tmux.screen();
//   tmux.keys({"C-q"});

#include <dirent.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "daemon.hpp"
#include "status_row.hpp"

namespace tolvo::e2e {

inline std::filesystem::path tolvo_path() {
  return std::filesystem::path(TOLVO_BIN_DIR) / "tolvo";
}

// Single quotes for sh.
inline std::string sh_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Clears the screen, runs `program args` in the sandbox's work folder, then shows how it ended
// and the terminal's modes, and stays open: "EXIT=<status>" and the output of `stty -a`.
// `redirections` are the shell's, as written after the program's arguments ("2>&-").
inline std::string client_command(const Sandbox& box, const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  const std::string& redirections = "") {
  std::string command = "printf '\\033[H\\033[2J'; cd " + sh_quote(box.work.string()) + " && " +
                        sh_quote(program.string());
  for (const std::string& arg : args)
    command += " " + sh_quote(arg);
  if (!redirections.empty()) command += " " + redirections;
  return command + "; echo EXIT=$?; stty -a; exec sleep 100000";
}

class Tmux {
 public:
  Tmux(const Sandbox& box, const std::string& command, std::uint16_t width = 120,
       std::uint16_t height = 40)
      : box_(box), socket_(box.tmp / "tmux.sock") {
    run({"-f", "/dev/null", "new-session", "-d", "-x", std::to_string(width), "-y",
         std::to_string(height), "-s", "t", command});
  }
  ~Tmux() { run({"kill-server"}, false); }
  Tmux(const Tmux&) = delete;
  Tmux& operator=(const Tmux&) = delete;

  // Runs tmux against this server; its standard output.
  std::string run(std::vector<std::string> args, bool check = true) const {
    base::Command command;
    command.program = "tmux";
    command.args = {"-S", socket_.string()};
    command.args.insert(command.args.end(), args.begin(), args.end());
    command.env = box_.environment();
    base::RunOptions options;
    options.timeout = std::chrono::seconds(20);
    auto result = base::run_process(command, options);
    if (check && !result.status.success()) {
      ADD_FAILURE() << "tmux " << args.front() << " failed: " << result.err;
    }
    return result.out;
  }

  void keys(const std::vector<std::string>& keys, const std::string& target = "t") const {
    std::vector<std::string> args = {"send-keys", "-t", target};
    args.insert(args.end(), keys.begin(), keys.end());
    run(args);
  }
  // The screen's text; with `styles`, its escape sequences too.
  std::string screen(bool styles = false, const std::string& target = "t") const {
    std::vector<std::string> args = {"capture-pane", "-p", "-t", target};
    if (styles) args.push_back("-e");
    return run(args);
  }
  // A format of the pane, for instance "#{alternate_on}".
  std::string pane_format(const std::string& format, const std::string& target = "t") const {
    std::string out = run({"display-message", "-p", "-t", target, format});
    while (!out.empty() && out.back() == '\n')
      out.pop_back();
    return out;
  }
  // Resizes the window of `target` and waits until its pane has the size.
  ::testing::AssertionResult resize(std::uint16_t width, std::uint16_t height,
                                    const std::string& target = "t") const {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    run({"resize-window", "-t", target, "-x", std::to_string(width), "-y", std::to_string(height)});
    if (testing::wait_until(
            [&] { return pane_format("#{pane_width}x#{pane_height}", target) == size; }, 30s,
            50ms)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the pane never became " << size;
  }
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 30s,
                const std::string& target = "t") const {
    return testing::wait_until(
        [&] { return screen(false, target).find(text) != std::string::npos; }, timeout, 50ms);
  }
  // Waits until the client's status row names `mode` as its view; on failure, the last screen.
  ::testing::AssertionResult wait_mode(const std::string& mode,
                                       std::chrono::milliseconds timeout = 30s,
                                       const std::string& target = "t") const {
    std::string last;
    if (testing::wait_until(
            [&] {
              last = screen(false, target);
              return shows_mode(last, mode);
            },
            timeout, 50ms)) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no " << mode << " on the status row:\n" << last;
  }
  // Sends `keys` until the client takes them, as `taken` tells from its screen. Keys typed on
  // right after a change the client did not ask for are held back until typing pauses: the
  // status row counts them ("… held back until you pause", then "… held back"), and once the
  // pause has come the keys are sent again. On failure, the last screen.
  ::testing::AssertionResult keys_taken(const std::vector<std::string>& names,
                                        const std::function<bool(const std::string&)>& taken,
                                        const std::string& target = "t") const {
    std::string last;
    const auto seen = [&](bool or_held_back) {
      return testing::wait_until(
          [&] {
            last = screen(false, target);
            if (taken(last)) return true;
            const std::string row = status_row(last);
            return or_held_back && row.find(" held back") != std::string::npos &&
                   row.find("until you pause") == std::string::npos;
          },
          30s, 50ms);
    };
    keys(names, target);
    if (seen(true) && !taken(last)) {
      keys(names, target);
      seen(false);
    }
    if (taken(last)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "keys not taken:\n" << last;
  }
  // Another window of the same server running `command`, named `name`, at the session's next
  // free index.
  void window(const std::string& name, const std::string& command) const {
    run({"new-window", "-d", "-n", name, "-t", "t:", command});
  }
  // The process the pane's shell runs in the foreground (the client), or -1.
  pid_t client_pid(const std::string& target = "t") const {
    const pid_t shell = std::stoi(pane_format("#{pane_pid}", target));
    return child_of(shell);
  }

  static pid_t child_of(pid_t parent) {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return -1;
    pid_t found = -1;
    while (dirent* entry = ::readdir(proc)) {
      const std::string name = entry->d_name;
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat("/proc/" + name + "/stat");
      std::string line;
      std::getline(stat, line);
      // pid (comm) state ppid ...
      const std::size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      if (ppid == parent) {
        found = std::stoi(name);
        break;
      }
    }
    ::closedir(proc);
    return found;
  }

 private:
  const Sandbox& box_;
  std::filesystem::path socket_;
};

// The command line of a process, one argument per entry.
inline std::vector<std::string> process_args(pid_t pid) {
  const std::string raw = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    const std::size_t end = raw.find('\0', start);
    args.push_back(raw.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return args;
}

// The pids of the running daemons (a program named tolvod) whose command line holds `word` as
// one argument.
inline std::vector<pid_t> daemons_with_arg(const std::string& word) {
  std::vector<pid_t> pids;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (proc == nullptr) return pids;
  while (dirent* entry = ::readdir(proc.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::vector<std::string> args;
    try {
      const std::string state = read_file("/proc/" + name + "/stat");
      if (state.find(") Z") != std::string::npos) continue;  // ended, not yet reaped
      args = process_args(pid);
    } catch (const std::exception&) {
      continue;  // it ended while we read it (the read fails with ESRCH)
    }
    if (args.empty() || std::filesystem::path(args.front()).filename() != "tolvod") continue;
    for (const std::string& arg : args) {
      if (arg == word) {
        pids.push_back(pid);
        break;
      }
    }
  }
  return pids;
}

}  // namespace tolvo::e2e

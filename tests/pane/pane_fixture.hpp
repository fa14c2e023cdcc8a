/*
 * A shared fixture for pane tests: PaneTest owns an event channel and a pane table, and spawn puts
 * each pane into the table so that TearDown can take them all and end their children. Helpers
 * build /bin/sh launch specs, read screen text through with_screen, and poll with wait_until.
 * live_session_members finds a session's live processes by scanning /proc, and unreaped_child
 * looks at an ended child without reaping it.
 */
#pragma once

// A pane table with real panes on real pseudo-terminals, and the waits the pane tests share.

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "proto/terminal_snapshot_json.hpp"
#include "session/event_items.hpp"
#include "supervisor/core/events.hpp"
#include "supervisor/pane/pane.hpp"
#include "testing/testing.hpp"
#include "vt/snapshot.hpp"

namespace tolvo::proto {
// Lets gtest print a span in a failure message with its text, colours and attributes.
inline void PrintTo(const TerminalSpan& span, std::ostream* os) {
  *os << "{\"" << span.text << "\" fg " << json::to_json(span.style.foreground) << " bg "
      << json::to_json(span.style.background) << " attrs " << int(span.style.attributes) << "}";
}
}  // namespace tolvo::proto

namespace tolvo::supervisor::pane::testing {

using namespace std::chrono_literals;

// Args become {"-c", script}, so any args a caller appends reach the script as $0, $1 and so on.
inline PaneLaunchSpec sh_spec(const std::string& id, const std::string& script,
                              std::uint16_t rows = 24, std::uint16_t cols = 80) {
  PaneLaunchSpec spec;
  spec.pane_id = id;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.size.rows = rows;
  spec.size.cols = cols;
  return spec;
}

inline std::string bytes_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The messages of an exception's chain, outermost first.
template <class F>
std::vector<std::string> error_of(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return tolvo::error_chain(e);
  }
  return {};
}

// Processes of a session that are still alive (zombies do not count).
inline std::vector<pid_t> live_session_members(pid_t sid) {
  std::vector<pid_t> out;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    // Only entries that start with a digit from 1 to 9 are process ids; "self" and the other
    // entries are skipped.
    if (name[0] < '1' || name[0] > '9') continue;
    std::string stat = slurp(std::string("/proc/") + name + "/stat");
    // The command name in parentheses may hold spaces or ')', so parsing starts after the last
    // ')', and +2 skips ") " to reach the state, ppid, pgrp and session fields.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    char state = '?';
    int ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(stat.c_str() + close + 2, "%c %d %d %d", &state, &ppid, &pgrp, &session) != 4)
      continue;
    // 'Z' (zombie) and 'X' (dead) are left out, so a child that ended but was not reaped does not
    // count as live.
    if (session == sid && state != 'Z' && state != 'X') out.push_back(std::atoi(name));
  }
  ::closedir(dir);
  return out;
}

// Whether `pid` is a child of this process that has ended and waits to be reaped.
inline bool unreaped_child(pid_t pid) {
  // WNOWAIT leaves the child waitable, so this check reaps nothing; with WNOHANG the call returns
  // 0 with si_pid 0 when nothing has ended, which is why si_pid is compared.
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

class PaneTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // take_all empties the table, and errors from terminate_child are swallowed so that one
    // failing pane neither stops the rest from ending nor fails the teardown.
    for (auto& [id, h] : table.take_all()) {
      try {
        terminate_child(*h);
      } catch (...) {
      }
    }
  }

  std::shared_ptr<PaneHandle> spawn(PaneLaunchSpec spec) {
    auto handle = spawn_pane(spec, events);
    // The pane goes into the table as well as to the caller, so TearDown still ends it if the test
    // fails first.
    table.insert(spec.pane_id, handle);
    return handle;
  }

  std::string screen_text(const std::string& id) {
    auto h = table.find(id);
    // The id must name a pane in the table.
    return h->with_screen([](const vt::Terminal& t) { return vt::terminal_snapshot(t).contents; });
  }

  // Waits until the pane's screen shows `needle`.
  bool wait_for_screen(const std::string& id, const std::string& needle,
                       std::chrono::milliseconds timeout = 20s) {
    return tolvo::testing::wait_until(
        [&] { return screen_text(id).find(needle) != std::string::npos; }, timeout);
  }

  void type(const std::string& id, const std::string& text) {
    write_input(table, id, as_bytes(text));
  }

  // Waits for the child's exit and the end of its output.
  std::optional<PaneExit> wait_for_end(PaneHandle& h, std::chrono::milliseconds timeout = 20s) {
    std::optional<PaneExit> exit;
    tolvo::testing::wait_until(
        [&] {
          // Once an exit has been seen it is kept, and polling goes on until the output has closed
          // too; if the output never closes before the timeout, the result is nullopt even when an
          // exit was seen.
          if (!exit) exit = h.poll_exit();
          return exit && h.output_closed();
        },
        timeout);
    return h.output_closed() ? exit : std::nullopt;
  }

  supervisor::EventChannel events;
  PaneTable table;
};

}  // namespace tolvo::supervisor::pane::testing

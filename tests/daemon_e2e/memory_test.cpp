// The daemon's memory after a pane was made as large as a screen can be: once the screen is
// small again, or the pane is closed, the daemon gives what the large one took back to the
// system. And after panes that filled their history go, round after round: the daemon returns
// to where it was and does not grow with each round.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/daemon.hpp"

namespace tolvo::e2e {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kKeepsFreedMemory = true;
#elif defined(__has_feature)
constexpr bool kKeepsFreedMemory = __has_feature(thread_sanitizer);
#else
constexpr bool kKeepsFreedMemory = false;
#endif

// The resident set of a process in KiB, from /proc; 0 when it cannot be read.
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

TEST(Memory, ALargeScreenThatShrinksGivesItsMemoryBack) {
  if (kKeepsFreedMemory) {
    GTEST_SKIP() << "ThreadSanitizer's allocator keeps what is freed and cannot be purged";
  }
  Sandbox box;
  Daemon daemon(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  Client c(box.socket);
  c.greet();
  ASSERT_EQ(error_text(c.request(R"({"type":"get_snapshot"})")), "");
  const long before = resident_kib(daemon.pid());

  // Any client may ask for this; the screen is clamped to 1000 x 2000 cells of 16 bytes.
  ASSERT_EQ(
      error_text(c.request(R"({"type":"resize","pane_id":"pane-1","rows":65535,"cols":65535})")),
      "");
  const long peak = resident_kib(daemon.pid());
  ASSERT_GT(peak - before, 24 * 1024)
      << "the large screen took no room: " << before << " KiB, " << peak << " KiB";

  ASSERT_EQ(error_text(c.request(R"({"type":"resize","pane_id":"pane-1","rows":24,"cols":80})")),
            "");
  // Most of it goes back (a little stays in what the allocator keeps for itself).
  const long bound = before + (peak - before) / 3;
  auto given_back = [&](const char* what) {
    long after = 0;
    EXPECT_TRUE(testing::wait_until([&] {
      after = resident_kib(daemon.pid());
      return after <= bound;
    })) << what
        << ": before " << before << " KiB, large " << peak << " KiB, after " << after << " KiB";
  };
  given_back("shrunk");

  // The same when a pane goes while its screen is large.
  ASSERT_EQ(error_text(c.request(R"({"type":"create_tab"})")), "");
  ASSERT_EQ(
      error_text(c.request(R"({"type":"resize","pane_id":"pane-2","rows":65535,"cols":65535})")),
      "");
  ASSERT_GT(resident_kib(daemon.pid()) - before, 24 * 1024);
  ASSERT_EQ(error_text(c.request(R"({"type":"close_focused_pane","pane_id":"pane-2"})")), "");
  given_back("closed");
  force_stop(daemon, box);
}


// What the panes of one round were: their tabs and panes.
struct Opened {
  std::vector<std::string> tabs;
  std::vector<std::string> panes;
};

// Opens `count` tabs and types into each pane a command that prints `lines` lines of 80
// characters and then creates a file in `done`; returns what it opened and the files to wait for.
Opened open_printing_tabs(Client& c, int count, int lines, const std::filesystem::path& done,
                          std::vector<std::filesystem::path>& markers) {
  std::vector<std::string> before;
  for (const auto& w : c.greet().session.workspaces) {
    for (const auto& t : w.tabs) before.push_back(t.id);
  }
  for (int i = 0; i < count; ++i) {
    EXPECT_EQ(error_text(c.request(R"({"type":"create_tab"})")), "");
  }
  Opened opened;
  for (const auto& w : snapshot_of(c.request(R"({"type":"get_snapshot"})")).session.workspaces) {
    for (const auto& t : w.tabs) {
      if (std::find(before.begin(), before.end(), t.id) != before.end()) continue;
      opened.tabs.push_back(t.id);
      for (const auto& p : t.panes) opened.panes.push_back(p.id);
    }
  }
  for (const auto& pane : opened.panes) {
    markers.push_back(done / (pane + "-" + std::to_string(markers.size())));
    const std::string command =
        "awk 'BEGIN { s = sprintf(\"%72s\", \"\"); gsub(/ /, \"x\", s); for (i = 0; i < " +
        std::to_string(lines) + "; i++) printf \"%08d%s\\n\", i, s }'; echo END-$((40+2)) > " +
        markers.back().string() + "\n";
    EXPECT_EQ(error_text(c.request(R"({"type":"pty_input","pane_id":")" + pane +
                                   R"(","data":)" + bytes_json(command) + "}")),
              "");
  }
  return opened;
}

TEST(Memory, PanesThatFilledTheirHistoryGiveItBackWhenTheyGo) {
  if (kKeepsFreedMemory) {
    GTEST_SKIP() << "ThreadSanitizer's allocator keeps what is freed and cannot be purged";
  }
  Sandbox box;
  Daemon daemon(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  const std::filesystem::path done = box.tmp / "done";
  std::filesystem::create_directories(done);
  {
    Client c(box.socket);
    c.greet();
  }
  const long start = resident_kib(daemon.pid());
  std::vector<std::filesystem::path> markers;
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    Opened opened;
    {
      // Closed while the panes print: nobody reads their output but the daemon.
      Client c(box.socket);
      opened = open_printing_tabs(c, 8, 12000, done, markers);
    }
    ASSERT_TRUE(testing::wait_until(
        [&] {
          return std::all_of(markers.begin(), markers.end(),
                             [](const auto& m) { return std::filesystem::exists(m); });
        },
        180s))
        << "the panes did not finish printing";
    Client c(box.socket);
    c.greet();
    // Every pane has taken in all of its output: the line after the last one is on its screen.
    for (const auto& pane : opened.panes) {
      ASSERT_TRUE(testing::wait_until([&] {
        auto reply = c.request(R"({"type":"read_pane_text","pane_id":")" + pane +
                               R"(","lines":5})");
        const auto* text = std::get_if<proto::server::PaneText>(&reply);
        return text && text->contents.find("00011999x") != std::string::npos;
      }));
    }
    const long peak = resident_kib(daemon.pid());
    for (const auto& tab : opened.tabs) {
      ASSERT_EQ(error_text(c.request(R"({"type":"close_tab","tab_id":")" + tab + "\"}")), "");
    }
    // What the histories took goes back, whatever thread held it: the daemon ends the round
    // with at most a third of what the round added on top of where it started.
    const long bound = start + (peak - start) / 3;
    long after = 0;
    EXPECT_TRUE(testing::wait_until([&] {
      after = resident_kib(daemon.pid());
      return after <= bound;
    })) << "round " << round + 1 << ": before " << start << " KiB, with the panes " << peak
        << " KiB, after they went " << after << " KiB";
  }
  force_stop(daemon, box);
}

}  // namespace
}  // namespace tolvo::e2e

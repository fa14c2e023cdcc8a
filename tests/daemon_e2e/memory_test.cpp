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

// Every pane but the first (started before the file `go` exists) prints `lines` lines of 80
// characters, then leaves a file in `done`.
std::string printing_pane_script(const std::filesystem::path& go,
                                 const std::filesystem::path& done) {
  return "[ -e '" + go.string() + "' ] || exec sleep 600; " +
         "awk 'BEGIN { s = sprintf(\"%72s\", \"\"); gsub(/ /, \"x\", s); "
         "for (i = 0; i < '\"$0\"'; i++) printf \"%08d%s\\n\", i, s }'; : > '" +
         done.string() + "'/$$; exec sleep 600";
}

std::vector<std::string> tab_ids(const proto::SessionSnapshot& snapshot) {
  std::vector<std::string> out;
  for (const auto& w : snapshot.session.workspaces) {
    for (const auto& t : w.tabs)
      out.push_back(t.id);
  }
  return out;
}

std::size_t files_in(const std::filesystem::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
    ++n;
  return n;
}

TEST(Memory, PanesThatFilledTheirHistoryGiveItBackWhenTheyGo) {
  if (kKeepsFreedMemory) {
    GTEST_SKIP() << "ThreadSanitizer's allocator keeps what is freed and cannot be purged";
  }
  Sandbox box;
  const std::filesystem::path go = box.tmp / "go";
  const std::filesystem::path done = box.tmp / "done";
  std::filesystem::create_directories(done);
  Daemon daemon(box, Daemon::on_socket(box, {"--command", "/bin/sh", "--", "-c",
                                             printing_pane_script(go, done), "12000"}));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  {
    Client c(box.socket);
    c.greet();
  }
  const long start = resident_kib(daemon.pid());
  testing::write_text(go, "");
  constexpr std::size_t kTabs = 8;
  long first_after = 0;
  long first_added = 0;
  for (int round = 1; round <= 3; ++round) {
    Client c(box.socket);
    const std::vector<std::string> kept = tab_ids(c.greet());
    for (std::size_t i = 0; i < kTabs; ++i) {
      ASSERT_EQ(error_text(c.request(R"({"type":"create_tab"})")), "");
    }
    proto::SessionSnapshot now;
    ASSERT_TRUE(testing::wait_until([&] {
      now = snapshot_of(c.request(R"({"type":"get_snapshot"})"));
      return tab_ids(now).size() == kept.size() + kTabs;
    }));
    ASSERT_TRUE(testing::wait_until([&] { return files_in(done) == kTabs * round; }, 180s))
        << files_in(done) << " panes finished printing";
    std::vector<std::string> opened;
    for (const auto& w : now.session.workspaces) {
      for (const auto& t : w.tabs) {
        if (std::find(kept.begin(), kept.end(), t.id) != kept.end()) continue;
        opened.push_back(t.id);
        // The daemon has taken in all of the pane's output: its last line is on the screen.
        for (const auto& p : t.panes) {
          ASSERT_TRUE(testing::wait_until([&] {
            auto reply =
                c.request(R"({"type":"read_pane_text","pane_id":")" + p.id + R"(","lines":3})");
            const auto* text = std::get_if<proto::server::PaneText>(&reply);
            return text && text->contents.find("00011999x") != std::string::npos;
          }));
        }
      }
    }
    const long peak = resident_kib(daemon.pid());
    for (const auto& tab : opened) {
      ASSERT_EQ(error_text(c.request(R"({"type":"close_tab","tab_id":")" + tab + "\"}")), "");
    }
    // What the panes held goes back, whichever of the daemon's threads took it: the round ends
    // with at most three quarters of what it added on top of where the daemon started (under
    // AddressSanitizer a half stays, in its own books; a daemon that keeps it all ends each round
    // where its panes took it).
    const long bound = start + (peak - start) * 3 / 4;
    long after = 0;
    EXPECT_TRUE(testing::wait_until([&] {
      after = resident_kib(daemon.pid());
      return after <= bound;
    })) << "round "
        << round << ": before " << start << " KiB, with the panes " << peak
        << " KiB, after they went " << after << " KiB";
    // And the daemon does not grow from round to round.
    if (round == 1) {
      first_after = after;
      first_added = peak - start;
    }
    EXPECT_LE(after, first_after + first_added / 4)
        << "round " << round << " ended at " << after << " KiB, the first at " << first_after
        << " KiB";
  }
  force_stop(daemon, box);
}

}  // namespace
}  // namespace tolvo::e2e

// The session survives the daemon: an orderly stop, and a kill at any moment.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <random>
#include <thread>

#include "e2e/daemon.hpp"

namespace tolvo::e2e {
namespace {

// What restore must bring back of each tab, in order.
struct TabSig {
  // Tab ids alone would not do: each tab also carries its workspace's id and name, so a restore
  // that moves a tab to another workspace or loses a workspace name compares unequal.
  std::string workspace_id, workspace_name, tab_id, tab_name;
  std::vector<std::string> panes;
  friend bool operator==(const TabSig&, const TabSig&) = default;
};
using Layout = std::vector<TabSig>;

// Flattens every workspace into one list of tabs in snapshot order, each with its pane ids in
// order, so two layouts are equal only with the same tab order and pane order.
Layout layout_of(const proto::SessionSnapshot& s) {
  Layout out;
  for (const auto& w : s.session.workspaces) {
    for (const auto& t : w.tabs) {
      TabSig sig{w.id, w.name, t.id, t.name, {}};
      for (const auto& p : t.panes)
        sig.panes.push_back(p.id);
      out.push_back(std::move(sig));
    }
  }
  return out;
}

// Used only in failure messages; a tab t1 named n2 with panes p1 and p2 prints as "t1(n2: p1 p2)
// ", and workspaces do not appear.
std::string describe(const Layout& layout) {
  std::string out;
  for (const auto& t : layout) {
    out += t.tab_id + "(" + t.tab_name + ":";
    for (const auto& p : t.panes)
      out += " " + p;
    out += ") ";
  }
  return out;
}

// A layout change on its way when the daemon was killed.
struct Change {
  enum class Kind { kCreateTab, kRenameTab, kSplit, kCloseTab } kind;
  std::string target;  // tab id, or the pane id for a split
  // Set only for kRenameTab; the other kinds leave it empty.
  std::string name;
};

// Whether `now` is `before` with `change` applied.
bool is_applied(const Layout& before, const Layout& now, const Change& change) {
  using K = Change::Kind;
  switch (change.kind) {
    case K::kCreateTab: {
      // The new tab may appear at any position: removing every tab whose id was not in `before`
      // must give `before` back exactly. For before [t1, t2] and now [t1, t3, t2] the rest is [t1,
      // t2], which matches.
      if (now.size() != before.size() + 1) return false;
      Layout rest;
      for (const auto& t : now) {
        bool known = std::any_of(before.begin(), before.end(),
                                 [&](const TabSig& b) { return b.tab_id == t.tab_id; });
        if (known) rest.push_back(t);
      }
      return rest == before;
    }
    case K::kRenameTab: {
      Layout expected = before;
      for (auto& t : expected) {
        if (t.tab_id == change.target) t.tab_name = change.name;
      }
      return now == expected;
    }
    case K::kSplit: {
      if (now.size() != before.size()) return false;
      // Tabs are paired by position. The tab that held the target pane must have exactly one more
      // pane, and the new pane must be last, because only the last is dropped before comparing:
      // before [p1] and now [p1, p5] trims to [p1] and passes, while [p5, p1] fails. Every other
      // tab must be unchanged.
      for (std::size_t i = 0; i < now.size(); ++i) {
        const auto& b = before[i];
        const auto& n = now[i];
        bool target = std::find(b.panes.begin(), b.panes.end(), change.target) != b.panes.end();
        TabSig trimmed = n;
        if (target) {
          if (n.panes.size() != b.panes.size() + 1) return false;
          trimmed.panes.pop_back();
        }
        if (!(trimmed == b)) return false;
      }
      return true;
    }
    case K::kCloseTab: {
      // Expected is `before` without the target tab, with the others in their old order.
      Layout expected;
      for (const auto& t : before) {
        if (t.tab_id != change.target) expected.push_back(t);
      }
      return now == expected;
    }
  }
  return false;
}

// Collects the names of entries in the daemon's folder that contain ".invalid"; the test requires
// this list to be empty after every start.
std::vector<std::string> quarantined(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().find(".invalid") != std::string::npos) {
      out.push_back(entry.path().filename().string());
    }
  }
  return out;
}

// Killed with SIGKILL at random moments while a client reshapes the session, the daemon always
// comes back with the last acknowledged layout or the one the change in flight made: the
// manifest is never torn.
TEST(Restart, KilledAtRandomMomentsFiftyTimes) {
  Sandbox box;
  // A fixed seed gives the same sequence of kill delays on every run, so a failing round can be
  // repeated.
  std::mt19937 random(20240613);
  Layout acked;
  std::optional<Change> in_flight;
  int counter = 0;
  int came_back_changed = 0;  // rounds where the change in flight had reached the manifest

  // Rounds 0 to 50 start 51 daemons. Rounds 0 to 49 each end in a kill, and round 50 only checks
  // the last restore before shutting down with exit status 0.
  for (int round = 0; round <= 50; ++round) {
    Daemon daemon(box, Daemon::on_socket(box), "round" + std::to_string(round));
    ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
    Client c(box.socket);
    Layout restored = layout_of(c.greet());
    ASSERT_TRUE(quarantined(box.tmp / "d").empty()) << "round " << round;
    if (round > 0) {
      EXPECT_NE(daemon.out().find("restored=true"), std::string::npos) << "round " << round;
      // Either the restore matches the last acknowledged layout, or the change sent without a
      // reply was saved whole. in_flight is empty when the kill fell between a reply and the next
      // request, and then only the first option is left.
      bool ok = restored == acked || (in_flight && is_applied(acked, restored, *in_flight));
      if (restored != acked) ++came_back_changed;
      ASSERT_TRUE(ok) << "round " << round << "\n acked:    " << describe(acked)
                      << "\n restored: " << describe(restored);
    }
    // Whatever came back, acknowledged or in flight, is the base for the next round's changes.
    acked = restored;
    in_flight.reset();
    if (round == 50) {
      RecordProperty("rounds_restored_with_the_change_in_flight", came_back_changed);
      c.request(R"({"type":"shutdown","force":true})");
      EXPECT_EQ(daemon.wait_exit(), 0);
      break;
    }

    // Drawn from 0 to 250 ms inclusive; a delay of 0 can kill the daemon before the first request
    // is answered.
    auto delay = std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(random));
    pid_t pid = daemon.pid();
    std::jthread killer([pid, delay] {
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
    });

    // The loop has no exit of its own: only an exception ends it, and a std::runtime_error is
    // absorbed below.
    try {
      for (;;) {
        Change change;
        std::string body;
        // The next change is chosen from the acknowledged layout. A newest tab whose name does not
        // start with "n" is renamed n1, n2 and so on. A renamed tab with one pane is then split
        // once, and otherwise a new tab is created. At four tabs the second tab is closed instead.
        std::string newest_tab = acked.back().tab_id;
        if (acked.size() >= 4) {
          // Closing index 1 rather than the newest keeps the tab just created, which then gets
          // renamed next.
          change = {Change::Kind::kCloseTab, acked[1].tab_id, ""};
          body = R"({"type":"close_tab","tab_id":")" + change.target + "\"}";
        } else if (acked.back().tab_name.rfind("n", 0) != 0) {
          change = {Change::Kind::kRenameTab, newest_tab, "n" + std::to_string(++counter)};
          body = R"({"type":"rename_tab","tab_id":")" + newest_tab + R"(","name":")" + change.name +
                 "\"}";
        } else if (acked.back().panes.size() == 1) {
          change = {Change::Kind::kSplit, acked.back().panes[0], ""};
          body = R"({"type":"split_pane","pane_id":")" + change.target +
                 R"(","direction":"vertical"})";
        } else {
          change = {Change::Kind::kCreateTab, "", ""};
          body = R"({"type":"create_tab"})";
        }
        // Set before the request goes out, so a kill that lands after the daemon saved the change
        // but before its reply arrived still finds the change to compare with.
        in_flight = change;
        auto reply = c.request(body);
        EXPECT_EQ(error_text(reply), "") << body;
        Layout now = layout_of(snapshot_of(reply));
        EXPECT_TRUE(is_applied(acked, now, change)) << body;
        acked = now;
        in_flight.reset();
      }
    } catch (const std::runtime_error&) {
      // The daemon died under the client.
    }
    killer.join();
    // wait_exit is expected to report death by SIGKILL as 128 + 9 = 137.
    EXPECT_EQ(daemon.wait_exit(), 128 + SIGKILL);
  }
}

// Maps each pane id to its working directory across all workspaces and tabs. std::map keeps ids
// sorted, so two results compare equal without regard to tab order.
std::map<std::string, std::string> working_dirs(const proto::SessionSnapshot& s) {
  std::map<std::string, std::string> out;
  for (const auto& w : s.session.workspaces) {
    for (const auto& t : w.tabs) {
      for (const auto& p : t.panes)
        out[p.id] = p.working_dir;
    }
  }
  return out;
}

// The parameter picks how the first daemon ends: false stops it with a forced shutdown request,
// and true kills it with kill9.
class Restore : public ::testing::TestWithParam<bool> {};

// Layout, names and working directories come back after an orderly stop and after a kill.
TEST_P(Restore, LayoutNamesAndWorkingDirectories) {
  const bool killed = GetParam();
  Sandbox box;
  // A two-level folder, so the saved and restored directory must keep more than one path
  // component.
  std::filesystem::create_directories(box.work / "deep" / "er");
  proto::SessionSnapshot before;
  {
    Daemon daemon(box, Daemon::on_socket(box), "first");
    ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
    Client c(box.socket);
    c.greet();
    ASSERT_EQ(error_text(c.request(
                  R"({"type":"rename_workspace","workspace_id":"workspace-1","name":"proj"})")),
              "");
    auto tab = snapshot_of(c.request(R"({"type":"create_tab"})"));
    // The new tab is the last of workspace 0, and its single pane is the one split below.
    std::string tab_id = tab.session.workspaces[0].tabs.back().id;
    std::string pane_id = tab.session.workspaces[0].tabs.back().panes[0].id;
    ASSERT_EQ(error_text(
                  c.request(R"({"type":"rename_tab","tab_id":")" + tab_id + R"(","name":"work"})")),
              "");
    auto split = snapshot_of(c.request(R"({"type":"split_pane","pane_id":")" + pane_id +
                                       R"(","direction":"horizontal"})"));
    std::string split_id = split.session.workspaces[0].tabs.back().panes.back().id;
    // The reply is not checked; the outcome is judged only by the directory that a later snapshot
    // reports for the new pane.
    c.request(R"({"type":"pty_input","pane_id":")" + split_id + R"(","data":)" +
              bytes_json("cd deep/er\n") + "}");
    // The pane monitor notices the new directory and saves it.
    ASSERT_TRUE(testing::wait_until(
        [&] {
          before = snapshot_of(c.request(R"({"type":"get_snapshot"})"));
          // Polled every 100 ms for up to 20 s. `before` keeps the last snapshot taken, which
          // becomes the reference that the restore is compared with.
          return working_dirs(before)[split_id] == (box.work / "deep/er").string();
        },
        20s, 100ms));
    if (killed) {
      ASSERT_TRUE(testing::wait_until([&] {
        // Before a kill, the session file on disk must already hold the new directory. Otherwise
        // the kill could come before the save and the restore would show the old directory.
        return read_file(box.tmp / "d/t.session-v1.json").find("deep/er") != std::string::npos;
      }));
      daemon.kill9();
    } else {
      c.request(R"({"type":"shutdown","force":true})");
      ASSERT_EQ(daemon.wait_exit(), 0) << daemon.err();
    }
  }
  // Same sandbox, so the second daemon finds the session state left by the first.
  Daemon again(box, Daemon::on_socket(box), "again");
  ASSERT_TRUE(again.wait_ready()) << again.err();
  EXPECT_NE(again.out().find("restored=true"), std::string::npos);
  Client c(box.socket);
  auto after = c.greet();
  EXPECT_EQ(layout_of(after), layout_of(before));
  EXPECT_EQ(working_dirs(after), working_dirs(before));
  EXPECT_EQ(after.session.workspaces[0].name, "proj");
  EXPECT_EQ(after.session.workspaces[0].tabs.back().name, "work");
  c.request(R"({"type":"shutdown","force":true})");
  EXPECT_EQ(again.wait_exit(), 0);
}

// Names the two instances Stopped and Killed from the parameter.
INSTANTIATE_TEST_SUITE_P(AfterStopAndKill, Restore, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Killed" : "Stopped"; });

}  // namespace
}  // namespace tolvo::e2e

// A pane whose program has ended, as the built tolvod keeps it: the process is reaped as soon as
// its end is seen, while the pane stays with its exit status and last output; what the program
// left running in its session still goes when the pane is closed.

#include <gtest/gtest.h>

#include <string>

#include "e2e/ctl.hpp"

namespace tolvo::e2e {
namespace {

class PaneExit : public CtlWithDaemon {
 protected:
  proto::Pane pane(const std::string& id) {
    const proto::SessionSnapshot now = snapshot();
    for (const auto& workspace : now.session.workspaces) {
      for (const auto& tab : workspace.tabs) {
        for (const auto& p : tab.panes) {
          if (p.id == id) return p;
        }
      }
    }
    throw std::runtime_error("no pane " + id);
  }

  // The pane once the daemon reports its exit; none when it does not in time.
  std::optional<proto::Pane> exited(const std::string& id) {
    std::optional<proto::Pane> found;
    testing::wait_until(
        [&] {
          proto::Pane p = pane(id);
          if (p.runtime.process_status == proto::ProcessStatus::Exited) found = p;
          return found.has_value();
        },
        60s);
    return found;
  }

  // A process the daemon started that has ended and waits for the daemon to reap it.
  bool zombie_of_daemon(pid_t pid) {
    const std::string stat = testing::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    return !stat.empty() && !testing::process_running(pid) &&
           testing::parent_of(pid) == daemon_->pid();
  }
};

// The number after `key` in the pane's screen.
pid_t number_after(const proto::Pane& pane, const std::string& key) {
  const std::string& text = pane.terminal.contents;
  for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
    const std::size_t from = at + key.size();
    const std::size_t to = text.find_first_not_of("0123456789", from);
    if (to != from) return static_cast<pid_t>(std::stol(text.substr(from, to - from)));
  }
  return 0;
}

TEST_F(PaneExit, AnEndedShellIsReapedAndThePaneKeepsItsExit) {
  ok({"input", "--pane", "pane-1", "echo shell=$$; exit 3\r"});
  const auto ended = exited("pane-1");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->runtime.exit_code, 3u);
  const pid_t shell = number_after(*ended, "shell=");
  ASSERT_GT(shell, 1) << ended->terminal.contents;

  EXPECT_TRUE(testing::wait_until([&] { return !zombie_of_daemon(shell); }))
      << "the shell that ended is still a zombie of the daemon";
  const proto::Pane kept = pane("pane-1");
  EXPECT_EQ(kept.runtime.process_status, proto::ProcessStatus::Exited);
  EXPECT_EQ(kept.runtime.exit_code, 3u);
  EXPECT_NE(kept.terminal.contents.find("shell=" + std::to_string(shell)), std::string::npos)
      << kept.terminal.contents;
}

// A job in a group of its own outlives the shell that started it; closing the pane's tab ends it,
// and leaves no zombie behind.
TEST_F(PaneExit, ClosingThePaneEndsWhatTheShellLeftRunning) {
  ok({"tab", "create"});
  ok({"input", "--pane", "pane-2",
      "set -m; sleep 1000 </dev/null >/dev/null 2>&1 & echo shell=$$ job=$!; exit 4\r"});
  const auto ended = exited("pane-2");
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->runtime.exit_code, 4u);
  const pid_t shell = number_after(*ended, "shell=");
  const pid_t job = number_after(*ended, "job=");
  ASSERT_GT(shell, 1) << ended->terminal.contents;
  ASSERT_GT(job, 1) << ended->terminal.contents;
  EXPECT_TRUE(testing::process_running(job));

  std::string tab;
  const proto::SessionSnapshot now = snapshot();
  for (const auto& t : now.session.workspaces.at(0).tabs) {
    if (t.panes.size() == 1 && t.panes[0].id == "pane-2") tab = t.id;
  }
  ASSERT_FALSE(tab.empty());
  ok({"tab", "close", tab});
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_running(job); }));
  EXPECT_TRUE(testing::wait_until([&] { return !zombie_of_daemon(shell); }));
}

}  // namespace
}  // namespace tolvo::e2e

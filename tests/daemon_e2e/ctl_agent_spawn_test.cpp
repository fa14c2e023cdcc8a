// tolvoctl agent spawn, stop, freeze and unfreeze against the built tolvod, with one agent at a
// time allowed and the stand-in agent of tests/fixtures/agents.

#include <gtest/gtest.h>

#include "base/json/codec.hpp"
#include "e2e/ctl.hpp"
#include "proto/session_snapshot_json.hpp"

namespace tolvo::e2e {
namespace {

const std::filesystem::path kAgent =
    std::filesystem::path(TOLVO_SOURCE_DIR) / "tests/fixtures/agents/agent";

class AgentSpawnCtl : public CtlWithDaemon {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(record_);
    box_.extra_env = {{"AGENT_RECORD", record_.string()}};
    daemon_.emplace(box_, Daemon::on_socket(box_, {"--max-active-agents", "1",
                                                   "--max-agents-per-workspace", "1"}));
    ASSERT_TRUE(daemon_->wait_ready()) << daemon_->err();
  }

  std::vector<std::string> spawn_args(const std::string& name, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"agent", "spawn",     "--name",
                                     name,    "--program", kAgent.string()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // Where the pane is: its tab's name and the ids of that tab's panes.
  std::pair<std::string, std::vector<std::string>> tab_of(const std::string& pane_id) {
    const auto s = snapshot();
    for (const auto& tab : s.session.workspaces.front().tabs) {
      std::vector<std::string> ids;
      for (const auto& pane : tab.panes)
        ids.push_back(pane.id);
      if (std::find(ids.begin(), ids.end(), pane_id) != ids.end()) return {tab.name, ids};
    }
    return {};
  }
  bool agent_ran(const std::string& name) {
    return testing::wait_until([&] { return std::filesystem::exists(record_ / name); }, 30s);
  }

  std::filesystem::path record_ = box_.tmp / "agents";
};

TEST_F(AgentSpawnCtl, TabSplitQueueStopAndFreeze) {
  const std::string shell = snapshot().session.workspaces.front().tabs.front().panes.front().id;

  // A new tab, named after the agent; the reply is the new pane.
  auto first = json::from_json<proto::Pane>(ok(spawn_args("first")));
  EXPECT_EQ(first.agent.name, "first");
  EXPECT_EQ(tab_of(first.id).first, "first");
  ASSERT_TRUE(agent_ran("first"));

  // The budget is full: the next spawns are queued, each with its place in line.
  auto queued = ok(spawn_args("second", {"--split-pane", shell, "--title", "Second"}));
  EXPECT_NE(queued.find("\n  \"position\": 1,\n"), std::string::npos) << queued;
  EXPECT_NE(queued.find("\"id\": \"spawn-1\""), std::string::npos) << queued;
  EXPECT_NE(queued.find("\"task_title\": \"Second\""), std::string::npos) << queued;
  EXPECT_NE(queued.find("\n  \"status\": \"queued\"\n}\n"), std::string::npos) << queued;
  queued = ok(spawn_args("third", {"--tab-name", "later"}));
  EXPECT_NE(queued.find("\n  \"position\": 2,\n"), std::string::npos) << queued;
  fails(spawn_args("second"), "duplicate agent name: second");

  // Frozen, the queue stays put when room appears; unfrozen, its front starts: a split.
  ok({"agent", "freeze"});
  EXPECT_TRUE(snapshot().spawn_budget.frozen);
  ok({"agent", "stop", first.id});
  EXPECT_EQ(tab_of(first.id).first, "");
  EXPECT_EQ(snapshot().spawn_queue.size(), 2u);
  ok({"agent", "unfreeze"});
  EXPECT_FALSE(snapshot().spawn_budget.frozen);
  ASSERT_TRUE(agent_ran("second"));
  auto [shell_tab, beside] = tab_of(shell);
  ASSERT_EQ(beside.size(), 2u);
  EXPECT_EQ(snapshot().spawn_queue.size(), 1u);

  // Stopping one of two panes keeps the tab and starts the next in line.
  ok({"agent", "stop", "second"});
  EXPECT_EQ(tab_of(shell).second, std::vector<std::string>{shell});
  ASSERT_TRUE(agent_ran("third"));
  EXPECT_TRUE(snapshot().spawn_queue.empty());
  ok({"agent", "stop", "third"});

  // A split at once, when there is room.
  auto fourth = json::from_json<proto::Pane>(
      ok(spawn_args("fourth", {"--split-pane", shell, "--direction", "horizontal"})));
  EXPECT_EQ(tab_of(fourth.id).second, (std::vector<std::string>{shell, fourth.id}));
  fails({"agent", "stop", "pane-999"}, "unknown agent or pane: pane-999");
}

}  // namespace
}  // namespace tolvo::e2e

// tolvoctl against the built tolvod while panes flood and the daemon's side of every connection
// falls behind the broadcast: the daemon then sends a fresh snapshot between a command and its
// answer, and each command still reports what the daemon did with it.

#include <gtest/gtest.h>

#include <future>

#include "e2e/ctl.hpp"
#include "e2e/lagging_relay.hpp"

namespace tolvo::e2e {
namespace {

const std::string kAllowed =
    R"({"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}})"
    "\n";

class Lagging : public CtlWithDaemon {
 protected:
  std::future<CtlRun> start(const std::filesystem::path& socket, std::vector<std::string> args,
                            std::optional<std::string> input = std::nullopt) {
    return std::async(std::launch::async,
                      [this, socket, args = std::move(args), input = std::move(input)] {
                        return run_ctl(box_, args, socket, input);
                      });
  }
};

TEST_F(Lagging, EveryCommandGetsItsOwnAnswer) {
  // Three panes print as fast as they can: whole lines, so that each batch of output is large and
  // the events that wait for a connection soon weigh more than the daemon keeps for it.
  std::vector<std::string> panes;
  std::string tab;
  {
    Client c(box_.socket);
    c.greet();
    EXPECT_EQ(error_text(c.request(R"({"type":"create_tab"})")), "");
    const proto::SessionSnapshot made = snapshot_of(c.request(R"({"type":"create_tab"})"));
    for (const auto& t : made.session.workspaces.at(0).tabs) {
      for (const auto& pane : t.panes)
        panes.push_back(pane.id);
    }
    ASSERT_EQ(panes.size(), 3u);
    tab = made.session.workspaces.at(0).tabs.at(0).id;
    for (const auto& pane : panes) {
      EXPECT_EQ(error_text(c.request(R"({"type":"pty_input","pane_id":")" + pane + R"(","data":)" +
                                     bytes_json("yes " + std::string(75, 'f') + "\r") + "}")),
                "");
    }
  }

  // Every command but the bridges' polls waits until its connection has fallen behind.
  LaggingRelay relay(box_.tmp / "relay.sock", box_.socket, [](std::string_view line) {
    return line.find(R"("type":"get_snapshot")") == std::string_view::npos;
  });
  constexpr int kBridges = 6;
  std::vector<std::future<CtlRun>> bridges;
  for (int i = 0; i < kBridges; ++i) {
    bridges.push_back(start(
        relay.path(), {"hook", "request-approval", "--claude", "--timeout", "300"},
        R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"make"}})"));
  }
  auto renamed = start(relay.path(), {"tab", "rename", tab, "Flood"});
  auto refused = start(relay.path(), {"tab", "rename", "tab-404", "Flood"});
  auto read = start(relay.path(), {"pane", "read", "pane-1", "--lines", "5"});

  const CtlRun rename = renamed.get();
  ASSERT_EQ(rename.status, 0) << rename.err;
  // The answer shows the rename: a snapshot written after it stands for it, never one before.
  const auto printed = proto::parse_server_message(rename.out);
  const auto* shown = std::get_if<proto::server::Snapshot>(&printed);
  ASSERT_TRUE(shown) << rename.out.substr(0, 200);
  EXPECT_EQ(shown->snapshot.session.workspaces.at(0).tabs.at(0).name, "Flood");

  const CtlRun refusal = refused.get();
  EXPECT_EQ(refusal.status, 1);
  EXPECT_EQ(refusal.err, "Error: unknown tab\n");
  EXPECT_TRUE(refusal.out.empty()) << refusal.out.substr(0, 200);

  const CtlRun text = read.get();
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find(std::string(75, 'f')), std::string::npos) << text.out;

  // Every bridge opened its request and waits for it.
  std::vector<std::string> pending;
  ASSERT_TRUE(testing::wait_until(
      [&] {
        pending.clear();
        for (const auto& r : snapshot().requests) {
          if (r.status == proto::RequestState::Pending) pending.push_back(r.id);
        }
        return pending.size() == kBridges;
      },
      120s))
      << pending.size() << " requests open";
  // The floods end; the user approves every request.
  std::vector<std::future<CtlRun>> stops;
  for (const auto& pane : panes)
    stops.push_back(start(box_.socket, {"input", "--pane", pane, "\x03"}));
  for (auto& stop : stops) {
    const CtlRun run = stop.get();
    EXPECT_EQ(run.status, 0) << run.err;
  }
  std::vector<std::future<CtlRun>> approvals;
  for (const auto& id : pending)
    approvals.push_back(start(box_.socket, {"request", id, "approve"}));
  for (auto& approval : approvals) {
    const CtlRun run = approval.get();
    EXPECT_EQ(run.status, 0) << run.err;
  }
  for (auto& bridge : bridges) {
    const CtlRun run = bridge.get();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, kAllowed);
  }

  // Each held command was answered only after the daemon had sent its connection a catch-up.
  EXPECT_EQ(relay.held(), kBridges + 3);
  EXPECT_EQ(relay.lagged(), relay.held());
}

}  // namespace
}  // namespace tolvo::e2e

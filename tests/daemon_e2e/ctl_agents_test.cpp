// tolvoctl's agent family against the built tolvod with /bin/sh panes: list, budget, get,
// read, send, focus and wait, by pane id and by agent name.

#include <gtest/gtest.h>

#include "base/json/codec.hpp"
#include "e2e/ctl.hpp"
#include "proto/server_message_json.hpp"

namespace tolvo::e2e {
namespace {

class Agents : public CtlWithDaemon {
 protected:
  const proto::Pane& pane_of(const proto::SessionSnapshot& s, const std::string& id) {
    for (const auto& workspace : s.session.workspaces) {
      for (const auto& tab : workspace.tabs) {
        for (const auto& pane : tab.panes) {
          if (pane.id == id) return pane;
        }
      }
    }
    throw std::runtime_error("no pane " + id);
  }
  // Splits a pane; the new pane's id.
  std::string split(const std::string& pane) {
    Client c(box_.socket);
    c.greet();
    const auto before = snapshot();
    auto reply =
        c.request(R"({"type":"split_pane","pane_id":")" + pane + R"(","direction":"vertical"})");
    for (const auto& tab : snapshot_of(reply).session.workspaces[0].tabs) {
      for (const auto& p : tab.panes) {
        bool known = false;
        for (const auto& old : before.session.workspaces[0].tabs) {
          for (const auto& o : old.panes)
            known = known || o.id == p.id;
        }
        if (!known) return p.id;
      }
    }
    throw std::runtime_error("split made no pane");
  }
  // Waits until the pane's text holds `needle`; the text.
  std::string wait_for_text(const std::string& target, const std::string& needle) {
    std::string text;
    EXPECT_TRUE(testing::wait_until(
        [&] {
          text = ok({"agent", "read", target});
          return text.find(needle) != std::string::npos;
        },
        30s))
        << text;
    return text;
  }
  std::vector<std::string> listed_ids(const std::string& out) {
    std::vector<std::string> ids;
    for (const auto& pane : json::from_json<std::vector<proto::Pane>>(out))
      ids.push_back(pane.id);
    return ids;
  }
};

TEST_F(Agents, ListBudgetGet) {
  auto out = ok({"agent", "list"});
  EXPECT_EQ(out.rfind("[\n  {\n    \"id\": \"pane-1\",", 0), 0u) << out.substr(0, 100);
  EXPECT_EQ(listed_ids(out), std::vector<std::string>{"pane-1"});

  const std::string second = split("pane-1");
  const std::string third = split(second);
  const auto s = snapshot();
  std::vector<std::string> ids;
  for (const auto& pane : s.session.workspaces[0].tabs[0].panes)
    ids.push_back(pane.id);
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(listed_ids(ok({"agent", "list"})), ids);

  out = ok({"agent", "budget"});
  EXPECT_EQ(out.rfind("{\n  \"budget\": {\n    \"max_active_agents\": ", 0), 0u) << out;
  EXPECT_NE(out.find("\n  },\n  \"queue\": []\n}\n"), std::string::npos) << out;

  auto got = json::from_json<proto::Pane>(ok({"agent", "get", third}));
  EXPECT_EQ(got.id, third);
  EXPECT_EQ(got.working_dir, pane_of(s, third).working_dir);
  const std::string name = pane_of(s, "pane-1").agent.name;
  EXPECT_EQ(name, "sh");
  fails({"agent", "get", name}, "ambiguous agent or pane: sh");
  fails({"agent", "get", "pane-99"}, "unknown agent or pane: pane-99");
  // Every member that names a pane resolves it first.
  fails({"agent", "stop", "pane-99"}, "unknown agent or pane: pane-99");
  fails({"agent", "focus", name}, "ambiguous agent or pane: sh");
  fails({"agent", "wait", "pane-99", "--state", "running"}, "unknown agent or pane: pane-99");
}

TEST_F(Agents, SendReadAndFocusByNameAndId) {
  // While it is the only pane, "sh" names pane-1.
  ok({"agent", "send", "sh", "echo tolvo-$((6*7))", "--enter"});
  auto text = wait_for_text("sh", "\ntolvo-42");
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text, ok({"agent", "read", "pane-1"}));
  EXPECT_EQ(ok({"agent", "read", "pane-1", "--lines", "1"}).find("tolvo-42"), std::string::npos);

  // Standard input, typed as it is; no Enter without --enter.
  auto out = ok({"agent", "send", "pane-1", "--stdin"}, "echo from-$((2*21))");
  EXPECT_EQ(out.rfind("{\n  \"type\": \"snapshot\"", 0), 0u);
  ok({"agent", "send", "pane-1", "--stdin", "--enter"}, "-stdin\n");
  wait_for_text("pane-1", "\nfrom-42-stdin\n");
  fails({"agent", "send", "pane-1"}, "data or --stdin is required");

  ok({"tab", "create"});
  ASSERT_EQ(snapshot().session.workspaces[0].active_tab, "tab-2");
  out = ok({"agent", "focus", "pane-1"});
  EXPECT_EQ(snapshot_of(proto::parse_server_message(out)).session.workspaces[0].active_tab,
            "tab-1");
  EXPECT_EQ(snapshot().session.workspaces[0].tabs[0].focused_pane, "pane-1");
}

// Input that cannot travel in one protocol line is refused whole: nothing reaches the pane.
// The largest that fits arrives whole.
TEST_F(Agents, SendNeverTypesPartOfItsInput) {
  // A line over the limit (each byte travels as "97,"); and more than the tool reads.
  for (std::size_t size : {std::size_t{360} * 1024, std::size_t{2} * 1024 * 1024}) {
    fails({"agent", "send", "pane-1", "--stdin"}, "input does not fit in one 1 MiB protocol line",
          std::string(size, 'a'));
  }
  ok({"agent", "send", "pane-1", "echo after-$((1+1))", "--enter"});
  auto text = wait_for_text("pane-1", "\nafter-2\n");
  EXPECT_EQ(text.find("aaaa"), std::string::npos) << text.substr(0, 300);

  // 300 KiB in lines of 64 ("97," a byte), read by cat into a file: every byte arrives.
  const auto file = box_.tmp / "typed.txt";
  ok({"agent", "send", "pane-1", "stty -echo; cat > " + file.string(), "--enter"});
  std::string input;
  while (input.size() < 300 * 1024)
    input += std::string(63, 'a') + "\n";
  ok({"agent", "send", "pane-1", "--stdin"}, input);
  ok({"agent", "send", "pane-1", "\x04"});
  ASSERT_TRUE(testing::wait_until(
      [&] {
        std::error_code ec;
        return std::filesystem::file_size(file, ec) == input.size();
      },
      60s))
      << std::filesystem::file_size(file);
  EXPECT_EQ(read_file(file), input);
}

TEST_F(Agents, WaitForProcessAndAgentStates) {
  auto out = ok({"agent", "wait", "pane-1", "--state", "running"});
  auto pane = json::from_json<proto::Pane>(out);
  EXPECT_EQ(pane.id, "pane-1");
  EXPECT_EQ(pane.runtime.process_status, proto::ProcessStatus::Running);
  EXPECT_EQ(out.rfind("{\n  \"id\": \"pane-1\",", 0), 0u);

  // A time-out of 0 still looks once: a match prints, anything else fails at once.
  EXPECT_EQ(json::from_json<proto::Pane>(
                ok({"agent", "wait", "sh", "--state", "running", "--timeout", "0"}))
                .id,
            "pane-1");
  fails({"agent", "wait", "pane-1", "--state", "exited", "--timeout", "0"},
        "timed out waiting for agent state");
  fails({"agent", "wait", "pane-1", "--state", "waiting", "--timeout", "1"},
        "timed out waiting for agent state");

  // Waiting once a hook request is open for the pane.
  Client c(box_.socket);
  c.greet();
  auto opened = c.request(
      R"({"type":"open_hook_request","pane_id":"pane-1","kind":"question","body":"which?"})");
  ASSERT_TRUE(std::holds_alternative<proto::server::HookRequestOpened>(opened));
  pane = json::from_json<proto::Pane>(ok({"agent", "wait", "pane-1", "--state", "waiting"}));
  EXPECT_EQ(pane.runtime.agent_status, proto::AgentStatus::Waiting);

  // Exited, with its status, after the shell ends; the wait keeps looking until then.
  const std::string second = split("pane-1");
  ok({"agent", "send", second, "sleep 1; exit 3", "--enter"});
  pane = json::from_json<proto::Pane>(
      ok({"agent", "wait", second, "--state", "exited", "--timeout", "60"}));
  EXPECT_EQ(pane.id, second);
  EXPECT_EQ(pane.runtime.process_status, proto::ProcessStatus::Exited);
  EXPECT_EQ(pane.runtime.exit_code, 3u);
}

}  // namespace
}  // namespace tolvo::e2e

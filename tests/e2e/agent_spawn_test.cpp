// Agents started through the built daemon: refusals, placement, environment, the exit notice,
// and the spawn budget and queue. Agents and dax are stand-in scripts in tests/fixtures/agents.

#include <gtest/gtest.h>

#include "base/json/codec.hpp"
#include "e2e/daemon.hpp"
#include "proto/client_message.hpp"

namespace tolvo::e2e {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kFixtures =
    std::filesystem::path(TOLVO_SOURCE_DIR) / "tests/fixtures/agents";

// A sandbox, a daemon on its socket and a greeted client. The members are initialised in the order
// they are declared, so `box` must stay first: `record` and `dax_log` are built from `box.tmp`.
struct AgentDaemon {
  Sandbox box;
  std::filesystem::path record = box.tmp / "agents";
  std::filesystem::path dax_log = box.tmp / "dax.log";
  // Optional so that they are made in the constructor body, after `extra_env` is filled; the
  // daemon reads its environment when it starts.
  std::optional<Daemon> daemon;
  std::optional<Client> client;

  explicit AgentDaemon(std::vector<std::string> args = {}) {
    std::filesystem::create_directories(record);
    // The tests expect a slug named here, such as `known`, to pass the dax preflight, and any
    // other slug, such as `s`, to be refused as not registered.
    box.extra_env = {{"AGENT_RECORD", record.string()},
                     {"DAX_BIN", (kFixtures / "dax-status").string()},
                     {"DAX_STANDIN_LOG", dax_log.string()},
                     {"DAX_STANDIN_SLUGS", "known"}};
    daemon.emplace(box, Daemon::on_socket(box, std::move(args)));
    // On failure the daemon's standard error is shown and construction goes on to the client.
    EXPECT_TRUE(daemon->wait_ready()) << daemon->err();
    client.emplace(box.socket);
    client->greet();
  }
  // `daemon` is always engaged here, because the constructor emplaces it before anything can throw
  // out of it.
  ~AgentDaemon() { force_stop(*daemon, box); }

  proto::AgentSpawnSpec spec(std::string name) const {
    proto::AgentSpawnSpec s;
    s.name = std::move(name);
    s.kind = proto::AgentKind::Codex;
    s.program = (kFixtures / "agent").string();
    s.cwd = box.work.string();
    s.task.title = "work";
    s.placement = proto::placement::NewTab{};
    return s;
  }
  proto::ServerMessage spawn(const proto::AgentSpawnSpec& s) {
    return client->request(json::to_json(proto::Command{proto::command::SpawnAgent{s}}));
  }
  proto::ServerMessage command(const proto::Command& c) {
    return client->request(json::to_json(c));
  }
  // What the stand-in agent recorded once it ran.
  std::string recorded(const std::string& name) {
    EXPECT_TRUE(testing::wait_until([&] { return std::filesystem::exists(record / name); }))
        << name;
    return read_file(record / name);
  }
  // The queue ids of queued_agent_started events, waiting until `count` have come.
  std::vector<std::string> started_ids(std::size_t count) {
    // Rescans every event kept so far, so it also counts events that an earlier read already
    // collected.
    auto ids = [&] {
      std::vector<std::string> out;
      for (const auto& e : client->events) {
        if (const auto* s = std::get_if<proto::event::QueuedAgentStarted>(&e)) {
          out.push_back(s->queue_id);
        }
      }
      return out;
    };
    // Each read waits up to 30s. Only event messages are kept; any other reply read here is
    // dropped.
    while (ids().size() < count) {
      auto message = client->read_message(30s);
      if (auto* e = std::get_if<proto::server::EventMessage>(&message)) {
        client->events.push_back(std::move(e->event));
      }
    }
    return ids();
  }
  std::string screen(const std::string& pane_id) {
    auto reply = command(proto::command::ReadPaneText{pane_id, 50});
    const auto* text = std::get_if<proto::server::PaneText>(&reply);
    // A reply that is not pane text yields its error text, so the waiting loops print why they saw
    // no screen.
    return text ? text->contents : error_text(reply);
  }
};

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Only an AgentSpawnFailed reply yields its message; anything else gives a fixed text, so
// `EXPECT_EQ` shows the mismatch.
std::string failure(const proto::ServerMessage& m) {
  if (const auto* f = std::get_if<proto::server::AgentSpawnFailed>(&m)) return f->message;
  return "(not a refusal)";
}

std::string spawned(const proto::ServerMessage& m) {
  if (const auto* s = std::get_if<proto::server::AgentSpawned>(&m)) return s->pane_id;
  // Records the failure but returns an empty id, so the test goes on and reports later checks too.
  ADD_FAILURE() << "not spawned: " << failure(m) << error_text(m);
  return "";
}

TEST(AgentSpawn, RefusalsChangeNothing) {
  AgentDaemon d(
      {"--max-active-agents", "1", "--max-agents-per-workspace", "1", "--max-queued-agents", "1"});
  std::ofstream(d.box.work / "file") << "x";
  using Edit = std::function<void(proto::AgentSpawnSpec&)>;
  // Each case breaks one rule of a valid spec and expects the exact refusal text.
  std::vector<std::pair<Edit, std::string>> cases = {
      {[](auto& s) { s.name = std::string(33, 'n'); }, "agent name is too long"},
      {[](auto& s) { s.env["my_api_key"] = "v"; },
       "secret-like environment keys are not accepted: my_api_key"},
      {[](auto& s) { s.env["TOLVO_PANE_ID"] = "v"; }, "reserved environment key: TOLVO_PANE_ID"},
      {[](auto& s) {
         // With two secret-like keys, only A_SECRET is named, the alphabetically first, not the
         // one set first.
         s.env["Z_TOKEN"] = "v";
         s.env["A_SECRET"] = "v";
       },
       "secret-like environment keys are not accepted: A_SECRET"},
      {[&](auto& s) { s.cwd = (d.box.work / "missing").string(); },
       "cwd does not exist: " + (d.box.work / "missing").string() +
           ": No such file or directory (os error 2)"},
      {[](auto& s) { s.task.dax_slug = std::string(97, 's'); }, "dax slug is too long"},
      {[](auto& s) { s.task.dax_slug = "-s"; }, "dax slug contains unsafe characters"},
      {[](auto& s) {
         s.kind = proto::AgentKind::Claude;
         // The Claude kind adds a bridge to the argv, so 255 arguments of its own exceed the
         // limit.
         s.args.assign(255, "a");
       },
       "too many argv entries after adding the Claude bridge"},
      {[&](auto& s) { s.task.dax_slug = "s"; },
       "DAX preflight failed: slug s is not registered in " +
           std::filesystem::canonical(d.box.work).string()},
      {[](auto& s) {
         s.placement = proto::placement::NewTab{std::nullopt, "ws-none"};
       },
       "unknown workspace"},
  };
  // The revision taken before the refusals; it must be unchanged after them.
  auto before = d.command(proto::command::GetSnapshot{});
  for (const auto& [edit, message] : cases) {
    SCOPED_TRACE(message);
    auto s = d.spec("a");
    edit(s);
    EXPECT_EQ(failure(d.spawn(s)), message);
  }
  // Without a slug, no dax runs.
  // Only the one request with a slug that passed its checks ran dax.
  std::string log = read_file(d.dax_log);
  EXPECT_EQ(log,
            "cwd=" + std::filesystem::canonical(d.box.work).string() + " args=status --json\n");
  EXPECT_EQ(snapshot_of(d.command(proto::command::GetSnapshot{})).revision,
            snapshot_of(before).revision);

  // A running agent's name, a queued one's, and a full queue.
  auto known = d.spec("x");
  known.task.dax_slug = "known";
  spawned(d.spawn(known));
  EXPECT_EQ(failure(d.spawn(d.spec("x"))), "duplicate agent name: x");
  auto queued = d.spawn(d.spec("q"));
  ASSERT_TRUE(std::holds_alternative<proto::server::AgentSpawnQueued>(queued));
  EXPECT_EQ(failure(d.spawn(d.spec("q"))), "duplicate agent name: q");
  EXPECT_EQ(failure(d.spawn(d.spec("r"))), "agent spawn queue is full (1/1)");
}

TEST(AgentSpawn, PlacementEnvironmentAndExitNotice) {
  AgentDaemon d;
  // Padding on the name and the program is trimmed: the environment, the tab and the pane all show
  // `rev`.
  auto s = d.spec("  rev  ");
  s.program = "  " + s.program + "  ";
  s.env["LANG"] = "ko_KR.UTF-8";
  // The reserved-key check is case-sensitive, so this lower-case key reaches the agent.
  s.env["tolvo_pane_id"] = "lower case passes";
  auto pane = spawned(d.spawn(s));
  // The task id takes the pane's number: pane-2 gives task-2.
  auto number = pane.substr(std::string("pane-").size());
  std::string env = d.recorded("rev");
  for (const std::string& line :
       std::vector<std::string>{"env=TOLVO_AGENT_NAME=rev", "env=TOLVO_PANE_ID=" + pane,
                                "env=TOLVO_SOCKET=" + d.box.socket.string(),
                                "env=TOLVO_LANGUAGE=ko", "env=tolvo_pane_id=lower case passes"}) {
    EXPECT_NE(env.find(line + "\n"), std::string::npos) << line << "\n" << env;
  }
  auto snap = snapshot_of(d.command(proto::command::GetSnapshot{}));
  const auto& tabs = snap.session.workspaces.front().tabs;
  // The session's first tab plus the new one.
  ASSERT_EQ(tabs.size(), 2u);
  EXPECT_EQ(tabs[1].name, "rev");
  EXPECT_EQ(tabs[1].panes.front().agent.name, "rev");
  ASSERT_EQ(snap.tasks.size(), 2u);
  EXPECT_EQ(snap.tasks[1].id, "task-" + number);

  // Wrapped: the Korean notice with the code, then the fallback shell answers.
  d.command(proto::command::PtyInput{pane, bytes("exit 2\n")});
  EXPECT_TRUE(testing::wait_until([&] {
    return d.screen(pane).find("◇ rev 종료 · 종료 코드 2") != std::string::npos;
  })) << d.screen(pane);
  EXPECT_NE(d.screen(pane).find("이어서 명령을 입력하세요."), std::string::npos);
  // The echoed command line would show `$((40+2))`; only a shell that evaluated it prints
  // after-42.
  d.command(proto::command::PtyInput{pane, bytes("echo after-$((40+2))\n")});
  EXPECT_TRUE(testing::wait_until([&] {
    return d.screen(pane).find("after-42") != std::string::npos;
  })) << d.screen(pane);

  // A split beside it, then the three-pane limit.
  auto split = d.spec("two");
  // The split and `three` fill three panes, so `four` is refused.
  split.placement = proto::placement::Split{pane, proto::SplitDirection::Vertical};
  auto second = spawned(d.spawn(split));
  split.name = "three";
  spawned(d.spawn(split));
  split.name = "four";
  EXPECT_EQ(failure(d.spawn(split)), "MVP supports at most three panes");
  (void)second;
}

TEST(AgentSpawn, BudgetQueueStopAndFreeze) {
  // With one active slot, `a` runs while `b` and `c` queue as spawn-1 at position 1 and spawn-2 at
  // position 2.
  AgentDaemon d({"--max-active-agents", "1", "--max-agents-per-workspace", "1"});
  auto first = spawned(d.spawn(d.spec("a")));
  auto q1 = d.spawn(d.spec("b"));
  auto q2 = d.spawn(d.spec("c"));
  ASSERT_TRUE(std::holds_alternative<proto::server::AgentSpawnQueued>(q1));
  EXPECT_EQ(std::get<proto::server::AgentSpawnQueued>(q1).queue_id, "spawn-1");
  EXPECT_EQ(std::get<proto::server::AgentSpawnQueued>(q1).position, 1u);
  EXPECT_EQ(std::get<proto::server::AgentSpawnQueued>(q2).queue_id, "spawn-2");
  EXPECT_EQ(std::get<proto::server::AgentSpawnQueued>(q2).position, 2u);

  // Stopping the only pane of its tab closes the tab and starts spawn-1.
  auto stopped = d.command(proto::command::StopAgent{first});
  EXPECT_EQ(error_text(stopped), "");
  ASSERT_EQ(d.started_ids(1), std::vector<std::string>{"spawn-1"});
  // The pane of the agent that spawn-1 started, to be stopped later.
  auto started = std::find_if(d.client->events.begin(), d.client->events.end(), [](auto& e) {
    return std::holds_alternative<proto::event::QueuedAgentStarted>(e);
  });
  const std::string running = std::get<proto::event::QueuedAgentStarted>(*started).pane_id;
  auto snap = snapshot_of(stopped);
  // The snapshot in the stop reply still holds spawn-2.
  EXPECT_EQ(snap.spawn_queue.size(), 1u);
  for (const auto& tab : snap.session.workspaces.front().tabs) {
    for (const auto& p : tab.panes)
      EXPECT_NE(p.id, first);
  }
  EXPECT_EQ(error_text(d.command(proto::command::StopAgent{"pane-999"})), "unknown pane: pane-999");

  // Frozen: queued whatever the budget; unfrozen: drained from the front.
  d.command(proto::command::SetAgentSpawnFrozen{true});
  // Stopping the running agent frees the budget, yet `d` still queues behind spawn-2, at position
  // 2.
  d.command(proto::command::StopAgent{running});
  auto frozen = d.spawn(d.spec("d"));
  ASSERT_TRUE(std::holds_alternative<proto::server::AgentSpawnQueued>(frozen));
  EXPECT_EQ(std::get<proto::server::AgentSpawnQueued>(frozen).position, 2u);
  // Cleared so that `started_ids` counts only what the thaw starts.
  d.client->events.clear();
  auto thawed = d.command(proto::command::SetAgentSpawnFrozen{false});
  // With one slot, the thaw starts spawn-2 from the front and leaves `d` queued.
  EXPECT_EQ(snapshot_of(thawed).spawn_queue.size(), 1u);
  EXPECT_EQ(d.started_ids(1), std::vector<std::string>{"spawn-2"});
}

}  // namespace
}  // namespace tolvo::e2e

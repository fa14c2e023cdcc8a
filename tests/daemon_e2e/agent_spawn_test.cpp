// Agents started through the built daemon: refusals, placement, environment, the exit notice,
// and the spawn budget and queue. Agents and dax are stand-in scripts in tests/fixtures/agents.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "base/json/codec.hpp"
#include "e2e/ctl.hpp"
#include "e2e/daemon.hpp"
#include "proto/client_message.hpp"
#include "proto/client_message_json.hpp"

namespace tolvo::e2e {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kFixtures =
    std::filesystem::path(TOLVO_SOURCE_DIR) / "tests/fixtures/agents";

// One sandbox, one running daemon and one greeted client per test. Members initialize in
// declaration order, so `record` and `dax_log` are built from `box`, which comes first.
struct AgentDaemon {
  Sandbox box;
  // The fixture agent writes one file per agent name here. `recorded` reads `record / name` back.
  std::filesystem::path record = box.tmp / "agents";
  std::filesystem::path dax_log = box.tmp / "dax.log";
  // Optional, so the daemon is built in the constructor body, after the sandbox's environment and
  // socket are set.
  std::optional<Daemon> daemon;
  std::optional<Client> client;

  // With `relative_socket`, the daemon is given the socket as a path relative to its working
  // folder (the sandbox's work folder).
  explicit AgentDaemon(std::vector<std::string> args = {}, bool relative_socket = false) {
    // Must exist before any agent runs, since agents write their records into it.
    std::filesystem::create_directories(record);
    // AGENT_RECORD tells the fixture agent where to write, and DAX_BIN points the daemon at the
    // dax-status fixture. Each dax call is logged to DAX_STANDIN_LOG. "known" is the slug the
    // tests treat as registered; the slug "s" is refused as unregistered.
    box.extra_env = {{"AGENT_RECORD", record.string()},
                     {"DAX_BIN", (kFixtures / "dax-status").string()},
                     {"DAX_STANDIN_LOG", dax_log.string()},
                     {"DAX_STANDIN_SLUGS", "known"}};
    if (relative_socket) {
      // `box.socket` stays the path the client connects to, here an absolute path under the work
      // folder, while the daemon itself is told only "s/t.sock".
      box.socket = box.work / "s/t.sock";
      // Only the relative path reaches the daemon, so its parent folder is made here first.
      std::filesystem::create_directories(box.socket.parent_path());
      // Put at the front, so the caller's own arguments follow it.
      args.insert(args.begin(), {"--socket", "s/t.sock"});
      daemon.emplace(box, std::move(args));
    } else {
      // Otherwise `Daemon::on_socket` builds the argument list for `box.socket` from the caller's
      // arguments.
      daemon.emplace(box, Daemon::on_socket(box, std::move(args)));
    }
    // A daemon that never becomes ready is reported with its stderr. The test then goes on, and
    // its later requests fail.
    EXPECT_TRUE(daemon->wait_ready()) << daemon->err();
    client.emplace(box.socket);
    // The client greets once, before any request is sent.
    client->greet();
  }
  ~AgentDaemon() {
    // Skipped when a test has already stopped the daemon itself, as the plugin-folder test does.
    if (!daemon->exited()) force_stop(*daemon, box);
  }

  // A spec the daemon accepts: a Codex agent running the fixture program in the work folder, with
  // a new tab and no workspace named. Tests change one field at a time from here.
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
    // The spawn is sent as a JSON Command. The reply may be AgentSpawned, AgentSpawnQueued,
    // AgentSpawnFailed or an error message.
    return client->request(json::to_json(proto::Command{proto::command::SpawnAgent{s}}));
  }
  proto::ServerMessage command(const proto::Command& c) {
    return client->request(json::to_json(c));
  }
  // What the stand-in agent recorded once it ran.
  std::string recorded(const std::string& name) {
    // The agent runs after the spawn reply arrives, so this waits until its record file appears.
    // On timeout, the failure names the agent.
    EXPECT_TRUE(testing::wait_until([&] { return std::filesystem::exists(record / name); }))
        << name;
    return read_file(record / name);
  }
  // The drain's reports so far, one line each ("started spawn-1" or "failed spawn-1: text"),
  // waiting until `count` have come.
  std::vector<std::string> drain_reports(std::size_t count) {
    // Rebuilt from every stored event on each call, so earlier reports count too, in arrival
    // order.
    auto reports = [&] {
      std::vector<std::string> out;
      for (const auto& e : client->events) {
        if (const auto* s = std::get_if<proto::event::QueuedAgentStarted>(&e)) {
          out.push_back("started " + s->queue_id);
        } else if (const auto* f = std::get_if<proto::event::QueuedAgentFailed>(&e)) {
          out.push_back("failed " + f->queue_id + ": " + f->message);
        }
      }
      return out;
    };
    // Reads further messages, up to 30s each, until `count` reports exist. Messages that are not
    // events are dropped.
    while (reports().size() < count) {
      auto message = client->read_message(30s);
      if (auto* e = std::get_if<proto::server::EventMessage>(&message)) {
        // Kept in `client->events`, so later calls to `started_pane` can still find them.
        client->events.push_back(std::move(e->event));
      }
    }
    return reports();
  }
  // The pane id of the started report for `queue_id`.
  std::string started_pane(const std::string& queue_id) {
    // Looks only at events already stored, so call it after `drain_reports` has seen the start.
    for (const auto& e : client->events) {
      const auto* s = std::get_if<proto::event::QueuedAgentStarted>(&e);
      if (s && s->queue_id == queue_id) return s->pane_id;
    }
    ADD_FAILURE() << "not started: " << queue_id;
    return "";
  }
  std::string screen(const std::string& pane_id) {
    auto reply = command(proto::command::ReadPaneText{pane_id, 50});
    const auto* text = std::get_if<proto::server::PaneText>(&reply);
    // When the reply is not pane text, its error text is returned instead, so wait loops and
    // failure output still show something.
    return text ? text->contents : error_text(reply);
  }
};

// PtyInput takes raw bytes; this copies the text unchanged.
std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

std::string failure(const proto::ServerMessage& m) {
  if (const auto* f = std::get_if<proto::server::AgentSpawnFailed>(&m)) return f->message;
  // A fixed placeholder, so an EXPECT_EQ against a refusal text fails with a readable value.
  return "(not a refusal)";
}

std::string spawned(const proto::ServerMessage& m) {
  // Returns the new pane id. Otherwise it records a failure that shows the refusal or error, and
  // returns an empty id.
  if (const auto* s = std::get_if<proto::server::AgentSpawned>(&m)) return s->pane_id;
  ADD_FAILURE() << "not spawned: " << failure(m) << error_text(m);
  return "";
}

proto::server::AgentSpawnQueued queued(const proto::ServerMessage& m) {
  // On failure it returns a default AgentSpawnQueued, so position checks fail visibly instead of
  // crashing.
  if (const auto* q = std::get_if<proto::server::AgentSpawnQueued>(&m)) return *q;
  ADD_FAILURE() << "not queued: " << failure(m) << error_text(m);
  return {};
}

// The agent's arguments as the stand-in recorded them.
std::vector<std::string> recorded_args(const std::string& record) {
  std::vector<std::string> args;
  std::istringstream in(record);
  // The fixture writes one "arg=" line per argument. `substr(4)` drops that prefix, and env= lines
  // and others are skipped.
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("arg=")) args.push_back(line.substr(4));
  }
  return args;
}

TEST(AgentSpawn, RefusalsChangeNothing) {
  // With limits of 1, one running agent fills the budget, the next spawn is queued, and a third
  // finds the queue full.
  AgentDaemon d(
      {"--max-active-agents", "1", "--max-agents-per-workspace", "1", "--max-queued-agents", "1"});
  std::ofstream(d.box.work / "file") << "x";
  using Edit = std::function<void(proto::AgentSpawnSpec&)>;
  // Each case is one edit to a valid spec, paired with the exact refusal text it must produce.
  std::vector<std::pair<Edit, std::string>> cases = {
      {[](auto& s) { s.name = std::string(33, 'n'); }, "agent name is too long"},
      {[](auto& s) { s.env["my_api_key"] = "v"; },
       "secret-like environment keys are not accepted: my_api_key"},
      {[](auto& s) { s.env["TOLVO_PANE_ID"] = "v"; }, "reserved environment key: TOLVO_PANE_ID"},
      {[](auto& s) {
         // Both keys look secret-like, yet the expected text names only A_SECRET.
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
         // The argv limit counts the arguments the Claude bridge adds. Codex agents get no bridge
         // arguments, as the plugin-folder test checks.
         s.kind = proto::AgentKind::Claude;
         s.args.assign(255, "a");
       },
       "too many argv entries after adding the Claude bridge"},
      {[&](auto& s) { s.task.dax_slug = "s"; },
       "DAX preflight failed: slug s is not registered in " +
           std::filesystem::canonical(d.box.work).string()},
      {[](auto& s) {
         // The second NewTab field names a workspace; "ws-none" names none that exists.
         s.placement = proto::placement::NewTab{std::nullopt, "ws-none"};
       },
       "unknown workspace"},
  };
  // Taken before any refusal, to compare the session's shape afterwards.
  auto before = d.command(proto::command::GetSnapshot{});
  for (const auto& [edit, message] : cases) {
    // Labels each failure with the refusal text it expected.
    SCOPED_TRACE(message);
    auto s = d.spec("a");
    edit(s);
    EXPECT_EQ(failure(d.spawn(s)), message);
  }
  // Without a slug, no dax runs.
  // Only the one request with a slug that passed its checks ran dax.
  std::string log = read_file(d.dax_log);
  // Exactly one dax call is logged: the "s" case, run in the canonical work folder. The too-long
  // and "-s" slugs were refused before dax ran, and "known" has not been spawned yet.
  EXPECT_EQ(log,
            "cwd=" + std::filesystem::canonical(d.box.work).string() + " args=status --json\n");
  // Nothing changed (the revision goes on rising with the dax status poll).
  auto shape = [](const proto::SessionSnapshot& s) {
    // Compares ids only (tab/pane pairs, tasks, queue entries), because the snapshot revision
    // keeps rising.
    std::vector<std::string> ids;
    for (const auto& workspace : s.session.workspaces) {
      for (const auto& tab : workspace.tabs) {
        for (const auto& pane : tab.panes)
          ids.push_back(tab.id + "/" + pane.id);
      }
    }
    for (const auto& task : s.tasks)
      ids.push_back(task.id);
    for (const auto& queued : s.spawn_queue)
      ids.push_back(queued.id);
    return ids;
  };
  EXPECT_EQ(shape(snapshot_of(d.command(proto::command::GetSnapshot{}))),
            shape(snapshot_of(before)));

  // A running agent's name, a queued one's, and a full queue.
  auto known = d.spec("x");
  // "known" is registered, so this spawn passes the dax preflight.
  known.task.dax_slug = "known";
  auto known_pane = spawned(d.spawn(known));
  const auto with_known = snapshot_of(d.command(proto::command::GetSnapshot{}));
  for (const auto& tab : with_known.session.workspaces.front().tabs) {
    // The agent's tab takes the slug as its name, not the agent name "x".
    if (tab.panes.front().id == known_pane) {
      EXPECT_EQ(tab.name, "known");
    }
  }
  // With x running, a second x is refused rather than queued.
  EXPECT_EQ(failure(d.spawn(d.spec("x"))), "duplicate agent name: x");
  // The one active slot is taken by x, so q goes to the queue.
  auto queued = d.spawn(d.spec("q"));
  ASSERT_TRUE(std::holds_alternative<proto::server::AgentSpawnQueued>(queued));
  EXPECT_EQ(failure(d.spawn(d.spec("q"))), "duplicate agent name: q");
  // The queue's one place is held by q. The refusal shows the count over the limit.
  EXPECT_EQ(failure(d.spawn(d.spec("r"))), "agent spawn queue is full (1/1)");
}

TEST(AgentSpawn, PlacementEnvironmentAndExitNotice) {
  AgentDaemon d;
  // The first workspace gets a second tab and its first tab is made active again; then a
  // second workspace becomes the active one. The agent still goes to the first workspace,
  // right after its active tab.
  const auto first = snapshot_of(d.command(proto::command::GetSnapshot{})).session.workspaces[0];
  // A second tab is made in the first workspace, then its first tab is activated again. That way
  // the agent's tab must land between the two.
  EXPECT_EQ(error_text(d.command(proto::command::CreateTabInWorkspace{first.id})), "");
  EXPECT_EQ(error_text(d.command(proto::command::ActivateTab{first.tabs[0].id})), "");
  ASSERT_TRUE(std::holds_alternative<proto::server::WorkspaceCreated>(
      d.command(proto::command::CreateWorkspace{std::nullopt})));

  // The padded name is trimmed to "rev", as the record file name and TOLVO_AGENT_NAME show.
  auto s = d.spec("  rev  ");
  // The program path is padded the same way, and it still runs.
  s.program = "  " + s.program + "  ";
  // LANG ko_KR.UTF-8 yields TOLVO_LANGUAGE=ko and the Korean exit notice checked below.
  s.env["LANG"] = "ko_KR.UTF-8";
  // The reserved-key check matches exact case: the lower-case form passes through to the agent.
  s.env["tolvo_pane_id"] = "lower case passes";
  auto pane = spawned(d.spawn(s));
  // The digits after "pane-", reused below to check the task id.
  auto number = pane.substr(std::string("pane-").size());
  std::string env = d.recorded("rev");
  for (const std::string& line :
       std::vector<std::string>{"env=TOLVO_AGENT_NAME=rev", "env=TOLVO_PANE_ID=" + pane,
                                "env=TOLVO_SOCKET=" + d.box.socket.string(),
                                "env=TOLVO_LANGUAGE=ko", "env=tolvo_pane_id=lower case passes"}) {
    // Each entry must appear as a whole line, newline included.
    EXPECT_NE(env.find(line + "\n"), std::string::npos) << line << "\n" << env;
  }
  auto snap = snapshot_of(d.command(proto::command::GetSnapshot{}));
  const auto& tabs = snap.session.workspaces.front().tabs;
  // Three tabs: the original first, the agent's right after it, then the tab created earlier, now
  // pushed to third.
  ASSERT_EQ(tabs.size(), 3u);
  EXPECT_EQ(tabs[0].id, first.tabs[0].id);
  EXPECT_EQ(tabs[1].name, "rev");
  EXPECT_EQ(tabs[1].panes.front().agent.name, "rev");
  // The agent's tab becomes active, and the first workspace becomes the active one again, although
  // the second had been active.
  EXPECT_EQ(snap.session.workspaces.front().active_tab, tabs[1].id);
  EXPECT_EQ(snap.session.active_workspace, first.id);
  auto task = std::find_if(snap.tasks.begin(), snap.tasks.end(),
                           [&](const auto& t) { return t.pane_id == pane; });
  ASSERT_NE(task, snap.tasks.end());
  // Task and pane share the number; for example, pane-2 gives task-2.
  EXPECT_EQ(task->id, "task-" + number);

  // Wrapped: the Korean notice with the code, then the fallback shell answers.
  d.command(proto::command::PtyInput{pane, bytes("exit 2\n")});
  EXPECT_TRUE(testing::wait_until([&] {
    return d.screen(pane).find("◇ rev 종료 · 종료 코드 2") != std::string::npos;
  })) << d.screen(pane);
  EXPECT_NE(d.screen(pane).find("이어서 명령을 입력하세요."), std::string::npos);
  // The typed text contains "$((40+2))", not "after-42", so a match can only come from the shell's
  // output.
  d.command(proto::command::PtyInput{pane, bytes("echo after-$((40+2))\n")});
  EXPECT_TRUE(testing::wait_until([&] {
    return d.screen(pane).find("after-42") != std::string::npos;
  })) << d.screen(pane);

  // A split beside it, then the three-pane limit.
  auto split = d.spec("two");
  // A split beside the first agent's pane, in the same tab.
  split.placement = proto::placement::Split{pane, proto::SplitDirection::Vertical};
  auto second = spawned(d.spawn(split));
  split.name = "three";
  spawned(d.spawn(split));
  split.name = "four";
  // A fourth pane in the tab is refused with the pane limit's text.
  EXPECT_EQ(failure(d.spawn(split)), "MVP supports at most three panes");
  (void)second;
}

TEST(AgentSpawn, BudgetQueueStopAndFreeze) {
  // Both limits are 1, so one running agent blocks every further spawn.
  AgentDaemon d({"--max-active-agents", "1", "--max-agents-per-workspace", "1"});
  auto first = spawned(d.spawn(d.spec("a")));
  auto q1 = d.spawn(d.spec("b"));
  auto q2 = d.spawn(d.spec("c"));
  ASSERT_TRUE(std::holds_alternative<proto::server::AgentSpawnQueued>(q1));
  // Queue ids count from spawn-1, and positions start at 1.
  EXPECT_EQ(std::get<proto::server::AgentSpawnQueued>(q1).queue_id, "spawn-1");
  EXPECT_EQ(std::get<proto::server::AgentSpawnQueued>(q1).position, 1u);
  EXPECT_EQ(std::get<proto::server::AgentSpawnQueued>(q2).queue_id, "spawn-2");
  EXPECT_EQ(std::get<proto::server::AgentSpawnQueued>(q2).position, 2u);

  // Stopping the only pane of its tab closes the tab and starts spawn-1.
  auto stopped = d.command(proto::command::StopAgent{first});
  EXPECT_EQ(error_text(stopped), "");
  // Stopping the agent frees the slot, and the drain reports spawn-1 as started.
  ASSERT_EQ(d.drain_reports(1), std::vector<std::string>{"started spawn-1"});
  const std::string running = d.started_pane("spawn-1");
  auto snap = snapshot_of(stopped);
  // The stop reply's snapshot lists one queued entry.
  EXPECT_EQ(snap.spawn_queue.size(), 1u);
  for (const auto& tab : snap.session.workspaces.front().tabs) {
    for (const auto& p : tab.panes)
      EXPECT_NE(p.id, first);
  }
  // An unknown pane is refused with its id in the text.
  EXPECT_EQ(error_text(d.command(proto::command::StopAgent{"pane-999"})), "unknown pane: pane-999");

  // Frozen: queued whatever the budget; unfrozen: drained from the front.
  d.command(proto::command::SetAgentSpawnFrozen{true});
  d.command(proto::command::StopAgent{running});
  auto frozen = d.spawn(d.spec("d"));
  ASSERT_TRUE(std::holds_alternative<proto::server::AgentSpawnQueued>(frozen));
  // Queued at position 2, behind spawn-2, although no agent is running.
  EXPECT_EQ(std::get<proto::server::AgentSpawnQueued>(frozen).position, 2u);
  // Cleared so `drain_reports` counts only reports that come after the thaw.
  d.client->events.clear();
  auto thawed = d.command(proto::command::SetAgentSpawnFrozen{false});
  // The thaw reply lists one queued entry.
  EXPECT_EQ(snapshot_of(thawed).spawn_queue.size(), 1u);
  EXPECT_EQ(d.drain_reports(1), std::vector<std::string>{"started spawn-2"});
}

TEST(AgentSpawn, ClaudeAgentsShareOnePluginFolderBesideTheSocket) {
  // The socket is given relative to the daemon's working folder.
  AgentDaemon d({}, /*relative_socket=*/true);
  auto claude = [&](const std::string& name) {
    auto s = d.spec(name);
    s.kind = proto::AgentKind::Claude;
    s.args = {"--model", "m"};
    spawned(d.spawn(s));
    // Returns the argument list the agent recorded for itself.
    return recorded_args(d.recorded(name));
  };
  auto first = claude("c1");
  // The user's "--model m" comes first, and "--plugin-dir <folder>" is appended after it.
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[0], "--model");
  EXPECT_EQ(first[2], "--plugin-dir");
  const std::filesystem::path folder = first[3];
  // A second Claude agent gets identical arguments, so both share one plugin folder.
  EXPECT_EQ(claude("c2"), first);
  spawned(d.spawn(d.spec("codex")));
  // A Codex agent gets no --plugin-dir at all.
  for (const auto& arg : recorded_args(d.recorded("codex")))
    EXPECT_NE(arg, "--plugin-dir");

  // The folder sits beside the socket, in the canonical form of the socket's folder under the work
  // directory.
  EXPECT_EQ(folder.parent_path(), std::filesystem::canonical(d.box.work / "s"));
  EXPECT_TRUE(folder.filename().string().starts_with(".tolvo-claude-plugin-")) << folder;
  // Folders must be 0700 and files 0600.
  for (const auto& [path, mode] : std::vector<std::pair<std::filesystem::path, mode_t>>{
           {folder, 0700},
           {folder / ".claude-plugin", 0700},
           {folder / "hooks", 0700},
           {folder / ".claude-plugin/plugin.json", 0600},
           {folder / "hooks/hooks.json", 0600}}) {
    EXPECT_EQ(testing::permissions_of(path), mode) << path;
  }
  // The daemon's sibling tolvoctl answers every hook.
  std::string hooks = read_file(folder / "hooks/hooks.json");
  // Counts exact "command" entries naming the tolvoctl next to the daemon.
  const std::string command = "\"command\": \"" + tolvoctl_path().string() + "\"";
  std::size_t commands = 0;
  // Searching again from `at + 1` steps past each match, so each entry is counted once.
  for (auto at = hooks.find(command); at != std::string::npos; at = hooks.find(command, at + 1))
    ++commands;
  EXPECT_EQ(commands, 4u) << hooks;

  // An orderly stop takes the folder away.
  force_stop(*d.daemon, d.box);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(AgentSpawn, ExitNoticeByStatusAndTerminal) {
  AgentDaemon d;
  struct Case {
    std::string name;
    int status;
    std::map<std::string, std::string> env;
    std::string notice;  // the line the wrapper prints
    bool bold;
  };
  // Only status 2 adds the exit code; 0, 130 and 143 show the name alone. NO_COLOR=1 and TERM=dumb
  // turn off bold.
  const std::vector<Case> cases = {
      {"e2", 2, {}, "◇ e2 exited · exit code 2", true},
      {"e0", 0, {}, "◇ e0 exited", true},
      {"e130", 130, {}, "◇ e130 exited", true},
      {"e143", 143, {}, "◇ e143 exited", true},
      {"plain", 2, {{"NO_COLOR", "1"}}, "◇ plain exited · exit code 2", false},
      {"dumb", 0, {{"TERM", "dumb"}}, "◇ dumb exited", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = d.spec(c.name);
    // Replaces the spec's whole environment with the case's variables.
    s.env = c.env;
    auto pane = spawned(d.spawn(s));
    // Waits until the agent has run before its exit is typed.
    d.recorded(c.name);
    d.command(proto::command::PtyInput{pane, bytes("exit " + std::to_string(c.status) + "\n")});
    std::optional<proto::TerminalSpan> notice;
    EXPECT_TRUE(testing::wait_until([&] {
      auto reply = d.command(proto::command::ReadPaneViewport{pane, 0});
      const auto* view = std::get_if<proto::server::PaneViewport>(&reply);
      if (!view) return false;
      // The whole notice line, so a code after the name would show.
      std::istringstream text(view->screen.contents);
      bool whole = false;
      for (std::string line; std::getline(text, line);) {
        // Trailing spaces are trimmed so the screen row can be compared exactly.
        while (!line.empty() && line.back() == ' ')
          line.pop_back();
        // The last line containing ◇ decides. It must equal two spaces plus the notice, so an
        // unexpected " · exit code" suffix fails the match.
        if (line.find("◇") != std::string::npos) whole = line == "  " + c.notice;
      }
      for (const auto& line : view->screen.lines) {
        for (const auto& span : line.spans) {
          // Keeps the last span containing ◇, whose style is checked for bold below.
          if (span.text.find("◇") != std::string::npos) notice = span;
        }
      }
      // Also waits for the prompt that follows the notice.
      return whole && notice &&
             view->screen.contents.find("Enter a command to continue.") != std::string::npos;
    })) << d.screen(pane);
    ASSERT_TRUE(notice);
    // Bold is read from the notice span's attribute bits.
    EXPECT_EQ((notice->style.attributes & proto::kAttrBold) != 0, c.bold) << notice->text;
  }
}

TEST(AgentSpawn, WorkspaceLimitHoldsTheQueueFront) {
  // Only the per-workspace limit is set, so the two workspaces each hold one agent.
  AgentDaemon d({"--max-agents-per-workspace", "1"});
  auto made = d.command(proto::command::CreateWorkspace{std::nullopt});
  const auto* workspace = std::get_if<proto::server::WorkspaceCreated>(&made);
  ASSERT_TRUE(workspace) << error_text(made);
  auto first_workspace =
      snapshot_of(d.command(proto::command::GetSnapshot{})).session.workspaces.front().id;
  auto in = [&](const std::string& name, const std::string& workspace_id) {
    auto s = d.spec(name);
    s.placement = proto::placement::NewTab{std::nullopt, workspace_id};
    return s;
  };
  spawned(d.spawn(in("a1", first_workspace)));
  // The first workspace already holds a1, so a2 is queued at position 1.
  EXPECT_EQ(queued(d.spawn(in("a2", first_workspace))).position, 1u);
  // Room in the second workspace, but the entry ahead of it waits, so it waits too.
  d.command(proto::command::SetAgentSpawnFrozen{true});
  EXPECT_EQ(queued(d.spawn(in("b1", workspace->workspace_id))).position, 2u);
  auto thawed = snapshot_of(d.command(proto::command::SetAgentSpawnFrozen{false}));
  // After the thaw, b1 has not started even though its own workspace is empty.
  ASSERT_EQ(thawed.spawn_queue.size(), 2u);
  EXPECT_EQ(thawed.spawn_queue[0].name, "a2");
  EXPECT_EQ(thawed.spawn_queue[1].name, "b1");

  // Room in the first workspace: both start, front first.
  std::string a1_pane;
  for (const auto& tab : thawed.session.workspaces.front().tabs) {
    // a1's pane is found by its tab name.
    if (tab.name == "a1") a1_pane = tab.panes.front().id;
  }
  EXPECT_EQ(error_text(d.command(proto::command::StopAgent{a1_pane})), "");
  // Once a1 stops, a2 starts and then b1, in queue order.
  EXPECT_EQ(d.drain_reports(2), (std::vector<std::string>{"started spawn-1", "started spawn-2"}));
}

TEST(AgentSpawn, DrainDropsWhatCannotStartAndGoesOn) {
  AgentDaemon d;
  auto made = d.command(proto::command::CreateWorkspace{std::nullopt});
  const auto* workspace = std::get_if<proto::server::WorkspaceCreated>(&made);
  ASSERT_TRUE(workspace) << error_text(made);

  d.command(proto::command::SetAgentSpawnFrozen{true});
  auto taken = d.spec("taken");
  // An explicit task id, so a later upsert can take it before the drain runs.
  taken.task.id = "t1";
  queued(d.spawn(taken));
  auto gone = d.spec("gone");
  gone.placement = proto::placement::NewTab{std::nullopt, workspace->workspace_id};
  queued(d.spawn(gone));
  queued(d.spawn(d.spec("fine")));

  // Meanwhile the task id is taken and the workspace closed (its only pane).
  proto::TaskRecord task;
  task.id = "t1";
  task.title = "by hand";
  EXPECT_EQ(error_text(d.command(proto::command::TaskUpsert{task})), "");
  // Closing the new workspace's only pane closes that workspace.
  EXPECT_EQ(error_text(d.command(proto::command::CloseFocusedPane{workspace->pane_id})), "");

  auto thawed = snapshot_of(d.command(proto::command::SetAgentSpawnFrozen{false}));
  // Entries that cannot start are removed, not kept waiting at the front.
  EXPECT_TRUE(thawed.spawn_queue.empty());
  EXPECT_EQ(d.drain_reports(3),
            (std::vector<std::string>{"failed spawn-1: duplicate task id: t1",
                                      "failed spawn-2: unknown workspace", "started spawn-3"}));
  d.recorded("fine");
  // The refused spawns took no pane number: the one that started has the next one.
  EXPECT_EQ(d.started_pane("spawn-3"), "pane-3");
}

// The task ids the daemon chooses step around those a user chose (`tolvoctl task upsert`),
// those of queued spawns and the ones it chose itself: "task-N" when free, else "task-N-2", …
TEST(AgentSpawn, AutomaticTaskIdsSkipTakenOnes) {
  AgentDaemon d;
  // Taken by hand before any spawn, including the first fallback id for task-2.
  for (const char* id : {"task-2", "task-3", "task-4", "task-2-2"}) {
    proto::TaskRecord task;
    task.id = id;
    task.title = "by hand";
    ASSERT_EQ(error_text(d.command(proto::command::TaskUpsert{task})), "");
  }
  const std::string a = spawned(d.spawn(d.spec("a")));
  // Given pane-2, with task-2 and task-2-2 taken, the agent receives task-2-3, as the map below
  // expects.
  EXPECT_EQ(a, "pane-2");
  // A queued spawn's own task id is taken too.
  d.command(proto::command::SetAgentSpawnFrozen{true});
  auto held = d.spec("held");
  // The queued spawn holds task-3-2 while it waits.
  held.task.id = "task-3-2";
  queued(d.spawn(held));
  // The plain tab takes pane-3. Since task-3 and task-3-2 are taken, it gets task-3-3.
  ASSERT_EQ(error_text(d.command(proto::command::CreateTab{})), "");
  d.client->events.clear();
  d.command(proto::command::SetAgentSpawnFrozen{false});
  ASSERT_EQ(d.drain_reports(1), std::vector<std::string>{"started spawn-1"});
  // The drained spawn gets pane-4 and keeps its own task-3-2.
  EXPECT_EQ(d.started_pane("spawn-1"), "pane-4");
  const std::string b = spawned(d.spawn(d.spec("b")));
  // task-5 is free, so "b" gets it directly.
  EXPECT_EQ(b, "pane-5");

  std::map<std::string, std::string> task_of_pane;
  std::vector<std::string> ids;
  const auto reply = d.command(proto::command::GetSnapshot{});
  for (const auto& task : snapshot_of(reply).tasks) {
    ids.push_back(task.id);
    // Only tasks tied to a pane go into the map; all ids are checked for duplicates below.
    if (task.pane_id) task_of_pane[*task.pane_id] = task.id;
  }
  EXPECT_EQ(task_of_pane, (std::map<std::string, std::string>{{"pane-1", "task-1"},
                                                              {"pane-2", "task-2-3"},
                                                              {"pane-3", "task-3-3"},
                                                              {"pane-4", "task-3-2"},
                                                              {"pane-5", "task-5"}}));
  std::sort(ids.begin(), ids.end());
  // After sorting, any two equal task ids would sit next to each other.
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << ::testing::PrintToString(ids);
}

// Given relative to the daemon's folder, the socket reaches agents as an absolute path: an
// agent in another folder, and the shell after it, reach the daemon through it.
TEST(AgentSpawn, ARelativeSocketReachesAgentsAsAnAbsolutePath) {
  AgentDaemon d({}, /*relative_socket=*/true);
  const std::filesystem::path elsewhere = d.box.tmp / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  auto s = d.spec("far");
  s.cwd = elsewhere.string();
  const std::string pane = spawned(d.spawn(s));
  // The expected path is built from the canonical work folder, where "s/t.sock" resolves.
  const std::string absolute = (std::filesystem::canonical(d.box.work) / "s/t.sock").string();
  EXPECT_NE(d.recorded("far").find("env=TOLVO_SOCKET=" + absolute + "\n"), std::string::npos)
      << d.recorded("far");

  // The agent ends; the shell that follows it asks the daemon.
  d.command(proto::command::PtyInput{pane, bytes("exit 0\n")});
  // After the agent exits, the shell in its pane moves to another folder and runs tolvoctl there.
  // The echo runs only if tolvoctl succeeded, and "$((40+2))" ensures the match comes from output,
  // not from the typed text.
  d.command(proto::command::PtyInput{
      pane, bytes("cd " + elsewhere.string() + " && " + tolvoctl_path().string() +
                  " agent budget >/dev/null && echo budget-$((40+2))\n")});
  EXPECT_TRUE(testing::wait_until([&] {
    return d.screen(pane).find("budget-42") != std::string::npos;
  })) << d.screen(pane);
}

}  // namespace
}  // namespace tolvo::e2e

// What the daemon's log tells about failures: a filter it cannot read, panes starting and
// ending, a failed command with its whole cause chain while the client gets only the
// outermost message, and a queued agent that could not be started.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/json/codec.hpp"
#include "e2e/daemon.hpp"
#include "proto/client_message.hpp"
#include "proto/client_message_json.hpp"

namespace tolvo::e2e {
namespace {

using testing::count_of;

// The log line holding `part`, or "".
std::string line_with(const std::string& text, const std::string& part) {
  auto at = text.find(part);
  if (at == std::string::npos) return "";
  auto start = text.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  auto end = text.find('\n', at);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The first line of the daemon's output that holds `part`, once it has one; empty when none
// comes in time.
std::string logged_line(const Daemon& daemon, const std::string& part) {
  if (!testing::wait_until([&] { return daemon.out().find(part) != std::string::npos; })) return "";
  return line_with(daemon.out(), part);
}

TEST(DaemonLog, FailuresLeaveATrace) {
  Sandbox box;
  // A shell of its own, which goes away once the first pane runs it.
  const std::filesystem::path shell = box.tmp / "shell";
  std::filesystem::copy_file("/bin/sh", shell);
  box.extra_env = {{"TOLVO_LOG", "tolvo=loudest"}, {"NO_COLOR", "1"}};
  Daemon daemon(box, Daemon::on_socket(box, {"--command", shell.string()}));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();

  // The filter is refused once, with the default named and the value itself left out.
  const std::string started = daemon.out();
  EXPECT_EQ(count_of(started, "TOLVO_LOG is not a filter the daemon can read"), 1u) << started;
  EXPECT_EQ(started.find("loudest"), std::string::npos) << started;
  // The default filter is in force: info passes.
  const std::string pane_started = line_with(started, "pane started");
  EXPECT_NE(pane_started.find(" info tolvo_supervisor::pane: "), std::string::npos) << started;
  EXPECT_NE(pane_started.find("pane=pane-1"), std::string::npos) << pane_started;
  EXPECT_NE(pane_started.find("pid="), std::string::npos) << pane_started;
  EXPECT_NE(pane_started.find("program=" + shell.string()), std::string::npos) << pane_started;

  Client client(box.socket);
  client.greet();
  std::filesystem::remove(shell);
  auto reply = client.request(R"({"type":"split_pane","pane_id":"pane-1","direction":"vertical"})");
  EXPECT_EQ(error_text(reply), "failed to spawn PTY child");
  const std::string failed = logged_line(daemon, "command failed");
  ASSERT_FALSE(failed.empty()) << daemon.out();
  EXPECT_NE(failed.find(" warning tolvo_supervisor::dispatch: "), std::string::npos) << failed;
  EXPECT_NE(failed.find("command=split_pane"), std::string::npos) << failed;
  // The program and the folder, and the system's reason beneath them.
  EXPECT_NE(failed.find("failed to spawn PTY child"), std::string::npos) << failed;
  EXPECT_NE(failed.find("cannot run " + shell.string() + " in " + box.work.string()),
            std::string::npos)
      << failed;
  EXPECT_NE(failed.find("No such file or directory"), std::string::npos) << failed;

  // The pane's end: its id, its process and its exit code.
  client.request(R"({"type":"pty_input","pane_id":"pane-1","data":)" + bytes_json("exit 3\r") +
                 "}");
  const std::string exited = logged_line(daemon, "pane process exited");
  ASSERT_FALSE(exited.empty()) << daemon.out();
  EXPECT_NE(exited.find(" info tolvo_supervisor::pane: "), std::string::npos) << exited;
  EXPECT_NE(exited.find("pane=pane-1"), std::string::npos) << exited;
  EXPECT_NE(exited.find("pid="), std::string::npos) << exited;
  EXPECT_NE(exited.find("exit_code=3"), std::string::npos) << exited;

  client.request(R"({"type":"shutdown","force":true})");
  EXPECT_EQ(daemon.wait_exit(), 0) << daemon.err();
}

// A queued spawn that fails when the queue drains answers nobody: its requester was told
// "queued" long ago. Only clients connected at that moment hear of it, so the log keeps it.
TEST(DaemonLog, AQueuedSpawnThatCannotStartLeavesATrace) {
  Sandbox box;
  box.extra_env = {{"NO_COLOR", "1"}};
  Daemon daemon(box, Daemon::on_socket(box, {}));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  Client client(box.socket);
  client.greet();
  auto command = [&](const proto::Command& c) { return client.request(json::to_json(c)); };

  command(proto::command::SetAgentSpawnFrozen{true});
  proto::AgentSpawnSpec spec;
  spec.name = "ghost";
  spec.kind = proto::AgentKind::Custom;
  spec.program = (box.tmp / "no-such-agent").string();
  spec.cwd = box.work.string();
  spec.task.title = "work";
  spec.placement = proto::placement::NewTab{};
  auto queued = command(proto::command::SpawnAgent{spec});
  ASSERT_TRUE(std::holds_alternative<proto::server::AgentSpawnQueued>(queued))
      << proto::serialize_server_message(queued);
  command(proto::command::SetAgentSpawnFrozen{false});

  const std::string failed = logged_line(daemon, "queued agent spawn failed");
  ASSERT_FALSE(failed.empty()) << daemon.out();
  EXPECT_NE(failed.find(" warning tolvo_supervisor::agents: "), std::string::npos) << failed;
  EXPECT_NE(failed.find("queue_id=spawn-1"), std::string::npos) << failed;
  EXPECT_NE(failed.find("name=ghost"), std::string::npos) << failed;
  // The whole chain: the program and the system's reason beneath it.
  EXPECT_NE(failed.find("cannot run " + spec.program), std::string::npos) << failed;
  EXPECT_NE(failed.find("No such file or directory"), std::string::npos) << failed;

  client.request(R"({"type":"shutdown","force":true})");
  EXPECT_EQ(daemon.wait_exit(), 0) << daemon.err();
}

}  // namespace
}  // namespace tolvo::e2e

// The full-screen client's daemon link against the real tolvod: greeting, the build check,
// commands in order, the loss of the daemon and its return.

#include <gtest/gtest.h>

#include "daemon.hpp"
#include "proto/identity.hpp"
#include "ui/link/client.hpp"
#include "ui/state/app.hpp"

namespace tolvo::e2e {
namespace {

using ui::App;
using ui::SupervisorClient;
using Status = ui::Receiver<proto::ServerMessage>::Status;

// Takes the link's messages as the main loop does, applying each to the client state, until
// `done` holds after one of them; false when the deadline passes first.
bool pump(SupervisorClient& link, App& app,
          const std::function<bool(const proto::ServerMessage&)>& done,
          std::chrono::milliseconds timeout = 30s) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    auto r = link.messages.receive_until(std::min(deadline, Clock::now() + 100ms));
    if (r.status != Status::kValue) continue;
    const bool finished = done(*r.value);
    app.apply_server_message(std::move(*r.value));
    if (finished) return true;
  }
  return false;
}

bool is_snapshot(const proto::ServerMessage& m) {
  return std::holds_alternative<proto::server::Snapshot>(m);
}

std::string notice_of(const proto::ServerMessage& m) {
  const auto* e = std::get_if<proto::server::Error>(&m);
  return e ? e->message : "";
}

struct LinkE2e : ::testing::Test {
  Sandbox box;
  std::string socket = box.socket.string();
};

TEST_F(LinkE2e, CommandsFlowOnceTheDaemonsSnapshotHasArrived) {
  App app = App::make(false);
  SupervisorClient link = ui::client::start(socket, 9, false);
  // No daemon yet: refused, and the status says which socket the link is trying.
  EXPECT_EQ(ui::client::send_request(link, proto::command::GetSnapshot{}),
            ui::client::SendError::kDisconnected);
  ASSERT_TRUE(pump(link, app, [](const auto& m) { return !notice_of(m).empty(); }));
  EXPECT_EQ(app.status, "Reconnecting · " + socket);
  EXPECT_EQ(ui::client::send_request(link, proto::command::GetSnapshot{}),
            ui::client::SendError::kDisconnected);

  Daemon daemon(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  app.notices.expected_daemon_digest = proto::identity::file_sha256(tolvod_path());
  ASSERT_TRUE(pump(link, app, is_snapshot));
  EXPECT_TRUE(app.connected);
  EXPECT_EQ(app.status, "Supervisor connected");
  EXPECT_EQ(app.snapshot.session.workspaces.size(), 1u);
  EXPECT_EQ(ui::client::send_request(link, proto::command::GetSnapshot{}), std::nullopt);

  // Five renames sent back to back are answered in order.
  const std::string tab_id = app.snapshot.session.workspaces.at(0).tabs.at(0).id;
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(ui::client::send_request(link, proto::command::RenameTab{tab_id, std::to_string(i)}),
              std::nullopt);
  }
  std::vector<std::string> names;
  ASSERT_TRUE(pump(link, app, [&](const proto::ServerMessage& m) {
    if (const auto* s = std::get_if<proto::server::Snapshot>(&m)) {
      const std::string& name = s->snapshot.session.workspaces.at(0).tabs.at(0).name;
      if (name.size() == 1 && name[0] >= '1' && name[0] <= '5') names.push_back(name);
    }
    return names.size() == 5;
  }));
  EXPECT_EQ(names, (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(app.snapshot.session.workspaces.at(0).tabs.at(0).name, "5");
}

TEST_F(LinkE2e, ADaemonOfAnotherBuildIsNamedByItsPid) {
  Daemon daemon(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  App app = App::make(false);
  app.notices.expected_daemon_digest = std::string(64, '0');
  SupervisorClient link = ui::client::start(socket, 9, false);
  ASSERT_TRUE(pump(link, app, is_snapshot));
  EXPECT_EQ(app.status, "⚠ Daemon update pending · stop PID " + std::to_string(daemon.pid()) +
                            " then restart tolvo");
}

TEST_F(LinkE2e, ALostDaemonGivesOneNoticeThenOnePerAttemptUntilItIsBack) {
  auto daemon = std::make_unique<Daemon>(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon->wait_ready()) << daemon->err();
  App app = App::make(false);
  SupervisorClient link = ui::client::start(socket, 9, false);
  ASSERT_TRUE(pump(link, app, is_snapshot));
  ASSERT_EQ(ui::client::send_request(link, proto::command::GetSnapshot{}), std::nullopt);

  const auto killed = Clock::now();
  daemon->kill9();
  // Everything up to the first notice belongs to the lost connection; after it only notices
  // come, one per attempt, each attempt at least one pause after the one before.
  const std::string notice = "Reconnecting · " + socket;
  ASSERT_TRUE(pump(link, app, [&](const auto& m) { return notice_of(m) == notice; }));
  EXPECT_FALSE(app.connected);
  EXPECT_EQ(app.status, notice);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    std::string seen;
    ASSERT_TRUE(pump(link, app, [&](const auto& m) {
      seen = notice_of(m);
      return true;
    }));
    EXPECT_EQ(seen, notice);
    EXPECT_GE(Clock::now() - killed, attempt * ui::client::kReconnectPause);
  }
  EXPECT_EQ(ui::client::send_request(link, proto::command::GetSnapshot{}),
            ui::client::SendError::kDisconnected);

  // A new daemon on the same socket: the link greets it by itself and commands flow again.
  daemon = std::make_unique<Daemon>(box, Daemon::on_socket(box), "d2");
  ASSERT_TRUE(daemon->wait_ready()) << daemon->err();
  ASSERT_TRUE(pump(link, app, is_snapshot));
  EXPECT_TRUE(app.connected);
  EXPECT_EQ(ui::client::send_request(link, proto::command::GetSnapshot{}), std::nullopt);
}

TEST_F(LinkE2e, ALinkStartedInKoreanWritesItsNoticeInKorean) {
  std::optional<SupervisorClient> link;
  link = ui::client::start(socket, 9, true);
  auto r = link->messages.receive_until(Clock::now() + 30s);
  ASSERT_EQ(r.status, Status::kValue);
  EXPECT_EQ(notice_of(*r.value), "재연결 중 · " + socket);
}

}  // namespace
}  // namespace tolvo::e2e

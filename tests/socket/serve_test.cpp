// Serving connections on a real socket: the daemon's accept loop and connections run in this
// process, its clients are plain sockets.

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <fstream>
#include <thread>

#include "e2e/daemon.hpp"
#include "supervisor/core/events.hpp"
#include "supervisor/server/serve.hpp"

namespace tolvo::supervisor::socket {
namespace {

using e2e::Client;
using testing::TempDir;

class Serve : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_ / "ws");
    SupervisorConfig config;
    config.socket_path = socket_;
    config.workspace = (dir_ / "ws").string();
    config.shell_pane_template.pane_id = "pane-1";
    config.shell_pane_template.program = "/bin/sh";
    config.shell_pane_template.cwd = config.workspace;
    config.daemon_identity = proto::DaemonIdentity{42, std::string(64, 'a'), "id-1"};
    daemon_ = std::thread([this, config = std::move(config)]() mutable {
      try {
        serve(std::move(config));
      } catch (...) {
        failure_ = std::current_exception();
      }
    });
    ASSERT_TRUE(testing::wait_until([&] {
      try {
        Client probe(socket_);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    })) << "the daemon never listened";
  }
  void TearDown() override {
    try {
      Client c(socket_);
      c.greet();
      c.request(R"({"type":"shutdown","force":true})");
    } catch (const std::exception& e) {
      ADD_FAILURE() << "could not stop the daemon: " << e.what();
    }
    daemon_.join();
    if (failure_) {
      try {
        std::rethrow_exception(failure_);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the daemon failed: " << e.what();
      }
    }
  }

  TempDir dir_;
  std::filesystem::path socket_ = dir_ / "d.sock";
  std::thread daemon_;
  std::exception_ptr failure_;
};

std::size_t kernel_setting(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::size_t value = 0;
  in >> value;
  return value;
}

// A client that stops reading while more events are published than the daemon's channel holds
// is sent one fresh snapshot in place of what it lost, before the events that follow the loss.
TEST_F(Serve, AClientThatFellBehindIsCaughtUpWithASnapshot) {
  Client slow(socket_);
  slow.greet();  // subscribed: everything published from here on is for it too

  Client busy(socket_);
  busy.greet();
  auto rename = [&](const std::string& name) {
    std::size_t before = busy.bytes_received();
    auto reply = busy.request(R"({"type":"rename_tab","tab_id":"tab-1","name":")" + name + R"("})");
    EXPECT_EQ(e2e::error_text(reply), "") << name;
    busy.events.clear();
    // The reply and the snapshot_changed event each carry the whole session.
    return (busy.bytes_received() - before) / 2;
  };
  // Enough events to fill what the daemon's socket buffers for the slow client (as many as fit
  // in the buffer's default size, counted generously) and then the channel behind it.
  std::size_t event_bytes = rename("flood");
  for (int i = 0; i < 3; ++i)
    event_bytes = std::min(event_bytes, rename("flood"));
  const std::size_t buffered =
      2 * kernel_setting("/proc/sys/net/core/wmem_default") / event_bytes + 1;
  const std::size_t flood = buffered + supervisor::EventChannel::kCapacity + 16;
  for (std::size_t i = 0; i < flood; ++i)
    rename("flood-" + std::to_string(i));
  const std::string marker = "after-the-flood";
  rename(marker);

  // The slow client reads on: a snapshot must come before the event of the last rename.
  for (;;) {
    proto::ServerMessage message = slow.read_message();
    if (std::holds_alternative<proto::server::Snapshot>(message)) break;
    auto* event = std::get_if<proto::server::EventMessage>(&message);
    ASSERT_TRUE(event) << proto::serialize_server_message(message).substr(0, 200);
    if (auto* changed = std::get_if<proto::event::SnapshotChanged>(&event->event)) {
      ASSERT_NE(changed->snapshot.session.workspaces.at(0).tabs.at(0).name, marker)
          << "fell behind " << flood << " events and was never sent a snapshot";
    }
  }
}

}  // namespace
}  // namespace tolvo::supervisor::socket

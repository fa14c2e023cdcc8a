// What the daemon acknowledges reaches its manifest: a session stops growing where the manifest
// stops, a failed save is tried again until it succeeds, a daemon that cannot save can still be
// stopped, and its state folder is its own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "e2e/daemon.hpp"

namespace tolvo::e2e {
namespace {

using testing::count_of;

// The manifest kept beside the sandbox's socket.
std::filesystem::path manifest_of(const Sandbox& box) {
  return box.socket.parent_path() / "t.session-v1.json";
}

// The tabs a manifest file holds, none when it is not a file yet.
std::optional<std::size_t> saved_tabs(const std::filesystem::path& manifest) {
  if (!std::filesystem::is_regular_file(manifest)) return std::nullopt;
  return count_of(read_file(manifest), "\"focused_pane\"");
}

// A save that cannot succeed: a folder where the manifest goes (even root cannot rename a file
// over it).
void block_saves(const std::filesystem::path& manifest) {
  std::filesystem::remove(manifest);
  std::filesystem::create_directory(manifest);
}

// A saved session of `workspaces` workspaces and `tabs` one-pane tabs in all (the first
// workspace takes the tabs the others leave), every pane in `folder`.
std::string manifest_text(std::size_t workspaces, std::size_t tabs, const std::string& folder) {
  std::string text = R"({"version":2,"session":{"id":"session-1","workspaces":[)";
  std::size_t n = 0;
  for (std::size_t w = 1; w <= workspaces; ++w) {
    std::size_t own = w == 1 ? tabs - (workspaces - 1) : 1;
    text += (w > 1 ? "," : "") +
            fmt::format(R"({{"id":"workspace-{}","name":"w{}","branch":"b","tabs":[)", w, w);
    for (std::size_t t = 0; t < own; ++t) {
      ++n;
      text += (t > 0 ? "," : "") +
              fmt::format(
                  R"({{"id":"tab-{0}","name":"t","panes":[{{"id":"pane-{0}","title":"sh",)"
                  R"("working_dir":"{1}"}}],"layout":"single","split_tree":{{"pane":"pane-{0}"}},)"
                  R"("focused_pane":"pane-{0}"}})",
                  n, folder);
    }
    text += R"(],"active_tab":null})";
  }
  return text + R"(],"active_workspace":"workspace-1"}})" + "\n";
}

// A daemon on the sandbox's socket and a client of it.
class DurableSession : public ::testing::Test {
 protected:
  void start() {
    daemon_.emplace(box_, Daemon::on_socket(box_));
    // Ready after restoring up to 127 shells: minutes under ThreadSanitizer on a loaded machine.
    ASSERT_TRUE(daemon_->wait_ready(600s)) << daemon_->err();
    client_.emplace(box_.socket);
    client_->greet();
  }

  // The error of the reply to `body`, "" for any other reply. Events are skipped unread: with
  // a hundred panes each one carries every screen. A reply may take minutes: the command
  // spawns a shell and answers with a snapshot of every pane while a hundred shells start
  // beside it, in a sanitizer build on a loaded machine; the deadline only bounds a failure.
  std::string error_of(const std::string& body) {
    client_->command(body);
    for (;;) {
      auto line = client_->read_line(300s);
      if (!line) {
        throw std::runtime_error(client_->ended() ? "connection ended before the reply"
                                                  : "no reply in time");
      }
      if (line->starts_with(R"({"type":"event")")) continue;
      return error_text(proto::parse_server_message(*line));
    }
  }

  // The daemon's exit status after an accepted forced shutdown.
  std::optional<int> stop_forced() {
    EXPECT_EQ(error_of(R"({"type":"shutdown","force":true})"), "");
    return daemon_->wait_exit();
  }

  Sandbox box_;
  std::filesystem::path manifest_ = manifest_of(box_);
  std::optional<Daemon> daemon_;
  std::optional<Client> client_;
};

TEST_F(DurableSession, StopsGrowingAtTheManifestLimitsAndStillStops) {
  std::filesystem::create_directories(box_.socket.parent_path());
  {
    std::ofstream out(manifest_);
    out << manifest_text(64, 127, box_.work.string());
  }
  start();

  EXPECT_EQ(error_of(R"({"type":"create_workspace"})"), "a session supports at most 64 workspaces");
  EXPECT_EQ(error_of(R"({"type":"create_tab"})"), "");
  EXPECT_EQ(error_of(R"({"type":"create_tab"})"), "a session supports at most 128 tabs");
  EXPECT_EQ(error_of(R"({"type":"split_pane","pane_id":"pane-1","direction":"vertical"})"),
            "a session supports at most 128 panes");

  // Everything acknowledged was saved.
  EXPECT_EQ(saved_tabs(manifest_), 128u);
  EXPECT_EQ(daemon_->out().find("failed to persist"), std::string::npos) << daemon_->out();
  EXPECT_EQ(stop_forced(), 0) << daemon_->err();
}

TEST_F(DurableSession, AFailedSaveIsRetriedUntilItSucceeds) {
  start();
  ASSERT_EQ(saved_tabs(manifest_), 1u);

  block_saves(manifest_);
  ASSERT_EQ(error_of(R"({"type":"create_tab"})"), "");
  ASSERT_EQ(error_of(R"({"type":"create_tab"})"), "");
  // Logged once for the streak, not once per failed save.
  EXPECT_EQ(count_of(daemon_->out(), "failed to persist session topology"), 1u) << daemon_->out();

  // Nothing publishes from here (the panes stay active for a minute): only a retry can save.
  std::filesystem::remove(manifest_);
  EXPECT_TRUE(testing::wait_until([&] { return saved_tabs(manifest_) == 3u; }, 20s))
      << daemon_->out();
  EXPECT_TRUE(testing::wait_until(
      [&] {
        return daemon_->out().find("persisted session topology after failed saves") !=
               std::string::npos;
      },
      10s))
      << daemon_->out();
  EXPECT_EQ(count_of(daemon_->out(), "failed to persist session topology"), 1u) << daemon_->out();
  EXPECT_EQ(stop_forced(), 0) << daemon_->err();
}

// Refusing a forced shutdown because the session cannot be saved would leave only a kill, which
// saves no more: the daemon stops, ends its panes, and says that the final save failed.
TEST_F(DurableSession, AForcedShutdownStopsADaemonThatCannotSave) {
  start();
  block_saves(manifest_);
  ASSERT_EQ(error_of(R"({"type":"create_tab"})"), "");
  EXPECT_EQ(stop_forced(), 1) << daemon_->err();
  EXPECT_NE(daemon_->out().find("forced shutdown without saving the session"), std::string::npos)
      << daemon_->out();
  EXPECT_NE(daemon_->err().find("cannot replace session manifest"), std::string::npos)
      << daemon_->err();
  EXPECT_FALSE(std::filesystem::exists(box_.socket));
}

TEST_F(DurableSession, TheDefaultStateFolderMustBePrivate) {
  const auto folder = box_.state / "tolvo";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);

  Daemon daemon(box_, {});  // the default socket and state paths
  EXPECT_EQ(daemon.wait_exit(), 1);
  EXPECT_NE(daemon.err().find("refusing to use " + folder.string() +
                              ": group or others can write to it (mode 0777)"),
            std::string::npos)
      << daemon.err();
  EXPECT_FALSE(std::filesystem::exists(folder / "session-v1.json"));
  EXPECT_FALSE(std::filesystem::exists(box_.runtime / "tolvo" / "tolvo-v9.sock"));
}

}  // namespace
}  // namespace tolvo::e2e

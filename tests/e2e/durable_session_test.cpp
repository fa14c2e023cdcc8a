// What the daemon acknowledges reaches its manifest: a session stops growing where the manifest
// stops, a failed save is tried again until it succeeds, a daemon that cannot save can still be
// stopped, and its state folder is its own.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "daemon.hpp"

namespace tolvo::e2e {
namespace {

// The manifest kept beside the sandbox's socket.
std::filesystem::path manifest_of(const Sandbox& box) {
  return box.socket.parent_path() / "t.session-v1.json";
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// The tabs a manifest file holds, none when it is not a file yet.
std::optional<std::size_t> saved_tabs(const std::filesystem::path& manifest) {
  if (!std::filesystem::is_regular_file(manifest)) return std::nullopt;
  return count_of(read_file(manifest), "\"focused_pane\"");
}

// The error of the reply to `body`, "" for any other reply. Events are skipped unread: with a
// hundred panes each one carries every screen.
std::string error_of(Client& c, const std::string& body) {
  c.command(body);
  for (;;) {
    auto line = c.read_line();
    if (!line) throw std::runtime_error("no reply");
    if (line->starts_with(R"({"type":"event")")) continue;
    return error_text(proto::parse_server_message(*line));
  }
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

TEST(DurableSession, StopsGrowingAtTheManifestLimitsAndStillStops) {
  Sandbox box;
  std::filesystem::create_directories(box.socket.parent_path());
  {
    std::ofstream out(manifest_of(box));
    out << manifest_text(64, 127, box.work.string());
  }
  Daemon daemon(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon.wait_ready(120s)) << daemon.err();
  Client c(box.socket);
  c.greet();

  EXPECT_EQ(error_of(c, R"({"type":"create_workspace"})"),
            "a session supports at most 64 workspaces");
  EXPECT_EQ(error_of(c, R"({"type":"create_tab"})"), "");
  EXPECT_EQ(error_of(c, R"({"type":"create_tab"})"), "a session supports at most 128 tabs");
  EXPECT_EQ(error_of(c, R"({"type":"split_pane","pane_id":"pane-1","direction":"vertical"})"),
            "a session supports at most 128 panes");

  // Everything acknowledged was saved.
  EXPECT_EQ(saved_tabs(manifest_of(box)), 128u);
  EXPECT_EQ(daemon.out().find("failed to persist"), std::string::npos) << daemon.out();

  EXPECT_EQ(error_of(c, R"({"type":"shutdown","force":true})"), "");
  EXPECT_EQ(daemon.wait_exit(), 0) << daemon.err();
}

TEST(DurableSession, AFailedSaveIsRetriedUntilItSucceeds) {
  Sandbox box;
  Daemon daemon(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  Client c(box.socket);
  c.greet();
  const auto manifest = manifest_of(box);
  ASSERT_EQ(saved_tabs(manifest), 1u);

  block_saves(manifest);
  ASSERT_EQ(error_of(c, R"({"type":"create_tab"})"), "");
  ASSERT_EQ(error_of(c, R"({"type":"create_tab"})"), "");
  // Logged once for the streak, not once per failed save.
  EXPECT_EQ(count_of(daemon.out(), "failed to persist session topology"), 1u) << daemon.out();

  // Nothing publishes from here (the panes stay active for a minute): only a retry can save.
  std::filesystem::remove(manifest);
  EXPECT_TRUE(testing::wait_until([&] { return saved_tabs(manifest) == 3u; }, 20s)) << daemon.out();
  EXPECT_TRUE(testing::wait_until(
      [&] {
        return daemon.out().find("persisted session topology after failed saves") !=
               std::string::npos;
      },
      10s))
      << daemon.out();
  EXPECT_EQ(count_of(daemon.out(), "failed to persist session topology"), 1u) << daemon.out();

  EXPECT_EQ(error_of(c, R"({"type":"shutdown","force":true})"), "");
  EXPECT_EQ(daemon.wait_exit(), 0) << daemon.err();
}

// Refusing a forced shutdown because the session cannot be saved would leave only a kill, which
// saves no more: the daemon stops, ends its panes, and says that the final save failed.
TEST(DurableSession, AForcedShutdownStopsADaemonThatCannotSave) {
  Sandbox box;
  Daemon daemon(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  Client c(box.socket);
  c.greet();

  block_saves(manifest_of(box));
  ASSERT_EQ(error_of(c, R"({"type":"create_tab"})"), "");
  EXPECT_EQ(error_of(c, R"({"type":"shutdown","force":true})"), "");
  EXPECT_EQ(daemon.wait_exit(), 1) << daemon.err();
  EXPECT_NE(daemon.out().find("forced shutdown without saving the session"), std::string::npos)
      << daemon.out();
  EXPECT_NE(daemon.err().find("cannot replace session manifest"), std::string::npos)
      << daemon.err();
  EXPECT_FALSE(std::filesystem::exists(box.socket));
}

TEST(DurableSession, TheDefaultStateFolderMustBePrivate) {
  Sandbox box;
  const auto folder = box.state / "tolvo";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);

  Daemon daemon(box, {});  // the default socket and state paths
  EXPECT_EQ(daemon.wait_exit(), 1);
  EXPECT_NE(daemon.err().find("refusing to use " + folder.string() +
                              ": group or others can write to it (mode 0777)"),
            std::string::npos)
      << daemon.err();
  EXPECT_FALSE(std::filesystem::exists(folder / "session-v1.json"));
  EXPECT_FALSE(std::filesystem::exists(box.runtime / "tolvo" / "tolvo-v9.sock"));
}

}  // namespace
}  // namespace tolvo::e2e

/*
 * Tests the agent bridge plugin. PluginSlot::obtain builds one folder next to the daemon's socket,
 * named with a prefix and a random suffix, holding a manifest and a hooks file whose hook commands
 * run the tolvoctl path the slot's function returns. Later calls reuse that folder, the slot's
 * destruction removes it, and bad input throws without leaving a folder behind. find_tolvoctl is
 * checked against combinations of an executable path and a PATH string. Helpers read whole files,
 * take permission bits, create scripts with a chosen mode, and list prefixed folders.
 */
#include "supervisor/agents/claude_plugin.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "base/error.hpp"
#include "testing/testing.hpp"

namespace tolvo::supervisor::agents {
namespace {

std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t mode_of(const std::filesystem::path& path) {
  // lstat reports a symlink itself rather than its target.
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type.
  return st.st_mode & 07777;
}

void touch(const std::filesystem::path& path, mode_t mode) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, before chmod runs.
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), mode);
}

std::vector<std::filesystem::path> plugin_folders(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(kPluginFolderPrefix)) {
      found.push_back(entry.path());
    }
  }
  return found;
}

// These are the exact expected bytes: keys in sorted order, two-space indentation and no trailing
// newline.
const char* const kManifest = R"({
  "author": {
    "name": "tolvo contributors"
  },
  "description": "Routes Claude input requests to the owning tolvo session",
  "name": "tolvo-bridge",
  "version": "0.1.0"
})";

// The command is what the slot's function returned. For the two waiting hooks, the --timeout
// passed to tolvoctl is 10 below the hook's own timeout.
const char* const kHooks = R"({
  "hooks": {
    "PermissionRequest": [
      {
        "hooks": [
          {
            "args": [
              "hook",
              "request-approval",
              "--claude",
              "--timeout",
              "86390"
            ],
            "command": "/x/tolvoctl",
            "timeout": 86400,
            "type": "command"
          }
        ],
        "matcher": "*"
      }
    ],
    "PreToolUse": [
      {
        "hooks": [
          {
            "args": [
              "hook",
              "request-question",
              "--claude",
              "--timeout",
              "86390"
            ],
            "command": "/x/tolvoctl",
            "timeout": 86400,
            "type": "command"
          }
        ],
        "matcher": "AskUserQuestion"
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "args": [
              "hook",
              "stop"
            ],
            "command": "/x/tolvoctl",
            "timeout": 10,
            "type": "command"
          }
        ]
      }
    ],
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "args": [
              "hook",
              "working"
            ],
            "command": "/x/tolvoctl",
            "timeout": 10,
            "type": "command"
          }
        ]
      }
    ]
  }
})";

TEST(ClaudePlugin, FolderFilesAndModes) {
  testing::TempDir dir;
  // With umask 0, the modes checked are the ones obtain sets rather than ones narrowed by the
  // process umask.
  testing::UmaskScope umask(0);
  PluginSlot slot([] { return std::string("/x/tolvoctl"); });
  auto folder = slot.obtain(dir / "tolvo.sock");
  EXPECT_EQ(folder.parent_path(), dir.path());
  auto name = folder.filename().string();
  // The name is the prefix followed by exactly six alphanumeric characters.
  ASSERT_EQ(name.size(), kPluginFolderPrefix.size() + 6);
  for (char c : name.substr(kPluginFolderPrefix.size()))
    EXPECT_TRUE(std::isalnum(c)) << name;
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / ".claude-plugin"), 0700u);
  EXPECT_EQ(mode_of(folder / "hooks"), 0700u);
  EXPECT_EQ(mode_of(folder / ".claude-plugin/plugin.json"), 0600u);
  EXPECT_EQ(mode_of(folder / "hooks/hooks.json"), 0600u);
  EXPECT_EQ(read(folder / ".claude-plugin/plugin.json"), kManifest);
  EXPECT_EQ(read(folder / "hooks/hooks.json"), kHooks);
  // Later agents share the folder.
  EXPECT_EQ(slot.obtain(dir / "tolvo.sock"), folder);
}

TEST(ClaudePlugin, RemovedWithTheSlot) {
  testing::TempDir dir;
  std::filesystem::path folder;
  {
    PluginSlot slot([] { return std::string("tolvoctl"); });
    folder = slot.obtain(dir / "tolvo.sock");
    EXPECT_TRUE(std::filesystem::exists(folder / "hooks/hooks.json"));
  }
  // Destroying the slot removes the whole folder, files included.
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(ClaudePlugin, FailedWriteLeavesNoFolderAndTheNextTryMakesOne) {
  testing::TempDir dir;
  bool broken = true;
  // The first path contains byte 0xFF, which never appears in valid UTF-8, so obtain throws. The
  // flag is captured by reference, so the same slot gets a valid path on the retry.
  PluginSlot slot([&] { return broken ? std::string("/x/\xff/tolvoctl") : std::string("t"); });
  try {
    slot.obtain(dir / "tolvo.sock");
    ADD_FAILURE() << "accepted";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "tolvoctl path is not valid UTF-8");
  }
  // A failed obtain leaves no prefixed folder behind.
  EXPECT_TRUE(plugin_folders(dir.path()).empty());
  broken = false;
  auto folder = slot.obtain(dir / "tolvo.sock");
  // The retry makes exactly one folder.
  EXPECT_EQ(plugin_folders(dir.path()), std::vector{folder});
}

TEST(ClaudePlugin, UnwritableSocketFolder) {
  // Root ignores mode 0500, so the create would succeed.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  testing::TempDir dir;
  std::filesystem::create_directory(dir / "ro");
  ::chmod((dir / "ro").c_str(), 0500);
  PluginSlot slot([] { return std::string("tolvoctl"); });
  try {
    slot.obtain(dir / "ro" / "tolvo.sock");
    ADD_FAILURE() << "accepted";
  } catch (const std::exception& e) {
    auto chain = error_chain(e);
    // The error wraps one cause: only the outer message is checked, and the inner filesystem
    // message is left alone.
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[0], "cannot create the Claude bridge plugin directory");
  }
}

TEST(ClaudePlugin, SocketWithoutParent) {
  PluginSlot slot([] { return std::string("tolvoctl"); });
  // Neither an empty path nor the root gives a folder to place the plugin in; both must throw the
  // same message.
  for (const char* socket : {"", "/"}) {
    try {
      slot.obtain(socket);
      ADD_FAILURE() << "accepted " << socket;
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "tolvo socket has no parent directory");
    }
  }
}

TEST(ClaudePlugin, FindsTolvoctl) {
  testing::TempDir dir;
  touch(dir / "bin/tolvod", 0755);
  touch(dir / "bin/tolvoctl", 0755);
  touch(dir / "noexec/tolvod", 0755);
  touch(dir / "noexec/tolvoctl", 0644);
  touch(dir / "path/tolvoctl", 0755);
  std::filesystem::create_directories(dir / "empty");
  auto path_dir = (dir / "path").string();
  struct Case {
    std::optional<std::filesystem::path> exe;
    std::string path_env;
    std::string expected;
  };
  // An executable tolvoctl next to the executable wins over PATH. A non-executable one is skipped,
  // and with an empty PATH the bare name comes back. No executable path also gives the bare name.
  // In the fourth case the non-absolute and empty entries are passed over for the first PATH entry
  // holding tolvoctl.
  const Case cases[] = {
      {dir / "bin/tolvod", path_dir, (dir / "bin/tolvoctl").string()},
      {dir / "noexec/tolvod", "", "tolvoctl"},
      {std::nullopt, "", "tolvoctl"},
      {dir / "empty/tolvod", "relative:" + (dir / "empty").string() + ":" + path_dir,
       path_dir + "/tolvoctl"},
      // A relative entry is never searched, even when it holds a tolvoctl.
      {dir / "empty/tolvod", "bin", "tolvoctl"},
  };
  auto old_cwd = std::filesystem::current_path();
  // Working from the temp dir makes the relative entry "bin" resolve to a folder holding an
  // executable tolvoctl, so the last case shows that relative entries are skipped.
  std::filesystem::current_path(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path_env);
    EXPECT_EQ(find_tolvoctl(c.exe, c.path_env), c.expected);
  }
  // The working directory is restored so later tests are unaffected; the EXPECTs above do not
  // abort before this line.
  std::filesystem::current_path(old_cwd);
}

}  // namespace
}  // namespace tolvo::supervisor::agents

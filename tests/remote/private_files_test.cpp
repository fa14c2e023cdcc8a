// The private resource rule, private directories, the runtime directory, opening an account
// configuration, new configuration paths and the connector's process lock, on real files.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/process.hpp"
#include "remote/config/config.hpp"
#include "remote_testing.hpp"
#include "testing/scoped_env.hpp"
#include "testing/testing.hpp"

namespace tolvo::remote {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::outcome;
using testing::passes;
using testing::put;
using tolvo::testing::ScopedEnv;
using tolvo::testing::TempDir;

// Exercises the private-file checks of the configuration code on a real temporary folder. The
// passes and outcome helpers turn each call into text, "ok" or the returned value, else the error
// message, so every case compares one string. check, ensure, open_config and check_new each wrap
// one configuration call, and the tables pair a prepared path with the text expected. The last
// test spawns flock(1) in a child to hold the lock and reads its output through a pipe, so the
// probe is tested against another process.
std::string check(const fs::path& p, bool directory) {
  return passes([&] { config::check_private_resource(p, directory); });
}

TEST(PrivateResources, TheRule) {
  TempDir dir;
  put(dir / "file", "x", 0600);
  put(dir / "group-readable", "x", 0640);
  fs::create_directory(dir / "private");
  fs::permissions(dir / "private", fs::perms::owner_all);
  fs::create_directory(dir / "open");
  fs::permissions(dir / "open", fs::perms(0755));
  fs::create_symlink(dir / "private", dir / "link");
  {
    // A socket is neither a link nor a folder: it passes as a file.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (dir / "sock").c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    ::chmod((dir / "sock").c_str(), 0600);
  }
  struct Case {
    fs::path path;
    bool directory;
    std::string result;
  };
  // The directory flag only adds a demand: a private folder passes with false, and a plain file
  // fails with true. A link is refused even when its target is a private folder.
  const Case cases[] = {
      {dir / "file", false, "ok"},
      {dir / "file", true, "runtime path is not a directory"},
      {dir / "private", true, "ok"},
      {dir / "private", false, "ok"},
      {dir / "sock", false, "ok"},
      {dir / "link", true, "symlinks are not allowed"},
      {dir / "open", true, "private resource must be owner-only"},
      {dir / "group-readable", false, "private resource must be owner-only"},
      {dir / "missing", false, "private resource unavailable"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check(c.path, c.directory), c.result) << c.path;

  // The cause stays in the chain, never in the text.
  try {
    // A missing path yields a two-entry error chain whose second entry is the OS message with its
    // errno, while the first is the text matched in the table.
    config::check_private_resource(dir / "missing", false);
  } catch (const std::exception& e) {
    auto chain = error_chain(e);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(chain[1], "No such file or directory (os error 2)");
  }
  // Nothing is repaired.
  EXPECT_EQ(mode_of(dir / "open"), 0755u);
  EXPECT_EQ(mode_of(dir / "group-readable"), 0640u);
}

TEST(PrivateResources, AnotherOwnerIsRefused) {
  // Handing a file to another uid needs chown rights, so non-root runs skip; 65534 is used only as
  // a uid other than the caller's.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
  TempDir dir;
  put(dir / "theirs", "x", 0600);
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  EXPECT_EQ(check(dir / "theirs", false), "private resource has another owner");
  fs::create_directory(dir / "their-dir");
  fs::permissions(dir / "their-dir", fs::perms::owner_all);
  ASSERT_EQ(::chown((dir / "their-dir").c_str(), 65534, 65534), 0);
  // ensure_private_dir applies the same owner check to a folder that already exists.
  EXPECT_EQ(passes([&] { config::ensure_private_dir(dir / "their-dir"); }),
            "private resource has another owner");
}

std::string ensure(const fs::path& p) {
  return passes([&] { config::ensure_private_dir(p); });
}

TEST(PrivateDirectories, AreCreatedOwnerOnlyOrRefusedNeverRepaired) {
  TempDir dir;
  {
    // With umask 0, a folder made with wider bits would show them, so a 0700 result shows that the
    // call asks for that mode itself.
    tolvo::testing::UmaskScope mask(0);
    EXPECT_EQ(ensure(dir / "run"), "ok");
  }
  EXPECT_EQ(mode_of(dir / "run"), 0700u);
  // A second call on the folder it made passes unchanged.
  EXPECT_EQ(ensure(dir / "run"), "ok");
  // Not recursive: the parent must exist.
  EXPECT_EQ(ensure(dir / "a" / "b"), "No such file or directory (os error 2)");
  // The failed call leaves no partial path behind.
  EXPECT_FALSE(fs::exists(dir / "a"));
  fs::create_directory(dir / "open");
  fs::permissions(dir / "open", fs::perms(0755));
  EXPECT_EQ(ensure(dir / "open"), "private resource must be owner-only");
  EXPECT_EQ(mode_of(dir / "open"), 0755u);
  fs::create_symlink(dir / "run", dir / "link");
  EXPECT_EQ(ensure(dir / "link"), "symlinks are not allowed");
  put(dir / "file", "", 0600);
  EXPECT_EQ(ensure(dir / "file"), "runtime path is not a directory");
  // An empty path and a relative one are refused before anything is made, so no run folder appears
  // in the working directory.
  EXPECT_EQ(ensure(""), "private directory must be absolute");
  EXPECT_EQ(ensure("run"), "private directory must be absolute");
  EXPECT_FALSE(fs::exists("run"));
}

TEST(RuntimeDirectory, FromTheEnvironment) {
  {
    // An empty ZEP_REMOTE_DIR still wins over XDG_RUNTIME_DIR and yields an empty path, which only
    // the later ensure call refuses.
    ScopedEnv zep("ZEP_REMOTE_DIR", "");
    ScopedEnv xdg("XDG_RUNTIME_DIR", "/run/user/7");
    EXPECT_EQ(config::connector_runtime_dir(), fs::path(""));
    EXPECT_EQ(ensure(config::connector_runtime_dir()), "private directory must be absolute");
  }
  {
    ScopedEnv zep("ZEP_REMOTE_DIR", "rel/dir");
    // A relative value is returned as given; connector_runtime_dir itself checks nothing.
    EXPECT_EQ(config::connector_runtime_dir(), fs::path("rel/dir"));
  }
  {
    ScopedEnv zep("ZEP_REMOTE_DIR", nullptr);
    ScopedEnv xdg("XDG_RUNTIME_DIR", "");
    // An empty XDG_RUNTIME_DIR leaves the bare relative name zep-remote, unlike the unset case
    // below.
    EXPECT_EQ(config::connector_runtime_dir(), fs::path("zep-remote"));
    EXPECT_EQ(ensure(config::connector_runtime_dir()), "private directory must be absolute");
  }
  {
    ScopedEnv zep("ZEP_REMOTE_DIR", nullptr);
    ScopedEnv xdg("XDG_RUNTIME_DIR", "/run/user/7");
    EXPECT_EQ(config::connector_runtime_dir(), fs::path("/run/user/7/zep-remote"));
  }
  {
    ScopedEnv zep("ZEP_REMOTE_DIR", nullptr);
    ScopedEnv xdg("XDG_RUNTIME_DIR", nullptr);
    // With neither variable set, the folder falls back under /tmp, named with the effective uid,
    // e.g. /tmp/zep-remote-1000 for uid 1000.
    EXPECT_EQ(config::connector_runtime_dir(),
              fs::path("/tmp/zep-remote-" + std::to_string(::geteuid())));
  }
}

std::string open_config(const fs::path& p) {
  return outcome([&] {
    // outcome yields the returned text, so "open" means a valid descriptor came back.
    base::UniqueFd fd = config::open_account_config_file(p);
    return std::string(fd ? "open" : "closed");
  });
}

TEST(AccountConfigFiles, OpeningChecksTheFileItselfAndNeverBlocks) {
  TempDir dir;
  // 16384 bytes opens and 16385 is refused, so the size limit includes 16384.
  put(dir / "exact.json", std::string(16384, ' '), 0600);
  put(dir / "over.json", std::string(16385, ' '), 0600);
  put(dir / "shared.json", "{}", 0644);
  fs::create_symlink(dir / "exact.json", dir / "link.json");
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.json");
  fs::permissions(dir / "folder.json", fs::perms::owner_all);
  fs::create_directory(dir / "open");
  fs::permissions(dir / "open", fs::perms(0755));
  put(dir / "open" / "c.json", "{}", 0600);

  const std::string refused = "account config must be an owner-only regular file";
  struct Case {
    fs::path path;
    std::string result;
  };
  // A FIFO is refused rather than left blocking the open with no writer. A symlink reads as
  // unavailable, like a missing file, not as a symlink refusal. A private file under an open 0755
  // folder fails on the folder's mode.
  const Case cases[] = {
      {dir / "exact.json", "open"},
      {dir / "over.json", refused},
      {dir / "shared.json", refused},
      {dir / "fifo.json", refused},
      {dir / "folder.json", refused},
      {dir / "link.json", "private account config unavailable"},
      {dir / "missing.json", "private account config unavailable"},
      {dir / "open" / "c.json", "private resource must be owner-only"},
      {"exact.json", "config path must be absolute"},
      {"/", "config must have a parent"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(open_config(c.path), c.result) << c.path;
}

std::string check_new(const fs::path& p) {
  return passes([&] { config::check_new_config_path(p); });
}

TEST(AccountConfigFiles, ANewConfigNeedsAFreeName) {
  TempDir dir;
  const std::string taken = "config already exists or cannot be inspected; refusing to replace it";
  // A dangling link counts as taken: the name is occupied even though its target is missing.
  fs::create_symlink(dir / "nowhere", dir / "dangling.json");
  put(dir / "there.json", "{}", 0600);
  EXPECT_EQ(check_new(dir / "dangling.json"), taken);
  EXPECT_EQ(check_new(dir / "there.json"), taken);
  EXPECT_EQ(check_new(dir / "free.json"), "ok");
  EXPECT_EQ(check_new("/"), "config must have a parent");
  EXPECT_EQ(check_new("free.json"), "config path must be absolute");
  // A missing parent whose own parent exists is made owner-only.
  {
    tolvo::testing::UmaskScope mask(0);
    // Only one missing level is made: dir/made is created 0700 despite umask 0, while
    // dir/x/y/c.json fails because dir/x is missing too.
    EXPECT_EQ(check_new(dir / "made" / "c.json"), "ok");
  }
  EXPECT_EQ(mode_of(dir / "made"), 0700u);
  EXPECT_EQ(check_new(dir / "x" / "y" / "c.json"), "No such file or directory (os error 2)");
}

// Reads from `fd` until `text` arrived or the deadline passed.
bool read_until(int fd, const std::string& text, std::chrono::seconds timeout) {
  std::string got;
  // The deadline is fixed once, so repeated polls share one budget; a poll that times out or is
  // interrupted loops back, and the check on left ends it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (got.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // Zero means every writer closed the pipe, so the text can no longer arrive.
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

TEST(ProcessLock, TheProbeSeesAnotherProcessHoldingTheLock) {
  TempDir dir;
  const fs::path cfg = dir / "account.json";
  put(cfg, "{}", 0600);
  // A free lock probes true, and a second true shows the probe released what it took.
  EXPECT_TRUE(config::probe_connector_lock(cfg));
  EXPECT_TRUE(config::probe_connector_lock(cfg));  // the probe keeps nothing

  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  base::UniqueFd from_child(fds[0]), to_parent(fds[1]);
  base::Command holder;
  holder.program = "flock";
  // flock(1) holds the exclusive lock while its shell prints locked, then exec keeps the lock open
  // in a long sleep.
  holder.args = {"--exclusive", cfg.string(), "-c", "echo locked; exec sleep 600"};
  base::SpawnOptions options;
  options.out = base::Stdio::fd(to_parent.get());
  base::Child child = base::Child::spawn(holder, options);
  // Closing the parent's copy of the write end lets read_until see end of file if the child dies
  // early, instead of waiting out the 30 s.
  to_parent.reset();
  ASSERT_TRUE(read_until(from_child.get(), "locked", std::chrono::seconds(30)));

  // While the child holds the lock, the probe reports false each time.
  EXPECT_FALSE(config::probe_connector_lock(cfg));
  EXPECT_FALSE(config::probe_connector_lock(cfg));
  // The lock goes with the last process of the group that holds the file open.
  child.terminate(std::chrono::milliseconds(100));
  // The child's exit is not instant, so the probe is retried until the lock frees.
  EXPECT_TRUE(tolvo::testing::wait_until([&] { return config::probe_connector_lock(cfg); }));

  // A missing configuration makes the probe throw with the same text as opening one.
  EXPECT_EQ(outcome([&] { return std::to_string(config::probe_connector_lock(dir / "none")); }),
            "private account config unavailable");
}

}  // namespace
}  // namespace tolvo::remote

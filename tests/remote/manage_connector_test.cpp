// Whether an account connector runs for a configuration, as the set-up helper's snapshot tells
// it: the process lock first, then the status file's identity and age.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/unique_fd.hpp"
#include "platform/durable_file.hpp"
#include "remote/account_sample.hpp"
#include "remote/config/config.hpp"
#include "remote/manage/helper.hpp"
#include "testing/testing.hpp"

namespace tolvo::remote::manage {
namespace {

namespace fs = std::filesystem;

// Writes a real account configuration, then checks connector_state against a status snapshot
// written beside it, with the file lock on the configuration either free or held by this process.
// The observation lambda builds a snapshot matching the account in every field. Each table case
// bends one field, and write_status replaces the status file before each connector_state call, so
// no case sees another's snapshot. The lock is taken once and stays held through the table and the
// final missing-file check.
TEST(ConnectorState, LockThenStatusIdentityAndAge) {
  tolvo::testing::TempDir dir;
  const fs::path folder = dir / "acct";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  const fs::path config = folder / "account.json";
  const AccountConfig account =
      tolvo::testing::sample_account_config("https://example.com/", dir / "rt");
  config::save_account_config(account, config);
  // Snapshots name the canonical path, and st supplies the device and inode that must match the
  // real file for the state to be trusted as online.
  const fs::path canonical = fs::canonical(config);
  struct stat st {};
  ASSERT_EQ(::stat(canonical.c_str(), &st), 0);

  auto observation = [&] {
    Observation o;
    o.host_id = account.host_id;
    o.config = canonical;
    o.runtime = account.runtime_dir.string() + "//";  // compared component by component
    o.device = st.st_dev;
    o.inode = st.st_ino;
    o.pid = 42;
    o.instance = "7e0c1f0a-1b2c-4d3e-8f40-5a6b7c8d9e0f";
    o.online = true;
    return o;
  };
  auto write_status = [&](const Observation& o) {
    platform::replace_file(config::status_path(canonical), wire::encode_observation(o));
  };

  // No connector holds the lock: offline, whatever an old status file says.
  write_status(observation());
  // A free lock decides first: even a matching online snapshot gives offline.
  EXPECT_EQ(connector_state(account, config), "offline");

  // Holding an exclusive flock on the configuration itself is what connector_state reads as a
  // running connector; LOCK_NB makes the assertion fail at once if the lock is already taken
  // instead of hanging.
  base::UniqueFd held(::open(config.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);

  struct Case {
    std::string name;
    std::function<void(Observation&)> change;
    std::string state;
  };
  // Ages are measured from this one reading, so by the time connector_state runs each age has
  // grown by a few milliseconds: 30000 ms stays inside the limit and 45001 ms stays past it.
  const std::uint64_t now = base::now_ms();
  const std::vector<Case> cases = {
      {"fresh and online", [&](Observation& o) { o.observed_at = now - 1000; }, "online"},
      {"fresh and offline",
       [&](Observation& o) {
         o.observed_at = now - 1000;
         o.online = false;
       },
       "offline"},
      {"30 s old", [&](Observation& o) { o.observed_at = now - 30000; }, "online"},
      {"45001 ms old", [&](Observation& o) { o.observed_at = now - 45001; }, "unknown"},
      {"in the future", [&](Observation& o) { o.observed_at = base::now_ms() + 60000; }, "unknown"},
      {"another host id",
       [&](Observation& o) {
         o.observed_at = now;
         o.host_id = "3d6f3c1a-8b7e-4f90-a1b2-c3d4e5f60718";
       },
       "unknown"},
      {"another config",
       [&](Observation& o) {
         o.observed_at = now;
         o.config = folder / "other.json";
       },
       "unknown"},
      {"another inode",
       [&](Observation& o) {
         o.observed_at = now;
         o.inode += 1;
       },
       "unknown"},
      {"pid 0",
       [&](Observation& o) {
         o.observed_at = now;
         o.pid = 0;
       },
       "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Observation o = observation();
    c.change(o);
    write_status(o);
    EXPECT_EQ(connector_state(account, config), c.state);
  }
  // With the lock still held but no status file, the state cannot be told and is unknown, not
  // offline.
  fs::remove(config::status_path(canonical));
  EXPECT_EQ(connector_state(account, config), "unknown");
}

TEST(SetupWarning, NoticesJoinWithOneSpace) {
  // An empty warning takes the first notice as is; each later one is joined after a single space.
  std::optional<std::string> warning;
  append_warning(warning, "First.");
  EXPECT_EQ(warning, "First.");
  append_warning(warning, "Second.");
  EXPECT_EQ(warning, "First. Second.");
}

}  // namespace
}  // namespace tolvo::remote::manage

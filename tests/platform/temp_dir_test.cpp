/*
 * Checks where temp_dir looks and how ensure_private_temp_folder makes or accepts a folder there.
 * TmpdirScope sets TMPDIR for each case and, on scope exit, restores the earlier value or unsets
 * it.
 */
#include "platform/temp_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "testing/testing.hpp"

namespace {

using namespace tolvo::platform;
using tolvo::testing::TempDir;
namespace fs = std::filesystem;

// Sets or unsets TMPDIR for one scope.
class TmpdirScope {
 public:
  explicit TmpdirScope(const char* value) {
    if (const char* old = ::getenv("TMPDIR")) old_ = old;
    if (value) {
      ::setenv("TMPDIR", value, 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ~TmpdirScope() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(TempDirTest, TmpdirWhenAbsoluteElseTmp) {
  struct Case {
    const char* value;
    const char* expected;
  } cases[] = {
      {"/t", "/t"},
      {nullptr, "/tmp"},
      {"", "/tmp"},
      {"relative/tmp", "/tmp"},
  };
  // Only an absolute TMPDIR is used; unset, empty and relative values all fall back to /tmp.
  for (const auto& c : cases) {
    TmpdirScope scope(c.value);
    EXPECT_EQ(temp_dir(), fs::path(c.expected)) << (c.value ? c.value : "(unset)");
  }
}

TEST(TempDirTest, PrivateFolderIsCreatedOwnerOnlyAndCheckedWhenPresent) {
  TempDir dir;
  TmpdirScope scope(dir.path().c_str());
  fs::path made = ensure_private_temp_folder("tolvo-alice");
  EXPECT_EQ(made, dir / "tolvo-alice");
  // lstat reports a symlink at the name as a symlink rather than following it.
  struct stat st {};
  ASSERT_EQ(::lstat(made.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // A second call accepts the folder it made and returns the same path.
  EXPECT_EQ(ensure_private_temp_folder("tolvo-alice"), made);

  // Someone else's trap in a shared temporary folder.
  fs::create_directory(dir / "tolvo-bob");
  ::chmod((dir / "tolvo-bob").c_str(), 0777);
  EXPECT_THROW(ensure_private_temp_folder("tolvo-bob"), tolvo::Error);
  // A symlink is refused even when it points to a proper private folder, so the name itself must
  // be the owner-only folder.
  fs::create_symlink(made, dir / "tolvo-eve");
  EXPECT_THROW(ensure_private_temp_folder("tolvo-eve"), tolvo::Error);
}

}  // namespace

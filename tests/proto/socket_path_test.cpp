// The default socket every program finds the daemon on.

#include "proto/socket_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scoped_env.hpp"

namespace tolvo::proto {
namespace {

using testing::ScopedEnv;

// Each case sets the three variables, and null or empty counts as unset. The first rule that
// applies wins: TOLVO_SOCKET is used exactly as given; then an absolute XDG_RUNTIME_DIR plus
// tolvo/tolvo-v9.sock; then a per-user directory under TMPDIR, named local when USER is unset or
// not UTF-8.
TEST(DefaultSocketPath, FirstRuleThatAppliesWins) {
  struct Case {
    const char* tolvo_socket;
    const char* runtime;
    const char* user;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"/s/custom", "/run/u", "alice", "/s/custom"},  // unchanged, no file name added
      {nullptr, "/run/u", "alice", "/run/u/tolvo/tolvo-v9.sock"},
      {nullptr, nullptr, "alice", "/var/tmp/tolvo-alice/tolvo-v9.sock"},
      {nullptr, nullptr, nullptr, "/var/tmp/tolvo-local/tolvo-v9.sock"},
      {nullptr, nullptr, "b\xff", "/var/tmp/tolvo-local/tolvo-v9.sock"},  // not UTF-8
      {nullptr, nullptr, " x ", "/var/tmp/tolvo- x /tolvo-v9.sock"},      // verbatim
      {"", "", "alice", "/var/tmp/tolvo-alice/tolvo-v9.sock"},            // empty counts as unset
      {nullptr, "relative/run", "alice", "/var/tmp/tolvo-alice/tolvo-v9.sock"},
  };
  // TMPDIR is pinned for the whole loop, so every fallback case lands under /var/tmp.
  ScopedEnv tmp("TMPDIR", "/var/tmp");
  for (const auto& c : cases) {
    ScopedEnv a("TOLVO_SOCKET", c.tolvo_socket), b("XDG_RUNTIME_DIR", c.runtime), u("USER", c.user);
    EXPECT_EQ(default_socket_path().string(), c.expected);
  }
}

}  // namespace
}  // namespace tolvo::proto

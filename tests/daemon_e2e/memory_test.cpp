// The daemon's memory after a pane was made as large as a screen can be: once the screen is
// small again, or the pane is closed, the daemon gives what the large one took back to the
// system.

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "e2e/daemon.hpp"

namespace tolvo::e2e {
namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kKeepsFreedMemory = true;
#elif defined(__has_feature)
constexpr bool kKeepsFreedMemory = __has_feature(thread_sanitizer);
#else
constexpr bool kKeepsFreedMemory = false;
#endif

// The resident set of a process in KiB, from /proc; 0 when it cannot be read.
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

TEST(Memory, ALargeScreenThatShrinksGivesItsMemoryBack) {
  if (kKeepsFreedMemory) {
    GTEST_SKIP() << "ThreadSanitizer's allocator keeps what is freed and cannot be purged";
  }
  Sandbox box;
  Daemon daemon(box, Daemon::on_socket(box));
  ASSERT_TRUE(daemon.wait_ready()) << daemon.err();
  Client c(box.socket);
  c.greet();
  ASSERT_EQ(error_text(c.request(R"({"type":"get_snapshot"})")), "");
  const long before = resident_kib(daemon.pid());

  // Any client may ask for this; the screen is clamped to 1000 x 2000 cells of 16 bytes.
  ASSERT_EQ(
      error_text(c.request(R"({"type":"resize","pane_id":"pane-1","rows":65535,"cols":65535})")),
      "");
  const long peak = resident_kib(daemon.pid());
  ASSERT_GT(peak - before, 24 * 1024)
      << "the large screen took no room: " << before << " KiB, " << peak << " KiB";

  ASSERT_EQ(error_text(c.request(R"({"type":"resize","pane_id":"pane-1","rows":24,"cols":80})")),
            "");
  // Most of it goes back (a little stays in what the allocator keeps for itself).
  const long bound = before + (peak - before) / 3;
  auto given_back = [&](const char* what) {
    long after = 0;
    EXPECT_TRUE(testing::wait_until([&] {
      after = resident_kib(daemon.pid());
      return after <= bound;
    })) << what
        << ": before " << before << " KiB, large " << peak << " KiB, after " << after << " KiB";
  };
  given_back("shrunk");

  // The same when a pane goes while its screen is large.
  ASSERT_EQ(error_text(c.request(R"({"type":"create_tab"})")), "");
  ASSERT_EQ(
      error_text(c.request(R"({"type":"resize","pane_id":"pane-2","rows":65535,"cols":65535})")),
      "");
  ASSERT_GT(resident_kib(daemon.pid()) - before, 24 * 1024);
  ASSERT_EQ(error_text(c.request(R"({"type":"close_focused_pane","pane_id":"pane-2"})")), "");
  given_back("closed");
  force_stop(daemon, box);
}

}  // namespace
}  // namespace tolvo::e2e

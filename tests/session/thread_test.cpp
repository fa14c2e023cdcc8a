// The daemon's one kind of thread: letting it go raises its stop token and waits for its body,
// and it carries its name.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>

#include "supervisor/core/thread.hpp"

namespace tolvo::supervisor {
namespace {

using namespace std::chrono_literals;

// Far longer than any wait here should take; a body that reaches it was never told to stop.
constexpr auto kDeadline = 60s;

// What a body saw: whether it was asked to stop before its deadline, and whether it ended.
struct Seen {
  std::atomic<bool> stopped{false};
  std::atomic<bool> ended{false};
};

// Waits on the stop token with a deadline, then records what it saw.
void wait_for_stop(std::stop_token stop, Seen& seen) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, kDeadline, [] { return false; });
  seen.stopped = stop.stop_requested();
  seen.ended = true;
}

TEST(Thread, LettingItGoStopsTheBodyAndWaitsForItsEnd) {
  Seen seen;
  {
    Thread thread("test-stop", [&seen](std::stop_token stop) { wait_for_stop(stop, seen); });
    EXPECT_TRUE(thread.joinable());
  }
  EXPECT_TRUE(seen.ended);
  EXPECT_TRUE(seen.stopped);
}

TEST(Thread, TakingAnotherStopsAndJoinsTheOneItHeld) {
  Seen first;
  Seen second;
  Thread thread("test-first", [&first](std::stop_token stop) { wait_for_stop(stop, first); });
  thread = Thread("test-second", [&second](std::stop_token stop) { wait_for_stop(stop, second); });
  EXPECT_TRUE(first.ended);
  EXPECT_TRUE(first.stopped);
  EXPECT_FALSE(second.ended);
  Thread moved(std::move(thread));
  EXPECT_FALSE(thread.joinable());
  EXPECT_TRUE(moved.joinable());
  EXPECT_TRUE(moved.request_stop());
  moved.join();
  EXPECT_FALSE(moved.joinable());
  EXPECT_TRUE(second.ended);
  EXPECT_TRUE(second.stopped);
}

TEST(Thread, JoinWaitsForABodyThatTakesNoStopToken) {
  std::atomic<bool> ran{false};
  Thread thread("test-plain", [&ran] { ran = true; });
  thread.join();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(thread.joinable());
  thread.join();  // nothing left to wait for
}

TEST(Thread, CarriesItsNameCutToWhatTheSystemKeeps) {
  struct Case {
    std::string given;
    std::string kept;
  };
  for (const Case& c : {Case{"pane-reader", "pane-reader"},
                        Case{"a-name-longer-than-fifteen", "a-name-longer-t"}}) {
    std::string seen;
    Thread thread(c.given, [&seen] {
      char name[16] = {};
      if (::pthread_getname_np(::pthread_self(), name, sizeof name) == 0) seen = name;
    });
    thread.join();
    EXPECT_EQ(seen, c.kept) << c.given;
  }
}

}  // namespace
}  // namespace tolvo::supervisor

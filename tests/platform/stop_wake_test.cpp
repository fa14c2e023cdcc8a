// A wait on a descriptor ends when the descriptor is ready, when a stop is asked for (before
// the wait or during it, from another thread), or when its time passes; and a wake serves any
// number of waits.

#include "platform/stop_wake.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include "base/unique_fd.hpp"
#include "testing/pipe.hpp"
#include "testing/testing.hpp"

namespace tolvo::platform {
namespace {

using namespace std::chrono_literals;

using testing::Pipe;

TEST(StopWake, EndsAsTheDescriptorOrTheStopOrTheTimeSays) {
  struct Case {
    const char* name;
    bool data;
    bool stopped;
    int timeout_ms;
    Wait expected;
  };
  const Case cases[] = {
      {"data waiting", true, false, -1, Wait::kReady},
      {"stop asked for before", false, true, -1, Wait::kStopped},
      // A stop outweighs data: a stopping thread is not to start another read.
      {"stop and data", true, true, -1, Wait::kStopped},
      {"nothing within the time", false, false, 1, Wait::kTimedOut},
  };
  for (const Case& c : cases) {
    Pipe pipe;
    if (c.data) ASSERT_EQ(::write(pipe.write_end.get(), "x", 1), 1);
    std::stop_source stop;
    if (c.stopped) stop.request_stop();
    const StopWake wake;
    EXPECT_EQ(wake.wait(pipe.read_end.get(), POLLIN, stop.get_token(), c.timeout_ms), c.expected)
        << c.name;
  }
}

TEST(StopWake, AHangUpIsReadyForTheReadThatTellsIt) {
  Pipe pipe;
  pipe.write_end.reset();
  const StopWake wake;
  EXPECT_EQ(wake.wait(pipe.read_end.get(), POLLIN, std::stop_token{}), Wait::kReady);
  char byte;
  EXPECT_EQ(::read(pipe.read_end.get(), &byte, 1), 0);
}

TEST(StopWake, AStopFromAnotherThreadEndsAWaitWithoutLimit) {
  Pipe pipe;
  const StopWake wake;
  std::stop_source stop;
  std::atomic<bool> waiting{false};
  std::atomic<bool> ended{false};
  Wait result = Wait::kReady;
  std::thread waiter([&] {
    waiting = true;
    result = wake.wait(pipe.read_end.get(), POLLIN, stop.get_token());
    ended = true;
  });
  ASSERT_TRUE(testing::wait_until([&] { return waiting.load(); }));
  stop.request_stop();
  EXPECT_TRUE(testing::wait_until([&] { return ended.load(); }, 10s));
  waiter.join();
  EXPECT_EQ(result, Wait::kStopped);
}

TEST(StopWake, ServesWaitAfterWaitUntilTheStop) {
  Pipe pipe;
  const StopWake wake;
  std::stop_source stop;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::write(pipe.write_end.get(), "x", 1), 1);
    ASSERT_EQ(wake.wait(pipe.read_end.get(), POLLIN, stop.get_token()), Wait::kReady);
    char byte;
    ASSERT_EQ(::read(pipe.read_end.get(), &byte, 1), 1);
  }
  // The earlier waits' stop callbacks are gone; the stop still reaches a new wait.
  stop.request_stop();
  EXPECT_EQ(wake.wait(pipe.read_end.get(), POLLIN, stop.get_token()), Wait::kStopped);
}

}  // namespace
}  // namespace tolvo::platform

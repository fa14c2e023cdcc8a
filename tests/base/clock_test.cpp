/*
 * Checks the conversion of system_clock times to epoch milliseconds, and Deadline, which turns a
 * monotonic instant into poll timeouts and expiry checks.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tolvo::base;
using namespace std::chrono_literals;

TEST(ClockTest, EpochMillisecondsAreZeroBeforeTheEpoch) {
  using std::chrono::system_clock;
  // Times before the epoch clamp to 0 rather than wrapping round in the unsigned result.
  EXPECT_EQ(to_epoch_ms(system_clock::time_point{} - 5s), 0u);
  EXPECT_EQ(to_epoch_ms(system_clock::time_point{}), 0u);
  EXPECT_EQ(to_epoch_ms(system_clock::time_point{} + 1234ms), 1234u);
  EXPECT_GT(now_ms(), 1'600'000'000'000u);
}

TEST(ClockTest, PollTimeoutNeverWakesEarly) {
  auto now = monotonic_now();
  // -1 is poll's value for waiting forever; a past deadline gives 0, so poll returns at once.
  EXPECT_EQ(Deadline::never().poll_timeout_ms(), -1);
  EXPECT_TRUE(Deadline::never().remaining() > 1000h);
  EXPECT_FALSE(Deadline::never().expired());
  EXPECT_EQ(Deadline::at(now - 1s).poll_timeout_ms(), 0);
  EXPECT_TRUE(Deadline::at(now - 1s).expired());
  EXPECT_EQ(Deadline::at(now - 1s).remaining(), MonotonicClock::duration::zero());
  // A deadline well ahead rounds up to whole milliseconds.
  int ms = Deadline::at(monotonic_now() + 10h + 500us).poll_timeout_ms();
  EXPECT_GE(ms, 36'000'000);
  EXPECT_LE(ms, 36'000'001);
}

}  // namespace

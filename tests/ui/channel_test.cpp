#include "ui/link/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tolvo::ui {
namespace {

using Status = Receiver<int>::Status;

// The link's worker sleeps in receive() and must wake when its reader ends, with no command
// to carry the news.
TEST(Channel, ANudgeWakesAWaitingReceiveOnce) {
  auto [tx, rx] = make_channel<int>();
  std::thread nudger([&rx = rx] { rx.nudge(); });
  EXPECT_EQ(rx.receive().status, Status::kTimeout);
  nudger.join();

  // A nudge given before the wait is not lost; it is used up by the receive that saw it.
  rx.nudge();
  EXPECT_EQ(rx.receive().status, Status::kTimeout);
  ASSERT_TRUE(tx.send(7));
  auto received = rx.receive();
  ASSERT_EQ(received.status, Status::kValue);
  EXPECT_EQ(*received.value, 7);
}

TEST(Channel, ReceiveEndsWhenEverySenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  ASSERT_TRUE(tx.send(1));
  std::thread dropper([tx = std::move(tx)]() mutable { tx = Sender<int>(); });
  EXPECT_EQ(rx.receive().status, Status::kValue);
  EXPECT_EQ(rx.receive().status, Status::kClosed);
  dropper.join();
}

}  // namespace
}  // namespace tolvo::ui

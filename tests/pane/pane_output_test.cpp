// The output pipeline: batches, their events, and a handle dropped while output flows.

#include <memory>

#include "pane_fixture.hpp"
#include "vt/snapshot.hpp"

namespace tolvo::supervisor::pane::testing {
namespace {

using Kind = supervisor::EventChannel::Received::Kind;

// Takes the pane output events received so far.
std::vector<proto::event::PaneOutput> take(supervisor::EventChannel::Receiver& r) {
  std::vector<proto::event::PaneOutput> out;
  for (;;) {
    auto got = r.receive();
    if (got.kind == Kind::Lagged) ADD_FAILURE() << "receiver lagged by " << got.lost;
    if (got.kind != Kind::Item) return out;
    out.push_back(tolvo::testing::pane_output_of(*got.item));
  }
}

TEST_F(PaneTest, OneCharacterGivesOneEventAndACharacterSplitAcrossBatchesShowsOnce) {
  auto receiver = events.subscribe();
  // U+4E2D arrives in two pieces, the second only after the test has answered.
  spawn(sh_spec("pane-1",
                "stty -echo; printf 'x\\344'; read a; printf '\\270\\255y'; "
                "exec sleep 1000"));
  std::vector<proto::event::PaneOutput> got;
  ASSERT_TRUE(tolvo::testing::wait_until([&] {
    auto more = take(*receiver);
    got.insert(got.end(), more.begin(), more.end());
    return !got.empty();
  }));
  // The program waits now: nothing more comes until it is answered.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(bytes_text(got[0].data), "x\xe4");
  EXPECT_EQ(got[0].screen.contents, "x\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");

  type("pane-1", "\n");
  ASSERT_TRUE(tolvo::testing::wait_until([&] {
    auto more = take(*receiver);
    got.insert(got.end(), more.begin(), more.end());
    return got.back().screen.contents.find('y') != std::string::npos;
  }));
  EXPECT_EQ(got.back().screen.contents.substr(0, 5), "x\xe4\xb8\xady");
  EXPECT_EQ(got.back().screen.lines[0].spans[0].text.substr(0, 6), "x\xe4\xb8\xady ");
}

TEST_F(PaneTest, BurstIsDeliveredInBoundedBatchesInOrder) {
  auto receiver = events.subscribe();
  constexpr std::size_t kTotal = 6000 * 101;
  // Digits in a repeating pattern, so that order and completeness can be checked.
  spawn(sh_spec("pane-1",
                "i=0; while [ $i -lt 6000 ]; do printf '%099d\\n' $i; i=$((i+1)); done; "
                "exec sleep 1000",
                24, 200));
  std::string data;
  std::size_t largest = 0;
  ASSERT_TRUE(tolvo::testing::wait_until(
      [&] {
        for (auto& e : take(*receiver)) {
          largest = std::max(largest, e.data.size());
          data += bytes_text(e.data);
        }
        return data.size() >= kTotal;
      },
      std::chrono::seconds(60)));
  EXPECT_EQ(data.size(), kTotal);
  EXPECT_LE(largest, 65536u + 8192u - 1u);
  // The pty turns each line feed into a carriage return and line feed.
  std::string expected;
  for (int i = 0; i < 6000; ++i) {
    std::string n = std::to_string(i);
    expected += std::string(99 - n.size(), '0') + n + "\r\n";
  }
  EXPECT_TRUE(data == expected);
}

TEST(PaneDropTest, HandleDroppedWhileOutputFlowsIsSafe) {
  auto channel = std::make_unique<supervisor::EventChannel>();
  auto receiver = channel->subscribe();
  auto h = spawn_pane(sh_spec("pane-1", "while :; do echo flood; done"), *channel);
  ASSERT_TRUE(tolvo::testing::wait_until(
      [&] { return receiver->receive().kind == supervisor::EventChannel::Received::Kind::Item; }));
  const pid_t pid = *h->child_pid();
  h.reset();
  EXPECT_TRUE(live_session_members(pid).empty());
  // The channel goes while the old pane's threads may still be finishing: they must no longer
  // send on it. A new pane on a new channel gives them time to show it if they did.
  receiver.reset();
  channel.reset();
  supervisor::EventChannel other;
  auto other_receiver = other.subscribe();
  auto h2 = spawn_pane(sh_spec("pane-2", "echo second; exec sleep 1000"), other);
  EXPECT_TRUE(tolvo::testing::wait_until([&] {
    return h2->with_screen([](const vt::Terminal& t) {
               return vt::terminal_snapshot(t).contents;
             }).find("second") != std::string::npos;
  }));
  terminate_child(*h2);
}

}  // namespace
}  // namespace tolvo::supervisor::pane::testing

// Input beyond the pane's queue waits in line for room instead of being refused, and the
// rendered screen that snapshots reuse.

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>

#include "pane_fixture.hpp"
#include "vt/snapshot.hpp"

namespace tolvo::supervisor::pane::testing {
namespace {

using State = InputWait::State;

constexpr std::size_t kChunk = 256 * 1024;

// Bytes of every value, shifted by `seed`, so that a lost or misplaced chunk shows.
std::vector<std::uint8_t> chunk(std::size_t seed) {
  std::vector<std::uint8_t> out(kChunk);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>((i * 7 + seed * 13) & 0xFF);
  return out;
}

class PaneInputTest : public PaneTest {
 protected:
  // A program that takes its terminal raw, then reads nothing until the gate opens, and then
  // copies everything it reads into `out`.
  std::shared_ptr<PaneHandle> start_gated() {
    if (::mkfifo(gate.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    PaneLaunchSpec spec =
        sh_spec("pane-1", "stty raw -echo -iexten; echo ready; read _ < \"$0\"; exec cat > \"$1\"");
    spec.args.push_back(gate.string());
    spec.args.push_back(out.string());
    auto h = spawn(spec);
    if (!wait_for_screen("pane-1", "ready")) throw std::runtime_error("program did not start");
    return h;
  }

  // Queues chunks until one has to wait; returns that wait and adds what went in to `sent`.
  std::shared_ptr<InputWait> fill(std::string& sent) {
    for (std::size_t i = 0; i < 16; ++i) {
      auto bytes = chunk(i);
      auto wait = queue_input(table, "pane-1", bytes);
      if (wait) {
        waiting_bytes = std::string(bytes.begin(), bytes.end());
        return wait;
      }
      sent.append(bytes.begin(), bytes.end());
    }
    return nullptr;
  }

  void open_gate() {
    int fd = ::open(gate.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "\n", 1), 1);
    ::close(fd);
  }

  tolvo::testing::TempDir dir;
  std::filesystem::path gate = dir / "gate";
  std::filesystem::path out = dir / "out";
  std::string waiting_bytes;  // what the wait fill() returned holds
};

TEST_F(PaneInputTest, InputBeyondTheQueueWaitsInLineAndArrivesWholeInOrder) {
  start_gated();
  std::string expected;
  auto first = fill(expected);
  ASSERT_TRUE(first) << "the queue took " << expected.size() << " bytes";
  EXPECT_LE(expected.size(), kInputQueueBytes);
  EXPECT_EQ(first->state(), State::kWaiting);
  expected += waiting_bytes;

  // Later input waits behind it, even input that would fit by itself; a plain write does not
  // jump the line either.
  auto withdrawn = queue_input(table, "pane-1", chunk(100));
  ASSERT_TRUE(withdrawn);
  const std::vector<std::uint8_t> small = {'t', 'a', 'i', 'l'};
  auto last = queue_input(table, "pane-1", small);
  ASSERT_TRUE(last);
  EXPECT_EQ(error_of([&] { write_input(table, "pane-1", as_bytes("x")); }).front(),
            "failed to write PTY input");
  // Input given up while it waits never reaches the program.
  EXPECT_TRUE(withdrawn->withdraw());
  EXPECT_FALSE(withdrawn->withdraw());
  expected += "tail";

  std::atomic<bool> told{false};
  last->on_done([&] { told = true; });
  open_gate();
  EXPECT_EQ(first->wait(), State::kQueued);
  EXPECT_EQ(last->wait(), State::kQueued);
  EXPECT_TRUE(tolvo::testing::wait_until([&] { return told.load(); }));
  EXPECT_EQ(withdrawn->state(), State::kWithdrawn);
  ASSERT_TRUE(tolvo::testing::wait_until(
      [&] {
        std::error_code ec;
        return std::filesystem::file_size(out, ec) >= expected.size();
      },
      60s));
  EXPECT_TRUE(slurp(out.string()) == expected);
}

TEST_F(PaneInputTest, WaitingInputFailsOnlyWhenTheTerminalIsGone) {
  auto h = start_gated();
  std::string sent;
  auto wait = fill(sent);
  ASSERT_TRUE(wait);
  std::atomic<bool> told{false};
  wait->on_done([&] { told = true; });
  EXPECT_EQ(wait->state(), State::kWaiting);

  terminate_child(*h);
  EXPECT_EQ(wait->wait(), State::kFailed);
  EXPECT_TRUE(tolvo::testing::wait_until([&] { return told.load(); }));
  EXPECT_EQ(error_of([&] { wait->check(); }).front(), "failed to write PTY input");
  EXPECT_EQ(error_of([&] { queue_input(table, "pane-1", chunk(1)); }).front(),
            "failed to write PTY input");
  // No bytes need no terminal; an unknown pane is named as before.
  EXPECT_EQ(queue_input(table, "pane-1", {}), nullptr);
  EXPECT_EQ(error_of([&] { queue_input(table, "pane-9", chunk(1)); }),
            std::vector<std::string>{"unknown pane"});
}

// Snapshots reuse the screen the pane rendered last instead of rendering it again: it must be
// the screen as it is, after output and after a resize alike.
TEST_F(PaneTest, RenderedScreenFollowsOutputAndResize) {
  auto h = spawn(sh_spec("pane-1", "printf 'hello\\033[31m red'; exec sleep 1000"));
  auto live = [&] {
    return h->with_screen([](const vt::Terminal& t) { return vt::terminal_snapshot(t); });
  };
  ASSERT_TRUE(tolvo::testing::wait_until(
      [&] { return h->rendered_screen()->contents.find("red") != std::string::npos; }));
  EXPECT_EQ(*h->rendered_screen(), live());

  resize(table, "pane-1", 10, 40);
  EXPECT_EQ(h->rendered_screen()->lines.size(), 10u);
  EXPECT_EQ(*h->rendered_screen(), live());
}

}  // namespace
}  // namespace tolvo::supervisor::pane::testing

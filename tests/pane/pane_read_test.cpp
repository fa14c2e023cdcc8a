// Text and viewport reads of a live pane: limits, errors, and that the live screen is not
// disturbed.

#include "pane_fixture.hpp"

namespace tolvo::supervisor::pane::testing {
namespace {

// Fixture whose helper starts pane-1 under sh at the given screen size and blocks until the marker
// appears in the pane's text.
class PaneReadTest : public PaneTest {
 protected:
  // A pane whose program prints `script`'s output and then waits; returns once `marker` shows.
  void start(const std::string& script, const std::string& marker, std::uint16_t rows = 24,
             std::uint16_t cols = 80) {
    // `exec sleep 1000` keeps the program alive after the script, so the pane stays live and
    // readable for the rest of the test.
    spawn(sh_spec("pane-1", script + "; exec sleep 1000", rows, cols));
    // Polls with the widest allowed read (1000 lines) until the marker shows; on timeout the
    // failure message carries the pane's current text.
    ASSERT_TRUE(tolvo::testing::wait_until([&] {
      return read_text(table, "pane-1", 1000).contents.find(marker) != std::string::npos;
    })) << read_text(table, "pane-1", 1000).contents;
  }
};

// The unknown-pane check runs before the line-count checks: pane-9 with a count of 0 reports only
// the unknown pane. For a live pane the count must lie in 1..1000.
TEST_F(PaneReadTest, ErrorsComeInOrder) {
  EXPECT_EQ(error_of([&] { read_text(table, "pane-9", 0); }),
            std::vector<std::string>{"unknown pane: pane-9"});
  EXPECT_EQ(error_of([&] { read_viewport(table, "pane-9", 0); }),
            std::vector<std::string>{"unknown pane: pane-9"});
  spawn(sh_spec("pane-1", "exec sleep 1000"));
  EXPECT_EQ(error_of([&] { read_text(table, "pane-1", 0); }),
            std::vector<std::string>{"scrollback line count must be greater than zero"});
  EXPECT_EQ(error_of([&] { read_text(table, "pane-1", 1001); }),
            std::vector<std::string>{"scrollback line count exceeds the 1000 line limit"});
  // An empty screen: nothing available, nothing cut.
  PaneText t = read_text(table, "pane-1", 1000);
  EXPECT_EQ(t.contents, "");
  EXPECT_EQ(t.available_lines, 0u);
  EXPECT_EQ(t.returned_lines, 0);
  EXPECT_FALSE(t.truncated);
}

TEST_F(PaneReadTest, BlankRowsBetweenLinesStayTrailingOnesGo) {
  // Trailing spaces are dropped from each row ("one  " becomes "one", "   " becomes empty), but a
  // blank row between text rows stays as an empty line.
  start("printf 'one  \\n   \\nthree\\n'", "three");
  PaneText t = read_text(table, "pane-1", 10);
  EXPECT_EQ(t.contents, "one\n\nthree");
  EXPECT_EQ(t.available_lines, 3u);
  EXPECT_EQ(t.returned_lines, 3);
  EXPECT_FALSE(t.truncated);

  // Two of three lines keeps the last two, the empty middle row and "three", so the contents start
  // with a newline and truncated is set.
  t = read_text(table, "pane-1", 2);
  EXPECT_EQ(t.contents, "\nthree");
  EXPECT_EQ(t.returned_lines, 2);
  EXPECT_TRUE(t.truncated);
}

TEST_F(PaneReadTest, WrappedLineIsReturnedAsRows) {
  // A 22-character line on a 10-column screen wraps into rows of 10, 10 and 2 characters, and each
  // row comes back as its own line.
  start("printf '%s\\n' aaaaaaaaaabbbbbbbbbbcc", "cc", 24, 10);
  EXPECT_EQ(read_text(table, "pane-1", 10).contents, "aaaaaaaaaa\nbbbbbbbbbb\ncc");
}

TEST_F(PaneReadTest, LastLinesOfTheScrollback) {
  // available_lines counts all 40 printed lines, including those scrolled off the 24-row screen;
  // only the last 5 are returned.
  start("i=1; while [ $i -le 40 ]; do echo \"line $i\"; i=$((i+1)); done", "line 40");
  PaneText t = read_text(table, "pane-1", 5);
  EXPECT_EQ(t.contents, "line 36\nline 37\nline 38\nline 39\nline 40");
  EXPECT_EQ(t.available_lines, 40u);
  EXPECT_EQ(t.returned_lines, 5);
  EXPECT_TRUE(t.truncated);
}

TEST_F(PaneReadTest, ByteBudgetCutsFromTheFront) {
  // 1000 lines of 300 bytes: 870 lines and their 869 separators fit in 262144 bytes, 871 do not.
  start("i=0; while [ $i -lt 1000 ]; do printf '%0300d\\n' $i; i=$((i+1)); done", "0999", 24, 400);
  // All 1000 lines are requested, so the byte budget rather than the line count decides the cut:
  // returned_lines is 870 while available_lines stays 1000.
  PaneText t = read_text(table, "pane-1", 1000);
  EXPECT_EQ(t.available_lines, 1000u);
  EXPECT_EQ(t.returned_lines, 870);
  EXPECT_TRUE(t.truncated);
  EXPECT_EQ(t.contents.size(), 870u * 300u + 869u);
  // The oldest lines are dropped: 1000 - 870 = 130 lines go, so the first kept line is number 130,
  // zero-padded to 300 characters as 297 zeros and "130".
  EXPECT_EQ(t.contents.substr(0, 300), std::string(297, '0') + "130");
  EXPECT_EQ(t.contents.substr(t.contents.size() - 3), "999");
}

TEST_F(PaneReadTest, AlternateScreenHidesTheMainScreen) {
  // The line printed before ?1049h switches to the alternate screen is not returned, and a
  // viewport request of 50 rows there gets offset 0.
  start("echo history; printf '\\033[?1049h\\033[Hfull'", "full");
  PaneText t = read_text(table, "pane-1", 100);
  EXPECT_EQ(t.contents, "full");
  EXPECT_EQ(read_viewport(table, "pane-1", 50).scrollback_offset, 0u);
}

TEST_F(PaneReadTest, ViewportOffsetIsClampedAndTheLiveScreenStays) {
  auto receiver = events.subscribe();
  start("i=1; while [ $i -le 310 ]; do echo \"row $i\"; i=$((i+1)); done; read x; echo after",
        "row 310", 10, 40);
  // 310 lines and the cursor's empty row on a 10-row screen: 301 rows of history.
  Viewport v = read_viewport(table, "pane-1", 50000);
  // A request of 50000 rows is clamped to the 301 rows of history, so the view starts at "row 1".
  EXPECT_EQ(v.scrollback_offset, 301u);
  EXPECT_EQ(v.screen.lines.size(), 10u);
  EXPECT_EQ(v.screen.contents.substr(0, 6), "row 1\n");

  v = read_viewport(table, "pane-1", 3);
  EXPECT_EQ(v.scrollback_offset, 3u);
  // The live screen starts at row 302; moving the view up 3 rows starts it at row 299.
  EXPECT_EQ(v.screen.contents.substr(0, 8), "row 299\n");

  // Other readers and the next output event still see the unscrolled screen.
  EXPECT_EQ(screen_text("pane-1").substr(0, 8), "row 302\n");
  // Drains the events already queued, so the wait below sees only output produced after the
  // newline.
  while (receiver->receive().kind == supervisor::EventChannel::Received::Kind::Item) {
  }
  // The newline answers the script's `read x`, which then prints "after".
  type("pane-1", "\n");
  std::optional<proto::TerminalSnapshot> next;
  ASSERT_TRUE(tolvo::testing::wait_until([&] {
    auto got = receiver->receive();
    if (got.kind == supervisor::EventChannel::Received::Kind::Item)
      next = tolvo::testing::pane_output_of(*got.item).screen;
    return next && next->contents.find("after") != std::string::npos;
  }));
  // The output event after a scrolled viewport read still carries the live screen: "row 1" exists
  // only in history.
  EXPECT_EQ(next->contents.find("row 1\n"), std::string::npos);
}

}  // namespace
}  // namespace tolvo::supervisor::pane::testing

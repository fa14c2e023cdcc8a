#include "base/line_framer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tolvo::base;

const std::string kTooLong = "<too long>";

const std::string kInvalid = "<invalid UTF-8>";

// The frames of `chunks` as text, with kTooLong and kInvalid standing for the reports.
std::vector<std::string> frames_of(LineFramer framer, std::size_t limit,
                                   const std::vector<std::string>& chunks, bool end) {
  std::vector<std::string> out;
  auto take = [&](LineFrame f) {
    out.push_back(f.invalid_utf8() ? kInvalid : f.too_long() ? kTooLong : std::move(f.text));
  };
  for (const auto& chunk : chunks) {
    framer.feed(chunk, take);
    EXPECT_LE(framer.buffered(), limit + 1);
  }
  if (end) {
    framer.end_of_input();
    while (auto f = framer.next())
      take(std::move(*f));
    EXPECT_FALSE(framer.next().has_value());
  }
  return out;
}

std::vector<std::string> frame_all(std::size_t limit, const std::vector<std::string>& chunks,
                                   bool end) {
  return frames_of(LineFramer(limit), limit, chunks, end);
}

TEST(LineFramerTest, Chunkings) {
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<std::string> chunks;
    bool end;
    std::vector<std::string> frames;
  } cases[] = {
      {"split across feeds", 16, {"hel", "lo\nwor", "ld\n"}, false, {"hello", "world"}},
      {"several in one feed", 16, {"a\nb\n\nc\n"}, false, {"a", "b", "", "c"}},
      {"partial line waits", 16, {"a\nbc"}, false, {"a"}},
      {"over-long then good", 4, {"abcdefgh\nok\n"}, false, {kTooLong, "ok"}},
      {"over-long across feeds, reported once",
       4,
       {"abc", "defg", "hij", "klm\nok\n"},
       false,
       {kTooLong, "ok"}},
      {"exactly at the limit", 4, {"abcd\n"}, false, {"abcd"}},
      {"one past the limit", 4, {"abcde\n"}, false, {kTooLong}},
      {"CR kept, not counted", 4, {"abcd\r\n"}, false, {"abcd\r"}},
      {"CR at the limit split from LF", 4, {"abcd\r", "\n"}, false, {"abcd\r"}},
      {"CR at the limit not followed by LF", 4, {"abcd\r", "x\n", "y\n"}, false, {kTooLong, "y"}},
      {"only one CR is not counted", 4, {"abcd\r\r\n"}, false, {kTooLong}},
      {"inner CR counts", 4, {"ab\rc\r\n"}, false, {"ab\rc\r"}},
      {"last line without LF", 8, {"one\ntw", "o"}, true, {"one", "two"}},
      {"last line CR is kept and counted", 4, {"abcd\r"}, true, {kTooLong}},
      {"over-long last line reported once", 4, {"abcdefgh"}, true, {kTooLong}},
      {"empty stream", 4, {}, true, {}},
      {"stream ending with LF", 4, {"a\n"}, true, {"a"}},
      {"limit zero keeps empty lines", 0, {"\n\r\nx\n"}, false, {"", "\r", kTooLong}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_all(c.limit, c.chunks, c.end), c.frames) << c.name;
  }
}

// With the line end kept, the "\n" counts towards the limit and stays in the line, and so does
// every "\r"; a line is known to be too long once its bytes alone are over the limit.
TEST(LineFramerTest, LineEndKept) {
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<std::string> chunks;
    std::vector<std::string> frames;
  } cases[] = {
      {"newline counted", 4, {"abc\n"}, {"abc\n"}},
      {"one past the limit with its newline", 4, {"abcd\n"}, {kTooLong}},
      {"CR counted and kept", 4, {"ab\r\n"}, {"ab\r\n"}},
      {"CR over the limit", 4, {"abc\r\n"}, {kTooLong}},
      {"the limit reached without a newline waits", 4, {"abcd"}, {}},
      {"past the limit without a newline is refused at once", 4, {"abcde"}, {kTooLong}},
      {"split across feeds", 8, {"{\"a\"", ":1}\n{", "}\n"}, {"{\"a\":1}\n", "{}\n"}},
      {"an empty line is its newline", 1, {"\n"}, {"\n"}},
      {"limit zero refuses even an empty line", 0, {"\n"}, {kTooLong}},
  };
  for (const auto& c : cases) {
    LineFramer framer(c.limit, LineFramer::LineEnd::kKept);
    std::vector<std::string> out;
    for (const auto& chunk : c.chunks) {
      framer.feed(chunk,
                  [&](LineFrame f) { out.push_back(f.too_long() ? kTooLong : std::move(f.text)); });
    }
    EXPECT_EQ(out, c.frames) << c.name;
  }
}

// What came past a line stays unframed until the next line is asked for; the limit may change
// from one line to the next.
TEST(LineFramerTest, UnframedBytesAndALimitPerLine) {
  LineFramer framer(100, LineFramer::LineEnd::kKept);
  framer.feed("{\"a\":1}\n0123456789\n{\"c\"");
  auto first = framer.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->text, "{\"a\":1}\n");
  EXPECT_EQ(framer.unframed(), "0123456789\n{\"c\"");
  framer.set_max_line(4);
  auto second = framer.next();
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->too_long());
  framer.set_max_line(100);
  EXPECT_FALSE(framer.next());
  framer.feed(":3}\n");
  auto third = framer.next();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->text, "{\"c\":3}\n");
  EXPECT_TRUE(framer.idle());
}

TEST(LineFramerTest, EveryChunkingGivesTheSameFrames) {
  const std::string inputs[] = {
      "short\nlonger than ten bytes\n\r\n0123456789\r\n0123456789x\r\nend",
      "0123456789\r0123456789\n\n\n",
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\nb\r\r\n",
  };
  for (const auto& input : inputs) {
    auto whole = frame_all(10, {input}, true);
    for (std::size_t size = 1; size <= 7; ++size) {
      std::vector<std::string> chunks;
      for (std::size_t pos = 0; pos < input.size(); pos += size) {
        chunks.push_back(input.substr(pos, size));
      }
      EXPECT_EQ(frame_all(10, chunks, true), whole) << testing::PrintToString(input) << size;
    }
  }
}

// Lines of hundreds of KiB (a session's snapshot) grow their buffer many times over, in pieces
// of a socket read; every byte comes out in order, the "\r" handling at the end included, and
// the next line starts clean.
TEST(LineFramerTest, LargeLinesAcrossManyFeeds) {
  std::string big;
  for (std::size_t i = 0; big.size() < (std::size_t{700} << 10); ++i)
    big += std::to_string(i * 7919) + ',';
  const std::string input = big + "\r\n" + big.substr(0, 70000) + "\nend\n";
  struct Case {
    LineFramer::LineEnd end;
    std::vector<std::string> frames;
  } cases[] = {
      {LineFramer::LineEnd::kStripped, {big + "\r", big.substr(0, 70000), "end"}},
      {LineFramer::LineEnd::kKept, {big + "\r\n", big.substr(0, 70000) + "\n", "end\n"}},
      {LineFramer::LineEnd::kCrLfStripped, {big, big.substr(0, 70000), "end"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> chunks;
    for (std::size_t pos = 0; pos < input.size(); pos += 8192)
      chunks.push_back(input.substr(pos, 8192));
    const std::size_t limit = std::size_t{1} << 20;
    EXPECT_EQ(frames_of(LineFramer(limit, c.end), limit, chunks, false), c.frames);
  }
}

TEST(LineFramerTest, AnOverLongLineIsNeverStored) {
  // 64 MiB of one line in 64 KiB feeds: the framer reports it at once and keeps nothing of it.
  LineFramer framer(1024);
  std::string chunk(65536, 'x');
  int reports = 0;
  for (int i = 0; i < 1024; ++i) {
    framer.feed(chunk, [&](LineFrame f) { reports += f.too_long() ? 1 : 100; });
    ASSERT_EQ(framer.buffered(), 0u) << i;
  }
  framer.feed("tail\nnext\n", [&](LineFrame f) {
    if (!f.too_long()) {
      EXPECT_EQ(f.text, "next");
    }
    reports += f.too_long() ? 1 : 10;
  });
  EXPECT_EQ(reports, 11);
  EXPECT_TRUE(framer.idle());
}

// As the daemon reads its clients: "\n" and one "\r" before it removed, and every line valid
// UTF-8 to its end, an over-long one reported only there.
std::vector<std::string> frame_checked(std::size_t limit, const std::vector<std::string>& chunks,
                                       bool end) {
  return frames_of(
      LineFramer(limit, LineFramer::LineEnd::kCrLfStripped, LineFramer::Utf8Check::kWholeLine),
      limit, chunks, end);
}

TEST(LineFramerTest, CheckedLinesEndsAndPieces) {
  struct Case {
    std::vector<std::string> pieces;
    bool end;
    std::vector<std::string> frames;
  };
  const std::vector<Case> cases = {
      {{"a\nb\n"}, false, {"a", "b"}},
      {{"a\r\n"}, false, {"a"}},                  // one "\r" before "\n" goes
      {{"a\r\r\n"}, false, {"a\r"}},              // only one
      {{"a\rb\n"}, false, {"a\rb"}},              // inside a line it stays
      {{"a\r", "\n"}, false, {"a"}},              // also when the "\n" comes in the next read
      {{"\n\n"}, false, {"", ""}},                // empty lines count
      {{"ab", "c", "\r", "\n"}, false, {"abc"}},  // across reads
      {{"tail"}, true, {"tail"}},                 // the last line at the end
      {{"tail\r"}, true, {"tail\r"}},             // ... with nothing removed
      {{"x\n"}, true, {"x"}},                     // nothing pending at the end
      {{}, true, {}},
      {{"caf\xc3\xa9\n"}, false, {"caf\xc3\xa9"}},
      {{"caf\xc3", "\xa9\n"}, false, {"caf\xc3\xa9"}},  // split character
      {{"\xc3\n"}, false, {kInvalid}},                  // cut short by the line end
      {{"\xff\n"}, false, {kInvalid}},
      {{"\xed\xa0\x80\n"}, false, {kInvalid}},       // a surrogate
      {{"\xc0\xaf\n"}, false, {kInvalid}},           // overlong
      {{"\xf4\x90\x80\x80\n"}, false, {kInvalid}},   // past U+10FFFF
      {{"ok\xe2\x82"}, true, {kInvalid}},            // cut short by the end
      {{"bad\xff\nok\n"}, false, {kInvalid, "ok"}},  // the next line starts clean
      // Eight ASCII bytes at a time, then a fault in the ninth and in the sixteenth.
      {{"01234567\xff\n0123456789abcde\xff\n"}, false, {kInvalid, kInvalid}},
      {{"\xf0\x9f\x98\x80 0123456789abcd\n"}, false, {kTooLong}},
      // Over-long lines are reported at their end, so the check sees all of them.
      {{"0123456789abcdefXYZ", "\xff\n"}, false, {kInvalid}},
      {{"0123456789abcdefXYZ", "xyz"}, false, {}},
      {{"0123456789abcdefXYZ", "xyz\nok\n"}, false, {kTooLong, "ok"}},
      {{"0123456789abcdefXYZ"}, true, {kTooLong}},
      {{"0123456789abcdefXYZ\xe2"}, true, {kInvalid}},
      {{"0123456789abcdef\r\n"}, false, {"0123456789abcdef"}},  // exactly the limit
      {{"0123456789abcdef\r"}, true, {kTooLong}},               // the last line counts its "\r"
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& piece : c.pieces)
      shown += "[" + piece + "]";
    EXPECT_EQ(frame_checked(16, c.pieces, c.end), c.frames) << testing::PrintToString(shown);
  }
}

TEST(LineFramerTest, CheckedLinesGiveTheSameFramesInEveryChunking) {
  const std::string inputs[] = {
      "short\nlonger than ten bytes\n\r\n0123456789\r\n0123456789x\r\nend",
      "caf\xc3\xa9\xed\x95\x9c\n\xc3\n\xf0\x9f\x98\x80\r\n0123456789\xf0\x9f\x98\x80\xff\nlast\xe2"
      "\x82",
      "aaaaaaaaaaaaaaaaaaaaaaaa\xc3\xa9"
      "aaaaaaaaaaaaaaaaaaaaaaaa\nb\r\r\n",
  };
  for (const auto& input : inputs) {
    auto whole = frame_checked(10, {input}, true);
    for (std::size_t size = 1; size <= 9; ++size) {
      std::vector<std::string> chunks;
      for (std::size_t pos = 0; pos < input.size(); pos += size)
        chunks.push_back(input.substr(pos, size));
      EXPECT_EQ(frame_checked(10, chunks, true), whole) << testing::PrintToString(input) << size;
    }
  }
}

TEST(LineFramerTest, ACheckedOverLongLineIsNeverHeld) {
  LineFramer framer(1000, LineFramer::LineEnd::kCrLfStripped, LineFramer::Utf8Check::kWholeLine);
  std::string chunk(8192, 'x');
  for (int i = 0; i < 200; ++i) {
    framer.feed(chunk);
    EXPECT_FALSE(framer.next());
    EXPECT_LE(framer.buffered(), 1001u);
  }
  framer.feed("\nafter\n");
  auto first = framer.next();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->too_long());
  auto second = framer.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->text, "after");
  EXPECT_TRUE(framer.idle());
}

}  // namespace

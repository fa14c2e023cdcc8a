// How a client's byte stream is cut into lines.

#include <gtest/gtest.h>

#include "supervisor/server/framing.hpp"

namespace tolvo::socket {
namespace {

using Kind = LineSplitter::Frame::Kind;

std::vector<LineSplitter::Frame> frames_of(LineSplitter& s) {
  std::vector<LineSplitter::Frame> out;
  while (auto f = s.next())
    out.push_back(std::move(*f));
  return out;
}

TEST(LineSplitter, LinesEndsAndPieces) {
  struct Case {
    std::vector<std::string> pieces;
    bool close;
    std::vector<std::pair<Kind, std::string>> expected;
  };
  const std::vector<Case> cases = {
      {{"a\nb\n"}, false, {{Kind::kLine, "a"}, {Kind::kLine, "b"}}},
      {{"a\r\n"}, false, {{Kind::kLine, "a"}}},                   // one "\r" before "\n" goes
      {{"a\r\r\n"}, false, {{Kind::kLine, "a\r"}}},               // only one
      {{"a\rb\n"}, false, {{Kind::kLine, "a\rb"}}},               // inside a line it stays
      {{"\n\n"}, false, {{Kind::kLine, ""}, {Kind::kLine, ""}}},  // empty lines count
      {{"ab", "c", "\r", "\n"}, false, {{Kind::kLine, "abc"}}},   // across reads
      {{"tail"}, true, {{Kind::kLine, "tail"}}},                  // the last line at the end
      {{"tail\r"}, true, {{Kind::kLine, "tail\r"}}},              // ... with nothing removed
      {{"x\n"}, true, {{Kind::kLine, "x"}}},                      // nothing pending at the end
      {{}, true, {}},
      {{"caf\xc3\xa9\n"}, false, {{Kind::kLine, "caf\xc3\xa9"}}},
      {{"caf\xc3", "\xa9\n"}, false, {{Kind::kLine, "caf\xc3\xa9"}}},  // split character
      {{"\xc3\n"}, false, {{Kind::kInvalidUtf8, ""}}},                 // cut short by the line end
      {{"\xff\n"}, false, {{Kind::kInvalidUtf8, ""}}},
      {{"\xed\xa0\x80\n"}, false, {{Kind::kInvalidUtf8, ""}}},  // a surrogate
      {{"\xc0\xaf\n"}, false, {{Kind::kInvalidUtf8, ""}}},      // overlong
      {{"ok\xe2\x82"}, true, {{Kind::kInvalidUtf8, ""}}},       // cut short by the end
  };
  for (const auto& c : cases) {
    LineSplitter s(16);
    std::vector<std::pair<Kind, std::string>> got;
    for (const auto& piece : c.pieces) {
      s.feed(piece);
      for (auto& f : frames_of(s))
        got.emplace_back(f.kind, f.text);
    }
    if (c.close) {
      s.finish();
      for (auto& f : frames_of(s))
        got.emplace_back(f.kind, f.text);
    }
    std::string shown;
    for (const auto& p : c.pieces)
      shown += "[" + p + "]";
    EXPECT_EQ(got, c.expected) << shown;
  }
}

TEST(LineSplitter, TheLimitCountsBytesBeforeTheLineEnd) {
  const std::size_t limit = kMaxLineBytes;
  LineSplitter s;
  std::string exact(limit, 'a');
  s.feed(exact + "\r\n" + exact + "b\n" + "next\n");
  auto got = frames_of(s);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, Kind::kLine);
  EXPECT_EQ(got[0].text.size(), limit);
  EXPECT_EQ(got[1].kind, Kind::kTooLong);
  EXPECT_EQ(got[2].kind, Kind::kLine);
  EXPECT_EQ(got[2].text, "next");
}

TEST(LineSplitter, AnOverLongLineIsNeverHeld) {
  LineSplitter s(1000);
  std::string chunk(8192, 'x');
  for (int i = 0; i < 200; ++i) {
    s.feed(chunk);
    EXPECT_FALSE(s.next());
    EXPECT_LE(s.buffered(), 1001u);
  }
  s.feed("\nafter\n");
  auto got = frames_of(s);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].kind, Kind::kTooLong);
  EXPECT_EQ(got[1].text, "after");
}

TEST(LineSplitter, InvalidUtf8PastTheLimitIsStillSeen) {
  LineSplitter s(8);
  s.feed(std::string(100, 'x') + "\xff" + "\n");
  auto got = frames_of(s);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].kind, Kind::kInvalidUtf8);
}

}  // namespace
}  // namespace tolvo::socket

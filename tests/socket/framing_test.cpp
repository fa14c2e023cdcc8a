// How the daemon cuts a client's byte stream into lines.

#include <gtest/gtest.h>

#include "session_files/paths.hpp"
#include "supervisor/server/framing.hpp"

namespace tolvo::supervisor::socket {
namespace {

// Drains the framer: the loop ends when next() yields an empty optional, which leaves any
// unfinished tail buffered. Each frame is moved out.
std::vector<base::LineFrame> frames_of(base::LineFramer& f) {
  std::vector<base::LineFrame> out;
  while (auto frame = f.next())
    out.push_back(std::move(*frame));
  return out;
}

TEST(RequestFramer, TheLimitCountsBytesBeforeTheLineEnd) {
  const std::size_t limit = session_files::socket::kMaxLineBytes;
  base::LineFramer f = request_framer();
  std::string exact(limit, 'a');
  // The first line is exactly the limit plus "\r\n" and is accepted with limit bytes of text, so
  // the CR is neither counted nor kept. The second line is one byte over and is flagged too long.
  // The third still frames normally after it.
  f.feed(exact + "\r\n" + exact + "b\n" + "next\n");
  auto got = frames_of(f);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].kind, base::LineFrame::Kind::kLine);
  EXPECT_EQ(got[0].text.size(), limit);
  EXPECT_TRUE(got[1].too_long());
  EXPECT_EQ(got[2].kind, base::LineFrame::Kind::kLine);
  EXPECT_EQ(got[2].text, "next");
}

TEST(RequestFramer, InvalidUtf8PastTheLimitIsStillSeen) {
  base::LineFramer f = request_framer();
  // The bad byte sits 100 bytes past the limit, yet the single frame still reports invalid_utf8.
  f.feed(std::string(session_files::socket::kMaxLineBytes + 100, 'x') + "\xff" + "\n");
  auto got = frames_of(f);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].invalid_utf8());
}

}  // namespace
}  // namespace tolvo::supervisor::socket

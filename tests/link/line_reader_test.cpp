/*
 * Tests LineReader on a pipe: lines spread over tiny reads, a line over the limit, a last line
 * with no newline, an end that repeats, and deadlines that keep partial input for the next call.
 */
#include "link/line_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "base/unique_fd.hpp"

namespace {

using namespace tolvo::link;
using namespace std::chrono_literals;

struct PipeEnds {
  tolvo::base::UniqueFd read;
  tolvo::base::UniqueFd write;
};

PipeEnds make_pipe() {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  return {tolvo::base::UniqueFd(fds[0]), tolvo::base::UniqueFd(fds[1])};
}

void write_str(int fd, std::string_view s) {
  ASSERT_EQ(::write(fd, s.data(), s.size()), static_cast<ssize_t>(s.size()));
}

TEST(LineReaderTest, ReadsLinesFromAPipeUntilTheEnd) {
  auto p = make_pipe();
  // With a limit of 8, "first\r" (6 bytes) comes back as a line, while "second line too long" is
  // over 8 and gives only kTooLong with no text.
  LineReader reader(p.read.get(), 8, 3);  // tiny reads: lines span several
  write_str(p.write.get(), "first\r\nsecond line too long\nlast");
  // Closing the only write end lets the reader see end of file, so "last" comes back without its
  // newline, followed by kEnd.
  p.write.reset();
  using S = LineReader::Status;
  auto r = reader.read_line();
  EXPECT_EQ(r.status, S::kLine);
  EXPECT_EQ(r.text, "first\r");
  EXPECT_EQ(reader.read_line().status, S::kTooLong);
  r = reader.read_line();
  EXPECT_EQ(r.status, S::kLine);
  EXPECT_EQ(r.text, "last");
  EXPECT_EQ(reader.read_line().status, S::kEnd);
  EXPECT_EQ(reader.read_line().status, S::kEnd);
}

TEST(LineReaderTest, DeadlineKeepsWhatWasReadSoFar) {
  auto p = make_pipe();
  ::fcntl(p.read.get(), F_SETFL, O_NONBLOCK);
  LineReader reader(p.read.get(), 64);
  using S = LineReader::Status;
  write_str(p.write.get(), "par");
  // Nothing completes a line, so the read can only end at the deadline.
  EXPECT_EQ(reader.read_line(tolvo::base::Deadline::after(30ms)).status, S::kTimedOut);
  // A deadline already in the past also times out, and the "par" read earlier stays buffered, as
  // the later "partial" shows.
  EXPECT_EQ(reader.read_line(tolvo::base::Deadline::at(tolvo::base::monotonic_now() - 1s)).status,
            S::kTimedOut);
  // The rest of the line is written while read_line is already waiting, so the line is completed
  // during a wait.
  std::thread writer([fd = p.write.get()] { write_str(fd, "tial\nnext\n"); });
  auto r = reader.read_line(tolvo::base::Deadline::after(60s));
  writer.join();
  EXPECT_EQ(r.status, S::kLine);
  EXPECT_EQ(r.text, "partial");
  r = reader.read_line(tolvo::base::Deadline::after(60s));
  EXPECT_EQ(r.text, "next");
}

}  // namespace

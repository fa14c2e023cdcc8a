#pragma once

// The daemon's log in the test programs that run its parts in process: kept for each test case
// instead of printed, and printed only after a case that failed, or as it comes when
// TOLVO_TEST_LOG is set to a non-empty value.

#include <cstddef>
#include <string>

namespace tolvo::testing {

// The lines logged from its making on, for a test that checks the log.
class LogCapture {
 public:
  LogCapture();
  // Every line since, each ending in a line feed.
  std::string text() const;

 private:
  std::size_t start_;
};

}  // namespace tolvo::testing

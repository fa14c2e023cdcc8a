/*
 * Builds exception chains of depth 0 to 2 with rethrow_with_context and checks three views of a
 * chain: the message list, the multi-line report and the one-line text. make_chain nests three try
 * blocks, and depth decides how many catch handlers wrap the caught error instead of rethrowing it
 * unchanged.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace {

using tolvo::Error;

// Depth 0 gives the bare root error, 1 adds only the outer context, and 2 adds both contexts
// around it.
std::exception_ptr make_chain(int depth) {
  try {
    try {
      try {
        throw Error("root cause");
      } catch (...) {
        if (depth < 2) throw;
        tolvo::rethrow_with_context("middle step");
      }
    } catch (...) {
      if (depth < 1) throw;
      tolvo::rethrow_with_context("outer operation");
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

std::string report_of(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const std::exception& e) {
    return tolvo::error_report(e);
  }
}

TEST(ErrorTest, ChainIsOutermostFirst) {
  EXPECT_EQ(tolvo::error_chain(make_chain(2)),
            (std::vector<std::string>{"outer operation", "middle step", "root cause"}));
}

TEST(ErrorTest, ReportFormats) {
  // With one cause the report indents it by four spaces; with two or more, each cause gets a
  // zero-based index.
  struct Case {
    int depth;
    const char* expected;
  } cases[] = {
      {0, "root cause"},
      {1, "outer operation\n\nCaused by:\n    root cause"},
      {2, "outer operation\n\nCaused by:\n    0: middle step\n    1: root cause"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(report_of(make_chain(c.depth)), c.expected) << c.depth;
  }
}

TEST(ErrorTest, ChainText) {
  try {
    std::rethrow_exception(make_chain(2));
  } catch (const std::exception& e) {
    EXPECT_EQ(tolvo::error_chain_text(e), "outer operation: middle step: root cause");
  }
}

}  // namespace

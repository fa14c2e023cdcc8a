// A lookup of a test that finds nothing fails that case alone: the run goes on to the next case
// and reports both, where a dereference of the missing member ended the whole program.

#include "testing/lookup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json/generic.hpp"
#include "base/process.hpp"
#include "base/unique_fd.hpp"
#include "testing/testing.hpp"

namespace tolvo {
namespace {

namespace fs = std::filesystem;
using json = base::json::Value;

// Run only by the case below, in a test program of its own, in this order.
TEST(Lookup, DISABLED_AMissingMember) {
  if (std::getenv("TOLVO_TEST_HELPER") == nullptr) GTEST_SKIP();
  json record = json::empty_object();
  record.set("sessions", json::empty_array());
  EXPECT_TRUE(testing::member(record, "sessions").as_array().empty());
  EXPECT_TRUE(testing::member(record, "panes").as_array().empty());
}
TEST(Lookup, DISABLED_NothingOnScreen) {
  if (std::getenv("TOLVO_TEST_HELPER") == nullptr) GTEST_SKIP();
  const std::optional<int> row;
  EXPECT_EQ(testing::found(row, "the title"), 3);
}
TEST(Lookup, DISABLED_TheCaseAfter) {
  if (std::getenv("TOLVO_TEST_HELPER") == nullptr) GTEST_SKIP();
  json record = json::empty_object();
  record.set("ok", true);
  EXPECT_TRUE(testing::member(record, "ok").as_bool());
}

TEST(Lookup, WhatIsMissingFailsItsCaseAndTheRunGoesOn) {
  testing::TempDir dir;
  base::Command command;
  command.program = fs::read_symlink("/proc/self/exe").string();
  command.args = {"--gtest_filter=Lookup.DISABLED_*", "--gtest_also_run_disabled_tests"};
  command.env.set = {{"TOLVO_TEST_HELPER", dir.path().string()}};
  command.env.unset = {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"};
  base::UniqueFd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  base::SpawnOptions options;
  options.out = base::Stdio::fd(out.get());
  options.err = base::Stdio::fd(out.get());
  base::Child program = base::Child::spawn(command, options);
  ASSERT_TRUE(program.wait_exit_until(std::chrono::steady_clock::now() + std::chrono::minutes(1)));
  const base::ExitStatus status = program.wait();
  const std::string text = testing::read_text(dir / "out");

  EXPECT_EQ(status.code, std::optional<int>(1)) << text;  // failed cases, no crash
  EXPECT_NE(text.find(R"(no member "panes" in {"sessions":[]})"), std::string::npos) << text;
  EXPECT_NE(text.find("[  FAILED  ] Lookup.DISABLED_AMissingMember"), std::string::npos) << text;
  EXPECT_NE(text.find("not found: the title"), std::string::npos) << text;
  EXPECT_NE(text.find("[  FAILED  ] Lookup.DISABLED_NothingOnScreen"), std::string::npos) << text;
  EXPECT_NE(text.find("[       OK ] Lookup.DISABLED_TheCaseAfter"), std::string::npos) << text;
}

}  // namespace
}  // namespace tolvo

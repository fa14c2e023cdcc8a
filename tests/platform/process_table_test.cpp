#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/process.hpp"
#include "platform/process_table.hpp"

namespace tolvo::platform {
namespace {

TEST(ProcessTable, EveryProcessWithItsParent) {
  // A child of ours, so that the table shows one pair it cannot know by itself.
  base::Command command;
  command.program = "/bin/sleep";
  command.args = {"30"};
  auto child = base::Child::spawn(command);
  auto table = process_table();
  ASSERT_TRUE(table.has_value());
  const std::string lines = "\n" + *table;
  EXPECT_NE(
      lines.find("\n" + std::to_string(::getpid()) + " " + std::to_string(::getppid()) + "\n"),
      std::string::npos);
  EXPECT_NE(
      lines.find("\n" + std::to_string(child.pid()) + " " + std::to_string(::getpid()) + "\n"),
      std::string::npos);
  EXPECT_EQ(table->back(), '\n');
}

}  // namespace
}  // namespace tolvo::platform

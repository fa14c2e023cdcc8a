#include <gtest/gtest.h>

#include "base/process.hpp"
#include "remote/history_fixtures.hpp"
#include "remote/transcript_fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using tolvo::json::Value;

const fs::path kHelper = fs::path(TOLVO_BIN_DIR) / "search_exit_helper";

// A process whose content search is still reading when main returns ends cleanly: the worker
// touches nothing that the end of the process tears down (under the sanitizers, a use after
// free or a report would show on standard error and in the exit status).
TEST(SearchExitTest, TheProcessEndsWhileASearchRuns) {
  tolvo::testing::HistoryHome h;
  // Conversations long enough that reading them outlasts the process: about 1 MB each, none
  // with a match.
  const std::string text(2000, 'w');
  for (int file = 0; file < 20; ++file) {
    char id[40];
    std::snprintf(id, sizeof id, "7d444840-9dc0-11d1-b245-%012d", file);
    std::string content;
    for (int i = 0; i < 500; ++i) {
      std::string parent = i == 0 ? "null" : "\"" + tolvo::testing::record_uuid(i) + "\"";
      content += R"({"sessionId":")" + std::string(id) + R"(","cwd":")" + h.work().native() +
                 R"(","uuid":")" + tolvo::testing::record_uuid(i + 1) + R"(","parentUuid":)" +
                 parent + R"(,"type":"user","message":{"content":")" + text + "\"}}\n";
    }
    tolvo::testing::write_text(h.claude_file("p", id), content);
  }

  tolvo::base::Command command;
  command.program = kHelper.native();
  command.env.set = {{"HOME", h.home().native()}};
  command.env.unset = {"ZEP_DATA_DIR",      "ZEP_CONFIG_DIR", "CODEX_HOME",
                       "CLAUDE_CONFIG_DIR", "XDG_DATA_HOME",  "XDG_CONFIG_HOME"};
  for (int run = 0; run < 3; ++run) {
    tolvo::base::RunOptions options;
    options.timeout = std::chrono::seconds(60);
    auto result = tolvo::base::run_process(command, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.status.success()) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, R"({"partial":0,"pending":true,"scanned":0,"total":20,"unreadable":0})"
                          "\n");
  }
}

}  // namespace

/*
 * Implements the two helpers declared in the header and registers a gtest global environment.
 * Before any test runs, that environment gives the process a private HOME in a temporary folder
 * with a state folder under it, /bin/sh with a plain "$ " prompt, and git with both system and
 * global configuration turned off. Shells and git therefore behave the same on every machine.
 */
#include "session/session_testing.hpp"

#include <cstdlib>

#include "base/process.hpp"

namespace tolvo::session_test {

void type_line(Supervisor& sup, const std::string& pane_id, const std::string& line) {
  // The trailing newline makes the shell run the line as if Enter were pressed.
  std::string bytes = line + "\n";
  supervisor::pane::write_input(
      sup.panes, pane_id,
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void git_init(const std::filesystem::path& dir, const std::string& branch) {
  base::Command command;
  command.program = "git";
  command.args = {"init", "-q", "-b", branch, dir.native()};
  base::RunOptions options;
  options.timeout = std::chrono::seconds(10);
  auto result = base::run_process(command, options);
  ASSERT_TRUE(result.status.success()) << result.err;
}

namespace {

// The whole test program runs with a private HOME and state folder and a predictable shell.
class SessionEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    home_ = std::make_unique<testing::TempDir>();
    ::setenv("HOME", home_->path().c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home_->path() / "state").c_str(), 1);
    ::setenv("SHELL", "/bin/sh", 1);
    ::setenv("PS1", "$ ", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
  }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<testing::TempDir> home_;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new SessionEnvironment);

}  // namespace

}  // namespace tolvo::session_test

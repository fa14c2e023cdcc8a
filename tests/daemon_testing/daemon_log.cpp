#include "daemon_testing/daemon_log.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "supervisor/core/log.hpp"

namespace tolvo::testing {

namespace {

// The current case's lines. The daemon's threads log while the test reads.
class DaemonLog {
 public:
  void append(std::string_view line) {
    std::lock_guard lock(mutex_);
    text_.append(line);
    text_ += '\n';
    if (echo_) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
  }
  void set_echo(bool echo) {
    std::lock_guard lock(mutex_);
    echo_ = echo;
  }
  bool echo() const {
    std::lock_guard lock(mutex_);
    return echo_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return text_.size();
  }
  std::string since(std::size_t start) const {
    std::lock_guard lock(mutex_);
    return start < text_.size() ? text_.substr(start) : std::string();
  }
  // What was kept, which is then forgotten.
  std::string take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, {});
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
  bool echo_ = false;
};

DaemonLog& daemon_log() {
  // Never destroyed: threads a test left behind may still log while the program ends.
  static auto* log = new DaemonLog;
  return *log;
}

class KeepTheLog : public ::testing::EmptyTestEventListener {
 public:
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    // Read here, after the program's start cleared the developer's other TOLVO_* settings.
    const char* echo = std::getenv("TOLVO_TEST_LOG");
    daemon_log().set_echo(echo && *echo);
    // Never put back, for the same threads.
    supervisor::log::set_sink([](std::string_view line) { daemon_log().append(line); });
  }
  void OnTestStart(const ::testing::TestInfo&) override { daemon_log().take(); }
  void OnTestEnd(const ::testing::TestInfo& info) override {
    std::string text = daemon_log().take();
    if (!info.result()->Failed() || text.empty() || daemon_log().echo()) return;
    std::printf("The daemon's log of %s.%s:\n%s", info.test_suite_name(), info.name(),
                text.c_str());
    std::fflush(stdout);
  }
};

const bool kListening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new KeepTheLog);
  return true;
}();

}  // namespace

LogCapture::LogCapture() : start_(daemon_log().size()) {}

std::string LogCapture::text() const {
  return daemon_log().since(start_);
}

}  // namespace tolvo::testing

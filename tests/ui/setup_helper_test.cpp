// The remote settings screen's link to its set-up helper, driven against a stand-in
// tolvo-remote (tests/fixtures/setup-helper) that logs what it gets and answers as told.

#include "ui/shell/setup_helper.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "base/files.hpp"
#include "testing/scoped_env.hpp"
#include "testing/testing.hpp"
#include "ui/thread_list.hpp"

namespace tolvo::ui {
namespace {

using testing::ScopedEnv;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A JSON fragment left open on purpose: the status object has no closing brace, so answer() can
// add a warning field inside it before closing both the status object and the outer object.
const std::string kSnapshot =
    R"({"stage":"unauthenticated","local_test":false,"authenticated":false,)"
    R"("service":{"checked":false,"supported":false,"installed":false,"loaded":false},)"
    R"("connector":"unknown")";

// An answer line to request `id`, padded through its warning to `size` bytes with the line
// feed.
std::string answer(std::uint64_t id, std::size_t size = 0) {
  // Every answer starts with this prefix; only the id changes, and the screen compares it with the
  // id of the request in flight.
  std::string line = R"({"id":)" + std::to_string(id) + R"(,"ok":true,"snapshot":)" + kSnapshot;
  // Without a size, "}}\n" closes the status object and the outer object, and the line ends with a
  // line feed.
  if (size == 0) return line + "}}\n";
  line += R"(,"warning":")";
  // The tail is 4 bytes: the closing quote, two braces and the line feed.
  const std::size_t tail = std::string_view("\"}}\n").size();
  // Pads with 'w' so that the whole line, line feed included, is exactly `size` bytes. `size` must
  // exceed the prefix plus the 4-byte tail, or the unsigned subtraction wraps.
  line.append(size - line.size() - tail, 'w');
  return line + "\"}}\n";
}

// Each test gets its own temporary folder with a copy of the helper program in bin/, and
// environment variables that point its log and its reply at files in that folder.
class SetupHelper : public ::testing::Test {
 protected:
  // dir_ is declared before the ScopedEnv members, so it is built first and its paths can be used
  // here.
  SetupHelper()
      : log_("TOLVO_STANDIN_LOG", (dir_ / "log").string()),
        reply_("TOLVO_STANDIN_REPLY", (dir_ / "reply").string()),
        mode_("TOLVO_STANDIN_MODE", std::nullopt) {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::copy_file(
        std::filesystem::path(TOLVO_SOURCE_DIR) / "tests/fixtures/setup-helper/tolvo-remote",
        dir_ / "bin/tolvo-remote");
    options_.program_folder = dir_ / "bin";
    options_.remote_config = dir_ / "account.json";
    options_.reaper_limit = 500ms;
    // By default the helper answers request 1, which is the status request the default screen
    // state starts with.
    set_reply(answer(1));
  }
  // A writer left running by one test may still be writing after it: the whole process
  // ignores SIGPIPE, as the client does.
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }
  // Releases any helper a test left behind, so that no child process outlives its fixture.
  void TearDown() override { remote_settings::release_helper(helper_, options_); }

  // The temporary stream is closed at the end of the statement, so the reply is fully on disk
  // before the next service pass.
  void set_reply(const std::string& bytes) { std::ofstream(dir_ / "reply") << bytes; }
  std::string file(const std::string& name) {
    // A file that was never written reads as "", which the launch-failure test relies on for
    // log.args.
    return base::read_file_if_exists(dir_ / name, {.limit = 1 << 20}).value_or("");
  }

  // Passes of the link until the screen's request has ended.
  void settle() {
    // The first pass launches the helper if needed and sends the request. The loop below keeps
    // passing until the answer or a failure clears pending_request.
    remote_settings::service_setup_helper(helper_, options_, screen_, korean_, Clock::now());
    // A fatal failure here returns only from settle(), so the calling test continues and reports
    // it through its later checks.
    ASSERT_TRUE(testing::wait_until([&] {
      remote_settings::service_setup_helper(helper_, options_, screen_, korean_, Clock::now());
      return !screen_.pending_request;
    }));
  }

  testing::TempDir dir_;
  ScopedEnv log_, reply_, mode_;
  SetupLaunchOptions options_;
  bool korean_ = false;  // the client's language the link is driven in
  std::optional<RemoteSetupHelper> helper_;
  RemoteSettingsState screen_ = remote_settings::default_state();
};

// The helper receives its arguments one per line in log.args, and each request line in log.
TEST_F(SetupHelper, TheFirstStatusStartsTheHelperAndIsAnswered) {
  settle();
  EXPECT_EQ(screen_.notice, std::nullopt);
  ASSERT_TRUE(helper_);
  EXPECT_EQ(file("log.args"), "--language\nen\naccount\nmanage\n--config\n" +
                                  (dir_ / "account.json").string() + "\n");
  EXPECT_EQ(file("log"), R"({"id":1,"action":{"type":"status"}})"
                         "\n");

  // The same helper takes the next request.
  const pid_t pid = helper_->child->pid();
  set_reply(answer(2));
  remote_settings::start_request(screen_, proto::setup::action::RequestCode{"https://a", "b@c"});
  settle();
  EXPECT_EQ(helper_->child->pid(), pid);
  EXPECT_EQ(screen_.notice, std::nullopt);
  EXPECT_NE(file("log").find(
                R"({"id":2,"action":{"type":"request_code","origin":"https://a","email":"b@c"}})"),
            std::string::npos);
}

// 16384 bytes, line feed included, is the largest answer accepted; the 16385-byte case below is
// refused.
TEST_F(SetupHelper, AnswerLinesUpTo16384BytesAreTaken) {
  set_reply(answer(1, 16384));
  settle();
  EXPECT_EQ(screen_.notice, std::nullopt);
  ASSERT_TRUE(screen_.snapshot.warning);
  // The padded line has 12 bytes of `,"warning":"` plus a 4-byte tail, where answer(1) has a
  // 3-byte tail. That leaves 16384 − answer(1).size() − 13 bytes of 'w'.
  EXPECT_EQ(screen_.snapshot.warning->size(), 16384u - answer(1).size() - 13u);
}

TEST_F(SetupHelper, FailuresOfARequestInFlightReleaseTheHelper) {
  const std::string suffix = " Reopen settings to check whether the change was applied.";
  struct Case {
    std::string name;
    std::optional<std::string> mode;
    std::string reply;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"too long", std::nullopt, answer(1, 16385),
       "Invalid setup response. Reopen the window to check."},
      {"not json", std::nullopt, "{\"id\":1}\n",
       "Invalid setup response. Reopen the window to check."},
      {"no line feed", "once", answer(1).substr(0, answer(1).size() - 1),
       "Invalid setup response. Reopen the window to check."},
      {"another id", std::nullopt, answer(7),
       "Setup response does not match. Reopen the window to check."},
      // The pipe thread reads the end of the helper's output as an answer cut short.
      {"exits", "exit", "", "Invalid setup response. Reopen the window to check."},
  };
  for (const Case& c : cases) {
    // The mode applies only to this case and is restored when the loop iteration ends.
    ScopedEnv mode("TOLVO_STANDIN_MODE", c.mode);
    set_reply(c.reply);
    // A fresh default state puts the status request back in place for this case, because the
    // previous case's failure released the helper.
    screen_ = remote_settings::default_state();
    settle();
    EXPECT_EQ(screen_.notice, c.notice + suffix) << c.name;
    EXPECT_FALSE(helper_) << c.name;
  }
  // The next action starts a fresh helper.
  set_reply(answer(2));
  // This request is expected to carry id 2, matching the answer set just above.
  remote_settings::start_request(screen_, proto::setup::action::Status{});
  settle();
  EXPECT_EQ(screen_.notice, std::nullopt);
  EXPECT_TRUE(helper_);
}

TEST_F(SetupHelper, AHelperThatNeverAnswersIsKilledAtTheLimit) {
  ScopedEnv mode("TOLVO_STANDIN_MODE", "hang");
  // The response limit is shortened to 300ms so the hanging helper times out quickly. The test
  // waits up to 10s for the reaper, which has its own 500ms limit from the fixture.
  options_.response_limit = 300ms;
  // A single pass launches the helper, so its pid is known before the timeout releases it.
  remote_settings::service_setup_helper(helper_, options_, screen_, korean_, Clock::now());
  ASSERT_TRUE(helper_);
  const pid_t pid = helper_->child->pid();
  settle();
  EXPECT_EQ(screen_.notice,
            "Setup response timed out. Check whether the change was applied. Reopen settings to "
            "check whether the change was applied.");
  EXPECT_FALSE(helper_);
  // The reaper collects it.
  EXPECT_TRUE(testing::wait_until([&] { return ::kill(pid, 0) != 0; }, 10s));
}

TEST_F(SetupHelper, ASecondActionWhileOneIsInFlightIsRefused) {
  ScopedEnv mode("TOLVO_STANDIN_MODE", "hang");
  remote_settings::service_setup_helper(helper_, options_, screen_, korean_, Clock::now());
  ASSERT_TRUE(helper_ && helper_->in_flight);
  // The queued action carries id 9. It is refused with a notice, and request 1 stays in flight.
  screen_.queued_request = RemoteQueuedRequest{proto::setup::action::Start{}, 9};
  remote_settings::service_setup_helper(helper_, options_, screen_, korean_, Clock::now());
  EXPECT_EQ(screen_.notice, "A previous setup operation is still running.");
  EXPECT_TRUE(helper_ && helper_->in_flight);
  EXPECT_EQ(helper_->in_flight->id, 1u);
}

TEST_F(SetupHelper, ReleasingAnIdleHelperEndsIt) {
  settle();
  ASSERT_TRUE(helper_);
  const pid_t pid = helper_->child->pid();
  remote_settings::release_helper(helper_, options_);
  EXPECT_FALSE(helper_);
  EXPECT_TRUE(testing::wait_until([&] { return ::kill(pid, 0) != 0; }, 10s));
}

// With a one-hour reaper limit, the released child cannot be killed during the test. The only way
// the threads can end is by destroying the options.
TEST_F(SetupHelper, TheClientEndingWhileAReleasedHelperRunsJoinsItsThreadsAndLetsTheChildGo) {
  ScopedEnv mode("TOLVO_STANDIN_MODE", "hang");
  // The client's own options, gone when it ends.
  std::optional<SetupLaunchOptions> client(std::in_place);
  client->program_folder = options_.program_folder;
  client->remote_config = options_.remote_config;
  client->reaper_limit = 1h;
  remote_settings::service_setup_helper(helper_, *client, screen_, korean_, Clock::now());
  ASSERT_TRUE(helper_ && helper_->in_flight);
  const pid_t pid = helper_->child->pid();
  remote_settings::release_helper(helper_, *client);
  // Destroying the options that the release used must not leave the pipe and reaper threads
  // running.
  client.reset();
  // The names are cut to 15 characters, the Linux limit for thread names.
  EXPECT_TRUE(threads_gone({"remote-setup-pi", "remote-setup-re"}));
  // Let go, not killed: as when the client exits while it runs.
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Each case breaks one launch condition. None of them may create a helper or leave a request
// pending.
TEST_F(SetupHelper, LaunchFailuresStartNothing) {
  struct Case {
    std::string name;
    std::function<void(SetupLaunchOptions&)> change;
    std::optional<std::string> home;
    std::string notice;
  };
  const std::vector<Case> cases = {
      {"no connector", [&](SetupLaunchOptions& o) { o.program_folder = dir_ / "nothing"; }, "/home",
       "Connector missing. Reinstall the complete tolvo package."},
      {"connector is a folder",
       [&](SetupLaunchOptions& o) {
         // Puts a folder, not a file, under the connector's name.
         std::filesystem::create_directories(dir_ / "odd/tolvo-remote");
         o.program_folder = dir_ / "odd";
       },
       "/home", "Connector missing. Reinstall the complete tolvo package."},
      {"relative runtime folder", [](SetupLaunchOptions& o) { o.remote_runtime_dir = "run"; },
       "/home", "zep runtime path must be absolute."},
      {"relative configuration", [](SetupLaunchOptions& o) { o.remote_config = "a.json"; }, "/home",
       "Remote configuration path must be absolute."},
      {"no home", [](SetupLaunchOptions& o) { o.remote_config.reset(); }, std::nullopt,
       "Home directory unavailable. Set an absolute path with --remote-config."},
  };
  for (const Case& c : cases) {
    SetupLaunchOptions options = options_;
    c.change(options);
    // A nullopt value leaves HOME out of the environment, which matters for the "no home" case,
    // where the configuration path is also unset.
    ScopedEnv home("HOME", c.home);
    RemoteSettingsState screen = remote_settings::default_state();
    std::optional<RemoteSetupHelper> helper;
    remote_settings::service_setup_helper(helper, options, screen, false, Clock::now());
    EXPECT_FALSE(helper) << c.name;
    EXPECT_FALSE(screen.pending_request) << c.name;
    EXPECT_EQ(screen.notice, c.notice) << c.name;
  }
  // No case got as far as running the program, so the program never logged any arguments.
  EXPECT_EQ(file("log.args"), "");
}

TEST_F(SetupHelper, TheHelperSpeaksTheClientsLanguageWithOptionalArguments) {
  korean_ = true;
  // The runtime folder and the loopback flag are added after --config, in that order.
  options_.remote_runtime_dir = "/run/zep";
  options_.remote_dev_loopback = true;
  settle();
  EXPECT_EQ(file("log.args"), "--language\nko\naccount\nmanage\n--config\n" +
                                  (dir_ / "account.json").string() +
                                  "\n--runtime-dir\n/run/zep\n--dev-loopback\n");
}

}  // namespace
}  // namespace tolvo::ui

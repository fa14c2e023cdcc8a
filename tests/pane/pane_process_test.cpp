// Panes running real programs on real pseudo-terminals: input, size, terminal queries, exits,
// the end of output, and what is left behind.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "pane_fixture.hpp"

namespace tolvo::supervisor::pane::testing {
namespace {

using tolvo::testing::TempDir;
using tolvo::testing::wait_until;

TEST_F(PaneTest, ShellEchoesWhatIsTyped) {
  spawn(sh_spec("pane-1", "exec /bin/sh -i"));
  type("pane-1", "echo one-$((40 + 2))\n");
  EXPECT_TRUE(wait_for_screen("pane-1", "one-42")) << screen_text("pane-1");
}

TEST_F(PaneTest, ProgramSeesTheNewSizeAfterResize) {
  spawn(sh_spec("pane-1", "stty size; read line; stty size; exec sleep 1000"));
  ASSERT_TRUE(wait_for_screen("pane-1", "24 80"));
  resize(table, "pane-1", 30, 100);
  type("pane-1", "\n");
  EXPECT_TRUE(wait_for_screen("pane-1", "30 100")) << screen_text("pane-1");
  auto h = table.find("pane-1");
  h->with_screen([](const vt::Terminal& t) {
    EXPECT_EQ(t.rows(), 30u);
    EXPECT_EQ(t.cols(), 100u);
  });
  EXPECT_EQ(error_of([&] { resize(table, "pane-9", 10, 10); }),
            std::vector<std::string>{"unknown pane"});
}

// Clients of different sizes showing one pane: it has the size of the client that last asked
// for one or typed into it; once that client is gone, the size of the latest one that remains
// (with three, the latest is not the oldest).
TEST_F(PaneTest, APaneHasTheSizeOfTheLatestClientStillThere) {
  spawn(sh_spec("pane-1", "exec sleep 1000"));
  constexpr ClientId kA = 1;
  constexpr ClientId kB = 2;
  constexpr ClientId kTyper = 3;  // asked for no size
  constexpr ClientId kC = 4;
  using Size = std::pair<std::size_t, std::size_t>;
  struct Step {
    std::string what;
    std::function<void()> run;
    Size size;
  };
  const std::vector<Step> steps = {
      {"A asks", [&] { resize(table, "pane-1", 41, 164, kA); }, {41, 164}},
      {"B asks", [&] { resize(table, "pane-1", 15, 76, kB); }, {15, 76}},
      {"A types", [&] { claim_size(table, "pane-1", kA); }, {41, 164}},
      {"B types", [&] { claim_size(table, "pane-1", kB); }, {15, 76}},
      {"a client that asked nothing types", [&] { claim_size(table, "pane-1", kTyper); }, {15, 76}},
      {"A, not the latest, goes", [&] { forget_client(table, kA); }, {15, 76}},
      {"A is back", [&] { resize(table, "pane-1", 41, 164, kA); }, {41, 164}},
      {"A, the latest, goes", [&] { forget_client(table, kA); }, {15, 76}},
      {"a size asked by none", [&] { resize(table, "pane-1", 20, 100); }, {20, 100}},
      {"B types again", [&] { claim_size(table, "pane-1", kB); }, {15, 76}},
      {"B, the last, goes", [&] { forget_client(table, kB); }, {15, 76}},
      {"again a size asked by none", [&] { resize(table, "pane-1", 20, 100); }, {20, 100}},
      {"B, gone, types", [&] { claim_size(table, "pane-1", kB); }, {20, 100}},
      {"an unknown pane", [&] { claim_size(table, "pane-9", kA); }, {20, 100}},
      // Three clients: the one that takes over is the latest that remains, not the oldest.
      {"A asks, three", [&] { resize(table, "pane-1", 41, 164, kA); }, {41, 164}},
      {"B asks, three", [&] { resize(table, "pane-1", 15, 76, kB); }, {15, 76}},
      {"C asks", [&] { resize(table, "pane-1", 30, 120, kC); }, {30, 120}},
      {"C, the latest, goes", [&] { forget_client(table, kC); }, {15, 76}},
      {"C is back", [&] { resize(table, "pane-1", 30, 120, kC); }, {30, 120}},
      {"A types among three", [&] { claim_size(table, "pane-1", kA); }, {41, 164}},
      {"A, the latest, goes", [&] { forget_client(table, kA); }, {30, 120}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.run();
    EXPECT_EQ(table.find("pane-1")->with_screen([](const vt::Terminal& t) {
      return Size{t.rows(), t.cols()};
    }),
              step.size);
  }
}

TEST_F(PaneTest, ProgramThatAsksForTheCursorPositionGetsItsAnswer) {
  // The answer is read with the terminal in non-canonical mode, as a full-screen program does.
  spawn(sh_spec("pane-1",
                "stty -icanon -echo min 1; printf '\\033[3;5H\\033[6n'; "
                "r=$(dd bs=1 count=6 2>/dev/null); printf '\\033[H\\033[2Jgot:%s|' \"${r#?}\"; "
                "exec sleep 1000"));
  EXPECT_TRUE(wait_for_screen("pane-1", "got:[3;5R|")) << screen_text("pane-1");
}

struct ExitCase {
  const char* name;
  const char* script;
  std::uint32_t code;
};
void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

class PaneExitTest : public PaneTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(PaneExitTest, ExitCodeAndEndOfOutputAreSeen) {
  auto receiver = events.subscribe();
  auto h = spawn(sh_spec("pane-1", GetParam().script));
  const pid_t pid = *h->child_pid();
  auto exit = wait_for_end(*h);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->exit_code, GetParam().code);
  EXPECT_GT(exit->exited_at_ms, 0u);
  EXPECT_EQ(h->exit(), exit);
  EXPECT_EQ(h->poll_exit(), exit);
  // Nothing else of its session ran: the child was reaped when its end was seen, and the pane
  // keeps its exit.
  EXPECT_FALSE(unreaped_child(pid));
  EXPECT_EQ(h->child_pid(), std::nullopt);
  // The exit is reported once.
  EXPECT_TRUE(h->take_exit_report());
  EXPECT_FALSE(h->take_exit_report());
  // Every output event came before the end of output, and the last one shows the last output.
  std::string data;
  std::optional<proto::TerminalSnapshot> last;
  for (;;) {
    auto got = receiver->receive();
    if (got.kind != supervisor::EventChannel::Received::Kind::Item) break;
    const auto out = tolvo::testing::pane_output_of(*got.item);
    EXPECT_EQ(out.pane_id, "pane-1");
    data += bytes_text(out.data);
    last = out.screen;
  }
  EXPECT_NE(data.find("bye"), std::string::npos) << data;
  ASSERT_TRUE(last.has_value());
  EXPECT_NE(last->contents.find("bye"), std::string::npos);
  EXPECT_GT(h->last_output_at_ms(), 0u);
  // Writing after the end fails instead of waiting.
  EXPECT_EQ(error_of([&] { type("pane-1", "x"); }).front(), "failed to write PTY input");
  // Ending an ended child sends nothing and keeps the recorded exit.
  EXPECT_EQ(terminate_child(*h), *exit);
}

INSTANTIATE_TEST_SUITE_P(Exits, PaneExitTest,
                         ::testing::Values(ExitCase{"Status3", "echo bye; exit 3", 3},
                                           ExitCase{"KilledByTerm", "echo bye; kill -TERM $$", 143},
                                           ExitCase{"Success", "echo bye", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PaneTest, TerminateLeavesNothingOfTheSessionRunning) {
  // A background job in a process group of its own, and one in the shell's group.
  auto h = spawn(sh_spec("pane-1", "set -m; sleep 1000 & set +m; sleep 1001 & echo ready; wait"));
  ASSERT_TRUE(wait_for_screen("pane-1", "ready"));
  const pid_t pid = *h->child_pid();
  ASSERT_TRUE(wait_until([&] { return live_session_members(pid).size() == 3; }))
      << live_session_members(pid).size();
  EXPECT_EQ(foreground_job_running(*h), std::optional<bool>(false));

  PaneExit exit = terminate_child(*h);
  EXPECT_EQ(exit.exit_code, 128u + SIGKILL);
  EXPECT_TRUE(live_session_members(pid).empty());
  EXPECT_EQ(h->child_pid(), std::nullopt);
  // The terminal is closed by everyone: the output ends, and a second call gives the same exit.
  EXPECT_TRUE(wait_until([&] { return h->output_closed(); }));
  EXPECT_EQ(terminate_child(*h), exit);
}

// A child that ends while something it started runs on in its session stays unreaped, so that
// the id of its session and group stays its own: once the rest has gone it is reaped, and until
// then, a pane that goes still ends what the child left.
TEST_F(PaneTest, AChildThatLeftItsSessionRunningIsReapedOnceTheRestHasGone) {
  for (const bool job_ends : {true, false}) {
    SCOPED_TRACE(job_ends ? "the job ends" : "the pane goes");
    auto h = spawn(sh_spec("pane-1", "set -m; sleep 1000 </dev/null >/dev/null 2>&1 & exit 3"));
    const pid_t pid = *h->child_pid();
    auto exit = wait_for_end(*h);
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(exit->exit_code, 3u);
    const std::vector<pid_t> left = live_session_members(pid);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(h->poll_exit(), exit);
    EXPECT_TRUE(unreaped_child(pid));
    EXPECT_EQ(h->child_pid(), pid);
    if (job_ends) {
      ASSERT_EQ(::kill(left[0], SIGKILL), 0);
      EXPECT_TRUE(wait_until([&] { return live_session_members(pid).empty(); }));
      EXPECT_EQ(h->poll_exit(), exit);
      EXPECT_FALSE(unreaped_child(pid));
      EXPECT_EQ(h->child_pid(), std::nullopt);
      table.take_all();
    } else {
      table.take_all();
      h.reset();
      EXPECT_TRUE(live_session_members(pid).empty());
      EXPECT_FALSE(unreaped_child(pid));
    }
  }
}

// The threads of this process. A thread is started and joined first, so that a runtime's own
// helper thread that comes with the first thread (ThreadSanitizer has one) is counted on both
// sides of a comparison.
std::size_t thread_count() {
  std::thread([] {}).join();
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

TEST_F(PaneTest, DroppedHandleLeavesNothingRunning) {
  const std::size_t threads_before = thread_count();
  auto h = spawn(sh_spec("pane-1", "sleep 1000 & echo ready; wait"));
  ASSERT_TRUE(wait_for_screen("pane-1", "ready"));
  const pid_t pid = *h->child_pid();
  table.take_all();
  h.reset();
  EXPECT_TRUE(live_session_members(pid).empty());
  // The pane's reader and output threads were joined as the handle went.
  EXPECT_EQ(thread_count(), threads_before);
  // The child was reaped: no child of this process is left.
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(PaneTest, ForegroundJobIsSeen) {
  auto h = spawn(sh_spec("pane-1", "exec /bin/sh -i"));
  type("pane-1", "sleep 1000\n");
  EXPECT_TRUE(wait_until([&] { return foreground_job_running(*h) == std::optional<bool>(true); }));
}

int open_descriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

TEST_F(PaneTest, MissingProgramFailsAndLeavesNothing) {
  const int before = open_descriptors();
  for (const char* program : {"no-such-program-here", "/no/such/program", "./no-such", ""}) {
    PaneLaunchSpec spec;
    spec.pane_id = "pane-1";
    spec.program = program;
    auto chain = error_of([&] { spawn_pane(spec, events); });
    ASSERT_GE(chain.size(), 2u) << program;
    EXPECT_EQ(chain.front(), "failed to spawn PTY child") << program;
  }
  // At most as many: threads of earlier panes may still be closing theirs.
  EXPECT_LE(open_descriptors(), before);
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(PaneTest, ProgramThatNeverReadsNeverBlocksTheWriter) {
  auto h = spawn(sh_spec("pane-1", "stty raw -echo; echo ready; exec sleep 1000"));
  ASSERT_TRUE(wait_for_screen("pane-1", "ready"));

  // Writes run on a thread of their own, so that a write that waited would show as a timeout
  // here rather than a hung test.
  std::atomic<bool> done{false};
  std::atomic<std::size_t> accepted{0};
  std::vector<std::string> failure;
  std::thread writer([&] {
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 128; ++i) {  // 8 MiB, far more than the queue holds
      auto chain = error_of([&] { type("pane-1", block); });
      if (!chain.empty()) {
        failure = chain;
        break;
      }
      accepted += block.size();
    }
    done = true;
  });
  const bool finished = wait_until([&] { return done.load(); }, 60s);
  if (!finished) terminate_child(*h);  // releases a writer stuck on the terminal
  writer.join();
  ASSERT_TRUE(finished);
  ASSERT_FALSE(failure.empty());
  EXPECT_EQ(failure.front(), "failed to write PTY input");
  // The queue's bound, and what the terminal's own buffers took.
  EXPECT_LE(accepted.load(), kInputQueueBytes + 256 * 1024);

  // The daemon side still answers for this pane.
  resize(table, "pane-1", 20, 60);
  EXPECT_NO_THROW(read_text(table, "pane-1", 10));
  EXPECT_NO_THROW(write_input(table, "pane-1", {}));
  EXPECT_EQ(terminate_child(*h).exit_code, 128u + SIGKILL);
}

TEST_F(PaneTest, InputBeforeTheProgramReadsIsDeliveredInOrder) {
  auto h =
      spawn(sh_spec("pane-1", "stty -echo; read a; read b; echo \"[$a|$b]\"; exec sleep 1000"));
  type("pane-1", "first\n");
  type("pane-1", "second\n");
  EXPECT_TRUE(wait_for_screen("pane-1", "[first|second]")) << screen_text("pane-1");
  EXPECT_EQ(error_of([&] { type("pane-9", "x"); }), std::vector<std::string>{"unknown pane"});
}

// ---- Environment and launch rules ------------------------------------------------------------

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& v) {
    if (v)
      ::setenv(name_, v->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  const char* name_;
  std::optional<std::string> old_;
};

class PaneEnvTest : public PaneTest {
 protected:
  // Runs `env` in a pane (its output goes to a file, one variable a line) and returns the lines.
  std::vector<std::string> child_env(PaneLaunchSpec spec) {
    const std::string out = (dir / "env.txt").string();
    spec.program = "/bin/sh";
    spec.args = {"-c", "env > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", out};
    auto h = spawn(spec);
    EXPECT_TRUE(wait_end(*h));
    std::vector<std::string> lines;
    std::istringstream in(slurp(out));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    std::filesystem::remove(out);
    table.take({spec.pane_id});
    return lines;
  }
  bool wait_end(PaneHandle& h) { return wait_for_end(h).has_value(); }

  static std::vector<std::string> values_of(const std::vector<std::string>& env,
                                            const std::string& name) {
    std::vector<std::string> out;
    for (const auto& line : env) {
      if (line.rfind(name + "=", 0) == 0) out.push_back(line.substr(name.size() + 1));
    }
    return out;
  }

  TempDir dir;
};

TEST_F(PaneEnvTest, TermFollowsTheDaemonsUnlessDumbOrEmpty) {
  struct Case {
    std::optional<std::string> daemon;
    std::string pane;
  };
  for (const Case& c : {Case{"dumb", "xterm-256color"}, Case{"", "xterm-256color"},
                        Case{std::nullopt, "xterm-256color"}, Case{"screen", "screen"}}) {
    ScopedEnv term("TERM", c.daemon);
    auto env = child_env(sh_spec("pane-1", ""));
    EXPECT_EQ(values_of(env, "TERM"), std::vector<std::string>{c.pane})
        << (c.daemon ? *c.daemon : "(unset)");
  }
}

TEST_F(PaneEnvTest, NoColorIsRemovedShellComesFromTheUserDatabaseAndPaneIdIsSetOnce) {
  ScopedEnv no_color("NO_COLOR", "1");
  ScopedEnv shell("SHELL", "/daemon/own/shell");
  ScopedEnv other("FORCE_COLOR", "1");

  PaneLaunchSpec base = sh_spec("pane-1", "");
  base.env = {{"TOLVO_PANE_ID", "old-1"}, {"KEEP", "a"}, {"TOLVO_PANE_ID", "old-2"}};
  PaneLaunchSpec spec = with_pane_id_env(base, "pane-7", dir.path().string());
  EXPECT_EQ(spec.pane_id, "pane-7");
  EXPECT_EQ(spec.cwd, dir.path().string());
  ASSERT_EQ(spec.env.size(), 2u);
  EXPECT_EQ(spec.env[0], (std::pair<std::string, std::string>{"KEEP", "a"}));
  EXPECT_EQ(spec.env[1], (std::pair<std::string, std::string>{"TOLVO_PANE_ID", "pane-7"}));

  auto env = child_env(spec);
  EXPECT_TRUE(values_of(env, "NO_COLOR").empty());
  EXPECT_EQ(values_of(env, "FORCE_COLOR"), std::vector<std::string>{"1"});
  EXPECT_EQ(values_of(env, "TOLVO_PANE_ID"), std::vector<std::string>{"pane-7"});
  EXPECT_EQ(values_of(env, "KEEP"), std::vector<std::string>{"a"});

  std::string expected_shell = "/bin/sh";
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && ::access(pw->pw_shell, X_OK) == 0)
    expected_shell = pw->pw_shell;
  EXPECT_EQ(values_of(env, "SHELL"), std::vector<std::string>{expected_shell});

  // The launch's own entries come last and win.
  spec = push_env(spec, "NO_COLOR", "yes");
  spec = push_env(spec, "TERM", "vt100");
  spec = push_env(spec, "TERM", "vt220");
  env = child_env(spec);
  EXPECT_EQ(values_of(env, "NO_COLOR"), std::vector<std::string>{"yes"});
  EXPECT_EQ(values_of(env, "TERM"), std::vector<std::string>{"vt220"});
}

TEST_F(PaneEnvTest, MissingWorkingFolderFallsBackToHome) {
  const std::string home = (dir / "home").string();
  std::filesystem::create_directory(home);
  const std::string out = (dir / "pwd.txt").string();
  for (std::optional<std::string> cwd :
       {std::optional<std::string>(dir.path() / "gone"), std::optional<std::string>(out),
        std::optional<std::string>()}) {
    PaneLaunchSpec spec = sh_spec("pane-1", "pwd > \"$0\"");
    spec.args.push_back(out);
    spec.cwd = cwd;
    spec.env = {{"HOME", home}};
    auto h = spawn(spec);
    ASSERT_TRUE(wait_end(*h));
    EXPECT_EQ(slurp(out), home + "\n");
    table.take_all();
  }
}

TEST_F(PaneEnvTest, ProgramIsLookedUpOnTheChildsPath) {
  const std::filesystem::path bin = dir / "bin";
  std::filesystem::create_directory(bin);
  const std::string out = (dir / "ran.txt").string();
  {
    std::ofstream script(bin / "tolvo-probe");
    script << "#!/bin/sh\necho \"ran $1\" > " << out << "\n";
  }
  std::filesystem::permissions(bin / "tolvo-probe", std::filesystem::perms::owner_all);
  PaneLaunchSpec spec;
  spec.pane_id = "pane-1";
  spec.program = "tolvo-probe";
  spec.args = {"arg"};
  // Relative entries are skipped; the program is found in the absolute one.
  spec.env = {{"PATH", "relative/bin::" + bin.string() + ":/usr/bin:/bin"}};
  auto h = spawn(spec);
  ASSERT_TRUE(wait_end(*h));
  EXPECT_EQ(slurp(out), "ran arg\n");
  EXPECT_EQ(new_pane_record("/w", spec, 5).title, "tolvo-probe");
}

TEST(PaneRecordTest, NewPaneRecord) {
  PaneLaunchSpec spec;
  spec.pane_id = "pane-3";
  struct Case {
    const char* program;
    const char* title;
  };
  for (const Case& c :
       {Case{"/usr/bin/env", "env"}, Case{"/usr/local/bin/fish", "fish"}, Case{"codex", "codex"},
        Case{"/", "shell"}, Case{"", "shell"}, Case{"bin/..", "shell"}, Case{"./tool/.", "tool"},
        Case{"/opt/\xff\xfe", "shell"}}) {
    spec.program = c.program;
    proto::Pane p = new_pane_record("/work/dir", spec, 1234);
    EXPECT_EQ(p.title, c.title) << c.program;
    EXPECT_EQ(p.agent.name, c.title);
  }
  proto::Pane p = new_pane_record("/work/dir", spec, 1234);
  EXPECT_EQ(p.id, "pane-3");
  EXPECT_EQ(p.agent.kind, proto::AgentKind::Shell);
  EXPECT_EQ(p.state, proto::TaskState::Working);
  EXPECT_EQ(p.runtime.process_status, proto::ProcessStatus::Running);
  EXPECT_EQ(p.runtime.started_at_ms, 1234u);
  EXPECT_EQ(p.runtime.agent_status, proto::AgentStatus::Unreported);
  EXPECT_FALSE(p.runtime.foreground_job_running.has_value());
  EXPECT_FALSE(p.runtime.last_output_at_ms.has_value());
  EXPECT_FALSE(p.runtime.exit_code.has_value());
  EXPECT_EQ(p.terminal, proto::TerminalSnapshot{});
  EXPECT_EQ(p.working_dir, "/work/dir");
}

TEST_F(PaneTest, HandlesForKeepsOrderAndNamesTheFirstMissing) {
  spawn(sh_spec("pane-1", "exec sleep 1000"));
  spawn(sh_spec("pane-2", "exec sleep 1000"));
  auto handles = table.handles_for({"pane-2", "pane-1"});
  ASSERT_EQ(handles.size(), 2u);
  EXPECT_EQ(handles[0]->id(), "pane-2");
  EXPECT_EQ(handles[1]->id(), "pane-1");
  EXPECT_EQ(error_of([&] {
              table.handles_for({"pane-1", "pane-5", "pane-6"});
            }),
            std::vector<std::string>{"missing pane process: pane-5"});
}

}  // namespace
}  // namespace tolvo::supervisor::pane::testing

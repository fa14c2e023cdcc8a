// Each program starts its threads one way: the tree keeps to it, and a thread started by hand
// anywhere else in a program's code is found, in each of the forms it can take.

#include "layout/thread_starts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "layout/layering.hpp"
#include "layout/planted_tree.hpp"

namespace tolvo::layout {
namespace {

// Runs the check over the real source tree. Any finding fails the test: a hand-started thread
// outside a helper, a rule's part that is not there, or a src/ folder or apps/ program that no
// rule reads. The findings go into the failure message through `lines`.
TEST(ThreadStarts, EachProgramStartsThreadsOnlyThroughItsHelper) {
  const auto found = check_thread_starts(TOLVO_SOURCE_DIR);
  EXPECT_TRUE(found.empty()) << lines(found);
}

// Plants a tree in which every rule's parts exist and no file outside a helper names a thread
// start. Each case then only has to add or replace one file. A baseline that were not quiet would
// mix its own findings into every expected list.
class PlantedThreads : public PlantedTree {
 protected:
  void SetUp() override {
    // Helper files are skipped by their relative path before they are read. So this std::thread
    // and the pthread_create below must give no finding.
    write("src/supervisor/core/thread.hpp", "std::thread t; // the helper may\n");
    write("src/supervisor/core/thread.cpp", "pthread_create(&h, &a, f, s);\n");
    // `supervisor::Thread` has no lowercase "thread" in it, and no using-directive lets std's
    // names stand alone. It is neither a qualified form nor an unqualified start.
    write("src/supervisor/pane/pane.cpp", "supervisor::Thread reader(\"pane-reader\", f);\n");
    write("apps/tolvod.cpp", "int main() {}\n");
    write("apps/tolvo_watch.cpp", "int main() {}\n");
    // The client's helper may name std::jthread. Code elsewhere that uses the alias `Worker` names
    // no form the check looks for.
    write("src/ui/link/threads.hpp", "using Worker = std::jthread;\n");
    write("src/ui/link/threads.cpp", "// a file of the client\n");
    // Stands for client code that starts its worker through the helper. `Worker` and
    // `start_worker` match neither pattern, so this file stays quiet.
    write("src/ui/shell/zoxide.cpp", "Worker reader = start_worker(\"zoxide-read\", f);\n");
    write("apps/tolvo.cpp", "int main() {}\n");
    // The other programs' code, present and quiet, so that only what a case plants is found.
    for (const auto& [program, rule] : thread_rules()) {
      // A part ending in .cpp or .hpp is a file. Any other part is a folder, and it gets a
      // quiet.cpp so that it exists as a directory.
      for (const std::string& part : rule.code) {
        const bool file = part.ends_with(".cpp") || part.ends_with(".hpp");
        // The exists check keeps the files planted above. apps/tolvod.cpp, for example, is already
        // a part of tolvod's rule and must not be overwritten with the quiet body.
        if (!std::filesystem::exists(dir_.path() / part))
          write(file ? part : part + "/quiet.cpp", "int quiet() { return 0; }\n");
      }
    }
  }
  // Runs the same check as the real-tree test, but on the temporary tree, so findings carry paths
  // relative to it.
  std::vector<std::string> found() { return check_thread_starts(dir_.path()); }
};

// The planted baseline alone gives no finding, because the only thread starts in it sit in helper
// files.
TEST_F(PlantedThreads, TheHelperAloneStartsThreadsByHand) {
  EXPECT_TRUE(found().empty()) << lines(found());
}

// Each case plants one line in one file and expects exactly the findings listed, in order, with
// each form shown as found and white-space runs shrunk to one space.
TEST_F(PlantedThreads, EveryFormOfAThreadStartedByHandIsFound) {
  struct Case {
    const char* file;
    const char* line;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"src/supervisor/pane/pane.cpp",
       "std::thread(body).detach();",
       {"src/supervisor/pane/pane.cpp:2: std::thread outside the one way tolvod starts a thread"}},
      {"src/supervisor/verify/runs.cpp",
       "worker.detach ();",
       {"src/supervisor/verify/runs.cpp:2: detach ( outside the one way tolvod starts a thread"}},
      {"src/supervisor/core/loop.hpp",
       "  std::jthread thread_;",
       {"src/supervisor/core/loop.hpp:2: std::jthread outside the one way tolvod starts a thread"}},
      {"src/supervisor/server/serve.cpp",
       "asio::thread_pool commands(1);",
       {"src/supervisor/server/serve.cpp:2: thread_pool outside the one way tolvod starts a "
        "thread"}},
      {"src/supervisor/review/proposal.cpp",
       "auto f = std::async(std::launch::async, g);",
       {"src/supervisor/review/proposal.cpp:2: std::async outside the one way tolvod starts a "
        "thread"}},
      {"apps/tolvod.cpp",
       "platform::start_detached_thread(\"x\", 1, f);",
       {"apps/tolvod.cpp:2: start_detached_thread outside the one way tolvod starts a thread"}},
      {"apps/tolvo_watch.cpp",
       "::pthread_create(&h, nullptr, f, nullptr);",
       {"apps/tolvo_watch.cpp:2: pthread_create outside the one way tolvo-watch starts a thread"}},
      {"src/ui/shell/zoxide.cpp",
       "std::thread([] {}).detach();",
       {"src/ui/shell/zoxide.cpp:2: std::thread outside the one way tolvo starts a thread"}},
      {"src/ui/shell/clipboard.cpp",
       "::pthread_detach(*job->writer);",
       {"src/ui/shell/clipboard.cpp:2: pthread_detach( outside the one way tolvo starts a thread"}},
      {"src/ui/link/client.hpp",
       "  std::jthread worker;",
       {"src/ui/link/client.hpp:2: std::jthread outside the one way tolvo starts a thread"}},
      {"apps/tolvo.cpp",
       "std::async(std::launch::async, f);",
       {"apps/tolvo.cpp:2: std::async outside the one way tolvo starts a thread"}},
      {"src/supervisor/pane/pty.cpp",
       "pthread_attr_setdetachstate(&a, PTHREAD_CREATE_DETACHED);",
       {"src/supervisor/pane/pty.cpp:2: PTHREAD_CREATE_DETACHED outside the one way tolvod starts "
        "a thread"}},
      // Every module and program is read, whatever the spacing of the names.
      {"src/base/files.cpp",
       "std::thread t(f); t.detach();",
       {"src/base/files.cpp:2: std::thread in a module the programs share, which starts no "
        "thread"}},
      {"src/tui/session.cpp",
       "t.detach();",
       {"src/tui/session.cpp:2: detach( in a module the programs share, which starts no thread"}},
      {"src/ctl/watch.cpp",
       "std::thread t(f); t.detach();",
       {"src/ctl/watch.cpp:2: std::thread outside the one way tolvoctl starts a thread"}},
      {"apps/tolvoctl.cpp",
       "auto f = std::async(std::launch::async, g);",
       {"apps/tolvoctl.cpp:2: std::async outside the one way tolvoctl starts a thread"}},
      {"src/ui/state/app.cpp",
       "std:: thread t(f);",
       {"src/ui/state/app.cpp:2: std:: thread outside the one way tolvo starts a thread"}},
      {"src/remote/main/run.cpp",
       "std\n    ::jthread worker(f);",
       {"src/remote/main/run.cpp:2: std ::jthread outside the one way tolvo-remote starts a "
        "thread"}},
      {"src/supervisor/pane/pane.cpp",
       "std/* the standard one */::thread t(f);",
       {"src/supervisor/pane/pane.cpp:2: std ::thread outside the one way tolvod starts a "
        "thread"}},
      {"src/proto/wire.cpp",
       "auto url = \"http://host\"; auto job = std::async(f);",
       {"src/proto/wire.cpp:2: std::async in a module the programs share, which starts no "
        "thread"}},
      {"src/vt/parser.cpp",
       "f(); /* a line on\n std::thread(g).detach(); */ h(); worker.detach();",
       {"src/vt/parser.cpp:3: detach( in a module the programs share, which starts no thread"}},
      // Unqualified, where a using-directive or using-declaration lets the names stand alone.
      {"src/supervisor/pane/pane.cpp",
       "using namespace std;\nthread t(f);",
       {"src/supervisor/pane/pane.cpp:3: thread outside the one way tolvod starts a thread"}},
      {"src/ui/state/app.cpp",
       "using namespace ::std; auto w = jthread{f};",
       {"src/ui/state/app.cpp:2: jthread outside the one way tolvo starts a thread"}},
      {"src/ctl/watch.cpp",
       "using namespace std;\nvoid run() {\n  auto f = async(launch::async, g);\n}",
       {"src/ctl/watch.cpp:4: async outside the one way tolvoctl starts a thread"}},
      {"src/base/files.cpp",
       "using namespace std;\nvector<thread> pool;",
       {"src/base/files.cpp:3: thread in a module the programs share, which starts no thread"}},
      {"src/remote/main/run.cpp",
       "using namespace std;\nauto* t = new thread(f);\nreturn thread(g);",
       {"src/remote/main/run.cpp:3: thread outside the one way tolvo-remote starts a thread",
        "src/remote/main/run.cpp:4: thread outside the one way tolvo-remote starts a thread"}},
      {"src/supervisor/review/proposal.cpp",
       "using std::thread;\nthread worker(f);",
       {"src/supervisor/review/proposal.cpp:2: std::thread outside the one way tolvod starts a "
        "thread",
        "src/supervisor/review/proposal.cpp:3: thread outside the one way tolvod starts a thread"}},
      // Not threads, or not code.
      {"src/supervisor/core/log.cpp",
       "#include <thread>\nusing namespace std;\nthis_thread::sleep_for(d); auto n = "
       "thread::hardware_concurrency();",
       {}},
      {"src/supervisor/pane/pane.cpp",
       "using namespace std;\nThread thread(\"r\", f); thread.join(); run(thread); p->thread = "
       "nullptr;\nvector<Foo> thread(3); Foo& thread(get()); auto& t = thread; s.async(x);",
       {}},
      {"src/supervisor/pane/pty.cpp", "using namespace std::chrono_literals;\nthread t(f);", {}},
      {"src/ui/shell/zoxide.cpp",
       "using namespace std;\nint x = thread_count; bool y = is_async; thread_local int z;",
       {}},
      {"src/supervisor/server/serve.cpp", "asio::co_spawn(io, task(), asio::detached);", {}},
      {"src/supervisor/core/log.cpp", "std::this_thread::sleep_for(d);", {}},
      {"src/supervisor/pane/pane.cpp", "f();  // no std::thread here, nothing to detach()", {}},
      {"src/link/reader.cpp", "/*\n std::thread t(f);\n t.detach();\n */ f();", {}},
      {"src/cutover/apply.cpp", "f(); // a comment \\\n std::thread t(g);", {}},
  };
  // The cases run in order in one fixture, so each one rebuilds the baseline first.
  for (const auto& c : cases) {
    // Calling SetUp again restores any baseline file that an earlier case replaced (pane.cpp,
    // apps/tolvod.cpp, zoxide.cpp and others). Because write overwrites, a file is always back to
    // its quiet body.
    SetUp();
    write(c.file, std::string("// a file of the daemon\n") + c.line + "\n");
    EXPECT_EQ(found(), c.expected) << c.line;
    // Deleting the case's file keeps a new file, such as verify/runs.cpp, from carrying its
    // finding into later cases. Baseline files deleted here come back at the next SetUp.
    fs::remove(dir_.path() / c.file);
  }
}

// A folder under src/ counts whatever it holds, while apps/ counts only .cpp and .hpp files. So
// notes.txt is not a finding, and the two findings come sorted with apps/ before src/.
TEST_F(PlantedThreads, AModuleOrProgramNoRuleReadsIsAFinding) {
  write("src/newmodule/worker.cpp", "int quiet() { return 0; }\n");
  write("apps/tolvo_new.cpp", "int main() {}\n");
  write("apps/notes.txt", "not code\n");
  EXPECT_EQ(found(), (std::vector<std::string>{"apps/tolvo_new.cpp: no thread rule reads it",
                                               "src/newmodule: no thread rule reads it"}));
}

// Removing a file that a rule names gives a "not in the tree" finding instead of the file silently
// going unread. The rest of the planted tree stays quiet, so that is the only finding.
TEST_F(PlantedThreads, APartOfAProgramThatMovedIsAFinding) {
  fs::remove(dir_.path() / "apps/tolvo_watch.cpp");
  EXPECT_EQ(found(), std::vector<std::string>{"apps/tolvo_watch.cpp: not in the tree"});
}

}  // namespace
}  // namespace tolvo::layout

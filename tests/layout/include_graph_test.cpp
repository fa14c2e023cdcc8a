// The layering holds for the whole tree, and the check of it cannot be walked around: every
// include form is read, every folder of sources is walked, and CMake's link edges are judged by
// the same declarations. The planted cases show each way round it failing.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "layout/layering.hpp"
#include "layout/planted_tree.hpp"
#include "testing/testing.hpp"

namespace tolvo::layout {
namespace {

// Both the whole-tree check and the include-root test below read the real source tree from this
// path.
const fs::path kSource = TOLVO_SOURCE_DIR;

TEST(IncludeGraph, TheTreeKeepsItsLayers) {
  // Reports every include, in any form, from src, apps, tests, bench and fuzz that the declared
  // layering forbids, and every file lying in a folder it does not declare.
  const Findings found = check_includes(kSource);
  EXPECT_TRUE(found.wrong.empty()) << lines(found.wrong);
}

TEST(IncludeGraph, TheBuildLinksOnlyWhatTheLayersAllow) {
  // An unreadable links file comes back as a finding, so a missing file fails here instead of
  // passing empty.
  const auto wrong = check_links(TOLVO_LINKS_FILE);
  EXPECT_TRUE(wrong.empty()) << lines(wrong);
}

// A small tree with a module of each kind the planted cases need.
class Planted : public PlantedTree {
 protected:
  // canvas.cpp is ui/render (rank 3) reaching tui, which ui may use, and ui/state (rank 1), which
  // sits below it, so the untouched tree has no findings.
  void SetUp() override {
    write("src/supervisor/core/supervisor.hpp", "#pragma once\n");
    write("src/vt/screen.hpp", "#pragma once\n");
    write("src/tui/buffer.hpp", "#pragma once\n");
    write("src/ui/state/app.hpp", "#pragma once\n");
    write("src/ui/render/frame.hpp", "#pragma once\n");
    write("src/ui/render/canvas.cpp",
          "#include \"tui/buffer.hpp\"\n#include \"ui/state/app.hpp\"\n");
    write("tests/ui/frame_test.cpp", "#include \"ui/render/frame.hpp\"\n");
  }
  void append(const std::string& rel, const std::string& text) {
    std::ofstream(dir_.path() / rel, std::ios::app) << text;
  }
  // The tree is read afresh on each call, so a finding reflects the files as they are at that
  // moment.
  std::vector<std::string> wrong() { return check_includes(dir_.path()).wrong; }
};

TEST_F(Planted, AllowedIncludesPass) {
  EXPECT_TRUE(wrong().empty()) << lines(wrong());
}

TEST_F(Planted, EveryFormOfAWrongIncludeFails) {
  struct Case {
    const char* name;
    const char* file;
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"angled", "src/ui/render/canvas.cpp", "#include <supervisor/core/supervisor.hpp>\n",
       "src/ui/render/canvas.cpp:3 includes src/supervisor/core/supervisor.hpp: ui may not use "
       "supervisor"},
      {"relative", "src/ui/render/canvas.cpp", "#include \"../../vt/screen.hpp\"\n",
       "src/ui/render/canvas.cpp:3 includes src/vt/screen.hpp: ui may not use vt"},
      {"quoted", "src/ui/render/canvas.cpp", "  #  include \"supervisor/core/supervisor.hpp\"\n",
       "src/ui/render/canvas.cpp:3 includes src/supervisor/core/supervisor.hpp: ui may not use "
       "supervisor"},
      {"a layer above", "src/ui/state/app.hpp", "#include \"ui/render/frame.hpp\"\n",
       "src/ui/state/app.hpp:2 includes src/ui/render/frame.hpp: ui/state may not include "
       "ui/render (a layer above)"},
      {"a program's main", "tests/ui/frame_test.cpp", "#include \"../../apps/tolvo.cpp\"\n",
       "tests/ui/frame_test.cpp:2 includes apps/tolvo.cpp: a program's main is nobody's header"},
      {"a test from a module", "src/ui/render/canvas.cpp", "#include \"../../../tests/ui/x.hpp\"\n",
       "src/ui/render/canvas.cpp:3 includes tests/ui/x.hpp: a module includes nothing of the "
       "tests"},
      {"a test's wrong module", "tests/ui/frame_test.cpp",
       "#include \"supervisor/core/supervisor.hpp\"\n",
       "tests/ui/frame_test.cpp:2 includes src/supervisor/core/supervisor.hpp: tests/ui may not "
       "use supervisor"},
  };
  // These two files include nothing, so they add no findings of their own; they exist so the
  // relative includes below resolve to real files.
  write("apps/tolvo.cpp", "int main() {}\n");
  write("tests/ui/x.hpp", "#pragma once\n");
  for (const auto& c : cases) {
    // SetUp is called again to write the seven starting files before each case appends its one
    // line.
    SetUp();
    append(c.file, c.line);
    // Example: "../../vt/screen.hpp" from src/ui/render resolves to src/vt/screen.hpp. Nothing
    // reachable from ui's declared modules is vt, so the case yields exactly one finding.
    EXPECT_EQ(wrong(), std::vector<std::string>{c.expected}) << c.name;
  }
}

TEST_F(Planted, FilesOutsideTheKnownFoldersFail) {
  // newmodule is not in the module graph, so the file is reported once and its includes are not
  // read.
  write("src/newmodule/a.cpp", "\n");
  write("apps/tolvo_new.cpp", "#include \"tui/buffer.hpp\"\n");
  // src is walked before apps, which fixes the order of the two findings.
  EXPECT_EQ(wrong(), (std::vector<std::string>{
                         "src/newmodule/a.cpp: in a module the layering does not know",
                         "apps/tolvo_new.cpp:1 includes src/tui/buffer.hpp: a folder the "
                         "layering does not know"}));
}

TEST_F(Planted, AWrongLinkEdgeFails) {
  const fs::path links = dir_.path() / "links.txt";
  // tolvo_ui links only modules reachable from ui. tolvo_stand_in_relay maps to
  // tests/fixtures/relay, which tolvo's rule does not list. tolvo_mystery strips to "mystery",
  // which is not a module.
  std::ofstream(links) << "tolvo_ui: tolvo_tui tolvo_proto tolvo_platform\n"
                          "tolvo_ui_tests: tolvo_ui tolvo_supervisor\n"
                          "tolvo_vt: tolvo_ui\n"
                          "tolvo: tolvo_ui tolvo_stand_in_relay\n"
                          "tolvo_mystery: tolvo_base\n";
  EXPECT_EQ(check_links(links),
            (std::vector<std::string>{"tolvo_ui_tests links tolvo_supervisor",
                                      "tolvo_vt links tolvo_ui", "tolvo links tolvo_stand_in_relay",
                                      "tolvo_mystery: a target the layering does not know"}));
}

// The build's own wall: a target's include path holds only the modules it may use, so a wrong
// include does not even compile, whatever the test above reads.
TEST(IncludeRoots, AModuleOutsideATargetsLayersDoesNotCompile) {
  testing::TempDir dir;
  const fs::path root = fs::path(TOLVO_BUILD_DIR) / "include" / "tolvo_ui";
  // These preconditions stop the test early unless it runs against a build whose ui root exposes
  // tui but not supervisor.
  ASSERT_TRUE(fs::exists(root / "tui" / "geometry.hpp")) << root;
  ASSERT_FALSE(fs::exists(root / "supervisor"));
  // The supervisor header does exist in the sources, so a failed compile below comes from the
  // include path, not from a missing file.
  ASSERT_TRUE(fs::exists(kSource / "src/supervisor/aggregate/supervisor.hpp"));
  auto compiles = [&](const std::string& line) {
    const fs::path file = dir.path() / "planted.cpp";
    std::ofstream(file) << line << "\nint main() {}\n";
    // With -fsyntax-only nothing is built, and stderr is discarded because failure is the expected
    // outcome.
    const std::string command = std::string(TOLVO_CXX_COMPILER) + " -std=c++20 -fsyntax-only -I " +
                                root.string() + " " + file.string() + " 2>/dev/null";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so only a normal exit with code 0 counts; a compiler
    // killed by a signal counts as not compiling.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_TRUE(compiles("#include \"tui/geometry.hpp\""));
  EXPECT_FALSE(compiles("#include \"supervisor/aggregate/supervisor.hpp\""));
  // The angled form is checked as well, since it searches the same -I root and has no
  // file-relative fallback.
  EXPECT_FALSE(compiles("#include <supervisor/aggregate/supervisor.hpp>"));
  EXPECT_FALSE(compiles("#include \"vt/screen.hpp\""));
}

}  // namespace
}  // namespace tolvo::layout

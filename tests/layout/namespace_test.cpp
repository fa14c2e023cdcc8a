// The namespace tells the folder: every file of src/<m>/ opens only tolvo::<m> (and namespaces
// inside it), and no two modules open the same one. The planted cases show the check failing on
// each way a file can open a namespace of another folder, and passing over what opens nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "layout/namespaces.hpp"
#include "testing/testing.hpp"

namespace tolvo::layout {
namespace {

TEST(Namespaces, EachModuleOpensOnlyItsOwn) {
  const NamespaceFindings found = check_namespaces(TOLVO_SOURCE_DIR);
  EXPECT_TRUE(found.wrong.empty()) << lines(found.wrong);
}

class PlantedNamespaces : public ::testing::Test {
 protected:
  void SetUp() override {
    write("src/base/error.hpp",
          "namespace tolvo {\nclass Error {};\nnamespace json = base::json;\n}  // namespace "
          "tolvo\n");
    write("src/base/json/value.hpp", "namespace tolvo::base::json {\nclass Value;\n}\n");
    write("src/proto/split_tree.hpp",
          "namespace tolvo::proto::split_tree {\nint leaves();\n}\n"
          "namespace tolvo::proto {\nnamespace {\nint helper;\n}\n}\n");
    write("src/ctl/socket.hpp",
          "// namespace tolvo::socket { in a comment\n"
          "#define OPEN namespace tolvo::socket {\n"
          "namespace tolvo::ctl::socket {\n"
          "const char* text = \"namespace tolvo::socket {\";\n"
          "using namespace tolvo::base;\n"
          "namespace j = tolvo::json;\n"
          "struct S { int f() { return 1; } };\n"
          "}  // namespace tolvo::ctl::socket\n");
  }
  void write(const std::string& rel, const std::string& text) {
    const fs::path p = dir_.path() / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  std::vector<std::string> wrong() { return check_namespaces(dir_.path()).wrong; }

  testing::TempDir dir_;
};

TEST_F(PlantedNamespaces, OwnNamespacesAndWhatOpensNothingPass) {
  EXPECT_TRUE(wrong().empty()) << lines(wrong());
}

TEST_F(PlantedNamespaces, EveryWayOfOpeningAnotherFoldersNamespaceFails) {
  struct Case {
    std::string name;
    std::string file;
    std::string text;
    std::string expected;  // the start of the one finding
  } cases[] = {
      {"a qualified opening", "src/session_files/paths.hpp",
       "namespace tolvo::session_files {}\nnamespace tolvo::persistence {\nint x;\n}\n",
       "src/session_files/paths.hpp:2 opens tolvo::persistence, not tolvo::session_files"},
      {"a nested opening", "src/proto/records_json.hpp",
       "namespace tolvo {\nnamespace json {\nstruct Record;\n}\n}\n",
       "src/proto/records_json.hpp:2 opens tolvo::json, not tolvo::proto"},
      {"a forward declaration in another module", "src/ui/event_loop.hpp",
       "namespace tolvo::tui {\nclass Terminal;\n}\n",
       "src/ui/event_loop.hpp:1 opens tolvo::tui, not tolvo::ui"},
      {"declarations in tolvo itself", "src/remote/error.hpp",
       "namespace tolvo {\nstruct RemoteError {};\n}\n",
       "src/remote/error.hpp:2 declares in tolvo itself, which only base does"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file, c.text);
    const auto found = wrong();
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.front(), c.expected) << lines(found);
    fs::remove(dir_.path() / c.file);
    EXPECT_TRUE(wrong().empty()) << lines(wrong());
  }
}

TEST_F(PlantedNamespaces, TwoModulesOpeningOneNamespaceFail) {
  // ctl opening its own namespace is fine; a second module opening tolvo::ctl is caught both as
  // a namespace outside its folder and as one namespace of two modules.
  write("src/cutover/reply.hpp", "namespace tolvo::ctl {\nint reply();\n}\n");
  const auto found = wrong();
  EXPECT_NE(std::find(found.begin(), found.end(),
                      "src/cutover/reply.hpp:1 opens tolvo::ctl, not tolvo::cutover"),
            found.end())
      << lines(found);
  EXPECT_NE(std::find(found.begin(), found.end(), "tolvo::ctl is opened by ctl, cutover"),
            found.end())
      << lines(found);
}

}  // namespace
}  // namespace tolvo::layout

/*
 * Tests the Mardo session reader and the source loader. parse_mardo_session must give the same
 * result from the object form and from the positional array form of each struct. It must also skip
 * unknown members, keep the later of two repeated map keys, and refuse malformed documents with
 * exact "invalid type / invalid length / unknown variant" messages. Nesting is capped at 127
 * levels. read_source_bytes is checked for its size limit, for following symlinks, for refusing
 * folders and pipes, and for its digest, and read_mardo_source for the generation paths it derives
 * from that digest.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "cutover/mardo.hpp"
#include "mardo_fixture.hpp"

namespace tolvo::cutover {
namespace {

using namespace testing;

// Returns the thrown message, or an empty string when the text parses; RefusedDocuments uses the
// empty result to spot an accepted document.
std::string error_reading(const std::string& text) {
  try {
    parse_mardo_session(text);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// A one-tab, one-pane workspace in the object form, with `extra` members in the tab.
std::string with_tab(const std::string& tab_text) {
  return session({workspace("w", "/x", {tab_text})});
}

TEST(MardoReader, ObjectAndArrayFormsReadTheSame) {
  const std::string object =
      session({workspace("w", "/x",
                         {tab(split("Vertical", "0.5", leaf(1), leaf(2)),
                              {{"1", "/p"}, {"2", "/q"}}, 2, R"("custom_name":"T")")},
                         0, R"("custom_name":null,"public_tab_numbers":[4])")},
              0, R"("selected":0)");
  // The array form lists fields by position. A workspace is [id, custom_name, identity_cwd,
  // public_tab_numbers, active_tab, tabs], a tab is [custom_name, focused, panes, layout] and a
  // split is [direction, ratio, first, second]. The session starts with the version and ends with
  // the workspaces. A pane record may be either ["/p"] or {"cwd": …}.
  const std::string array = R"([3,0,0,[["w",null,"/x",[4],0,[["T",2,{"1":["/p"],"2":{"cwd":"/q"}},)"
                            R"({"Split":["Vertical",0.5,{"Pane":1},{"Pane":2}]}]]]]])";
  MardoSession a = parse_mardo_session(object);
  MardoSession b = parse_mardo_session(array);
  // Both parses must agree field by field.
  for (const MardoSession* s : {&a, &b}) {
    ASSERT_EQ(s->version, 3);
    ASSERT_EQ(s->selected, 0u);
    ASSERT_EQ(s->workspaces.size(), 1u);
    const MardoWorkspace& ws = s->workspaces[0];
    EXPECT_EQ(ws.id, "w");
    EXPECT_EQ(ws.custom_name, std::nullopt);
    EXPECT_EQ(ws.public_tab_numbers, std::vector<std::uint64_t>{4});
    const MardoTab& t = ws.tabs.at(0);
    EXPECT_EQ(t.custom_name, "T");
    EXPECT_EQ(t.focused, 2u);
    EXPECT_EQ(t.panes.at("2").cwd, "/q");
    ASSERT_TRUE(t.layout.split);
    EXPECT_EQ(t.layout.split->direction, MardoSplitDirection::Vertical);
    EXPECT_EQ(t.layout.split->second.pane, 2u);
  }
}

TEST(MardoReader, OptionalMembersAndSkippedKeys) {
  // Absent and null `selected` and `custom_name`, absent tab numbers; unknown keys with nested
  // values at every level; a repeated pane key keeps the later record; an integer ratio.
  const std::string text =
      R"({"version":3,"active":0,"future":{"a":[1,{"b":null}]},"workspaces":[)"
      R"({"id":"w","identity_cwd":"/x","active_tab":0,"extra":[[],{}],"tabs":[)"
      R"({"custom_name":null,"focused":1,"panes":{"1":{"cwd":"/old"},"1":{"cwd":"/new","x":1}},)"
      R"("layout":{"Split":{"direction":{"Horizontal":null},"ratio":1,"first":{"Pane":1},)"
      R"("second":{"Pane":2},"note":"x"}}}]}]})";
  MardoSession s = parse_mardo_session(text);
  EXPECT_EQ(s.selected, std::nullopt);
  const MardoWorkspace& ws = s.workspaces.at(0);
  EXPECT_EQ(ws.custom_name, std::nullopt);
  EXPECT_TRUE(ws.public_tab_numbers.empty());
  const MardoTab& t = ws.tabs.at(0);
  EXPECT_EQ(t.panes.size(), 1u);
  EXPECT_EQ(t.panes.at("1").cwd, "/new");
  // An integer ratio is read as a floating value.
  EXPECT_EQ(t.layout.split->ratio, 1.0);
  // A direction may also be written as a one-member object whose value is null.
  EXPECT_EQ(t.layout.split->direction, MardoSplitDirection::Horizontal);
  EXPECT_EQ(parse_mardo_session(with_tab(tab(leaf(3), {{"3", "/p"}}, 3)))
                .workspaces[0]
                .tabs[0]
                .layout.pane,
            3u);
  // A version other than 3 is accepted while it fits in u16; 70000 is refused in RefusedDocuments.
  EXPECT_EQ(parse_mardo_session(session({}, 0, "", 2)).version, 2);
}

TEST(MardoReader, RefusedDocuments) {
  const std::string pane = R"({"1":{"cwd":"/p"}})";
  struct Case {
    std::string text;
    std::string message;
  };
  // A short array is refused with the struct's name and its expected element count, and a wrong
  // kind of value with the expected type.
  const std::vector<Case> cases = {
      {R"({"version":3,"version":3,"active":0,"workspaces":[]})", "duplicate field `version`"},
      {R"({"version":3,"workspaces":[]})", "missing field `active`"},
      {R"({"version":70000,"active":0,"workspaces":[]})",
       "invalid value: integer `70000`, expected u16"},
      {R"({"version":3,"active":-1,"workspaces":[]})", "invalid value: integer `-1`, expected u64"},
      {R"({"version":3,"active":0.5,"workspaces":[]})",
       "invalid type: floating point `0.5`, expected u64"},
      {R"([3,0,null])", "invalid length 3, expected struct MardoSession with 4 elements"},
      {R"({"version":3,"active":0,"workspaces":[["w",null,"/x",[],0]]})",
       "invalid length 5, expected struct MardoWorkspace with 6 elements"},
      {with_tab(R"([null,1,{"1":{"cwd":"/p"}}])"),
       "invalid length 3, expected struct MardoTab with 4 elements"},
      {with_tab(R"({"focused":1,"panes":{"1":[]},"layout":{"Pane":1}})"),
       "invalid length 0, expected struct MardoPane with 1 element"},
      {with_tab(R"({"focused":1,"panes":)" + pane + R"(,"layout":{"Split":["Vertical"]}})"),
       "invalid length 1, expected struct MardoSplit with 4 elements"},
      {R"({"version":3,"active":0,"workspaces":7})",
       "invalid type: integer `7`, expected a sequence"},
      {R"("session")", "invalid type: string \"session\", expected struct MardoSession"},
      {R"({"version":3,"active":0,"workspaces":[5]})",
       "invalid type: integer `5`, expected struct MardoWorkspace"},
      {R"({"version":3,"active":0,"workspaces":[{"id":"w","identity_cwd":"/x",)"
       R"("public_tab_numbers":null,"active_tab":0,"tabs":[]}]})",
       "invalid type: null, expected a sequence"},
      {R"({"version":3,"active":0,"workspaces":[{"id":"w","identity_cwd":null,"active_tab":0,)"
       R"("tabs":[]}]})",
       "invalid type: null, expected path string"},
      {R"({"version":3,"active":0,"selected":null,"workspaces":null})",
       "invalid type: null, expected a sequence"},
      {with_tab(R"({"focused":1,"panes":)" + pane + R"(,"layout":"Pane"})"),
       "invalid type: unit variant, expected newtype variant"},
      {with_tab(R"({"focused":1,"panes":)" + pane + R"(,"layout":{"Leaf":1}})"),
       "unknown variant `Leaf`, expected `Pane` or `Split`"},
      {with_tab(R"({"focused":1,"panes":)" + pane +
                R"(,"layout":{"Split":{"direction":"Diagonal","ratio":0.5,)"
                R"("first":{"Pane":1},"second":{"Pane":2}}}})"),
       "unknown variant `Diagonal`, expected `Horizontal` or `Vertical`"},
      {R"({"version":3,"active":0,"workspaces":[]} x)", ""},  // message carries a position
  };
  for (const auto& c : cases) {
    std::string message = error_reading(c.text);
    EXPECT_FALSE(message.empty()) << c.text;
    // An empty expected message only asks that the document be refused.
    if (!c.message.empty()) {
      EXPECT_EQ(message, c.message) << c.text;
    }
  }
}

TEST(MardoReader, NestingIsBoundedAt127Levels) {
  // The session object is level 1; an unknown member's arrays add one level each.
  auto deep = [](int arrays) {
    // deep(n) nests n arrays inside an extra member of the session object, so the innermost array
    // sits at level n+1: 126 arrays reach 127 and parse, while 127 reach 128 and are refused.
    return session({}, 0, R"("x":)" + std::string(arrays, '[') + std::string(arrays, ']'));
  };
  EXPECT_NO_THROW(parse_mardo_session(deep(126)));
  EXPECT_NE(error_reading(deep(127)).find("recursion limit exceeded"), std::string::npos);
  // Layout trees are bounded by the same rule: the layout is level 6, each split adds two.
  auto layout = [](int splits) {
    // n splits put the innermost leaf at level 6+2n: 60 splits reach 126 and parse, 61 reach 128
    // and are refused, and the step of two never lands on 127.
    std::string node = leaf(1);
    for (int i = 0; i < splits; ++i)
      node = split("Vertical", "0.5", node, leaf(2));
    return with_tab(tab(node, {{"1", "/p"}}, 1));
  };
  EXPECT_NO_THROW(parse_mardo_session(layout(60)));
  EXPECT_NE(error_reading(layout(61)).find("recursion limit exceeded"), std::string::npos);
}

class MardoSourceTest : public ::testing::Test {
 protected:
  // Joins error_chain with ": " so that the cause of a read failure, such as the OS error, appears
  // after the outer message.
  std::string error_of_source(const std::filesystem::path& path) {
    try {
      read_source_bytes(path);
    } catch (const std::exception& e) {
      auto chain = error_chain(e);
      std::string all;
      for (const auto& m : chain)
        all += (all.empty() ? "" : ": ") + m;
      return all;
    }
    return "";
  }
  tolvo::testing::TempDir tmp;
};

TEST_F(MardoSourceTest, SizeBoundary) {
  auto file = tmp / "s.json";
  // Exactly kMardoSizeLimit bytes is accepted; one byte more is refused, and the message states
  // the limit as 4 MiB.
  write_text(file, std::string(kMardoSizeLimit, ' '));
  MardoSource source = read_source_bytes(file);
  EXPECT_EQ(source.bytes.size(), kMardoSizeLimit);
  // The digest covers the bytes actually read.
  EXPECT_EQ(source.sha256, sha256_hex(source.bytes));
  write_text(file, std::string(kMardoSizeLimit + 1, ' '));
  EXPECT_EQ(error_of_source(file), "Mardo session exceeds 4 MiB");
}

TEST_F(MardoSourceTest, KindsOfPath) {
  auto file = tmp / "s.json";
  write_text(file, "{ }");
  std::filesystem::create_symlink(file, tmp / "link");
  // A symlink is followed, so its digest equals the target's.
  EXPECT_EQ(read_source_bytes(tmp / "link").sha256, read_source_bytes(file).sha256);
  write_text(tmp / "t.json", "{}");
  // The digest covers raw bytes, so "{ }" and "{}" give different digests.
  EXPECT_NE(read_source_bytes(tmp / "t.json").sha256, read_source_bytes(file).sha256);

  EXPECT_EQ(error_of_source(tmp.path()), "Mardo session source is not a regular file");
  EXPECT_EQ(error_of_source(tmp / "missing"), "cannot read Mardo session " +
                                                  (tmp / "missing").string() +
                                                  ": No such file or directory (os error 2)");
  // A pipe is refused before anything opens it, so nothing waits for a writer.
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(error_of_source(tmp / "fifo"), "Mardo session source is not a regular file");
}

TEST_F(MardoSourceTest, GenerationOfTheCurrentBytes) {
  auto file = tmp / "s.json";
  write_text(file, "{}");
  // Only the source file is read; "/st" and the destination are only joined into paths and need
  // not exist.
  auto paths = read_mardo_source(file, "/st", "/d/session-v1.json");
  // The generation name is the hex SHA-256 of the source bytes, and the candidate and recovery
  // paths both sit under <state>/generations/<generation>.
  EXPECT_EQ(paths.generation, sha256_hex("{}"));
  EXPECT_EQ(paths.candidate, "/st/generations/" + paths.generation + "/candidate-session-v1.json");
  EXPECT_EQ(paths.recovery_manifest,
            "/st/generations/" + paths.generation + "/rollback/installed-session-recovery.json");
  EXPECT_EQ(paths.destination, "/d/session-v1.json");
}

}  // namespace
}  // namespace tolvo::cutover

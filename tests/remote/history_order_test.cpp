/*
 * Checks the orders the history code sorts by: scan entries, numbered state database file names,
 * candidate match tables, project paths, and live sessions keyed by their target run ID. Each test
 * passes a small hand-made list through one function and compares the whole result, so ties and
 * invalid items are pinned down too.
 */
#include <gtest/gtest.h>

#include "remote/history/order.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvo::remote::history;

// Sets only the fields the ordering reads; every other field keeps its default.
SessionEntry entry(std::uint64_t updated_at, std::string id, std::string provider = "codex") {
  SessionEntry e;
  e.updated_at = updated_at;
  e.id = std::move(id);
  e.provider = std::move(provider);
  return e;
}

TEST(HistoryOrderTest, ScanOrder) {
  // Newer updated_at comes first and equal times go by id ascending. The two "m" entries tie on
  // both, and their providers would sort the other way, so ties keep input order.
  std::vector<SessionEntry> entries = {
      entry(1000, "a"),
      entry(2000, "z"),
      entry(1000, "b"),
      entry(0, "0"),
      entry(2000, "m", "zep-first"),
      entry(2000, "m", "codex-second"),
  };
  sort_scan_order(entries);
  std::vector<std::pair<std::uint64_t, std::string>> got;
  for (const auto& e : entries)
    got.emplace_back(e.updated_at, e.id + "/" + e.provider);
  EXPECT_EQ(got, (std::vector<std::pair<std::uint64_t, std::string>>{
                     {2000, "m/zep-first"},
                     {2000, "m/codex-second"},
                     {2000, "z/codex"},
                     {1000, "a/codex"},
                     {1000, "b/codex"},
                     {0, "0/codex"},
                 }));
}

// A number is an optional single '+' then decimal digits, leading zeros allowed, up to 4294967295.
// A bare sign, '-', a space, "++", letters, overflow and any suffix after ".sqlite" give none.
TEST(HistoryOrderTest, StateDatabaseNames) {
  struct Case {
    std::string name;
    std::optional<std::uint32_t> number;
  } cases[] = {
      {"state_10.sqlite", 10},
      {"state_+3.sqlite", 3},
      {"state_007.sqlite", 7},
      {"state_4294967295.sqlite", 4294967295u},
      {"state_.sqlite", std::nullopt},
      {"state_-1.sqlite", std::nullopt},
      {"state_+.sqlite", std::nullopt},
      {"state_x1.sqlite", std::nullopt},
      {"state_4294967296.sqlite", std::nullopt},
      {"state_1.sqlite-wal", std::nullopt},
      {"state_ 1.sqlite", std::nullopt},
      {"state_++1.sqlite", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(state_database_number(c.name), c.number) << c.name;

  // Higher numbers come first; the two files numbered 7 test how a tie on the number is kept.
  std::vector<StateDatabase> databases = {{9, "state_9.sqlite"},
                                          {7, "state_7.sqlite"},
                                          {10, "state_10.sqlite"},
                                          {7, "state_07.sqlite"}};
  sort_state_databases(databases);
  std::vector<fs::path> order;
  for (const auto& d : databases)
    order.push_back(d.path);
  EXPECT_EQ(order, (std::vector<fs::path>{"state_10.sqlite", "state_9.sqlite", "state_7.sqlite",
                                          "state_07.sqlite"}));
}

TEST(HistoryOrderTest, CandidateOrder) {
  // Duplicates collapse to one key and keys come out sorted; the value for "a" is false although
  // "a" was given twice.
  auto table = candidate_matches({"b", "a", "a"});
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.begin()->first, "a");
  EXPECT_EQ(std::next(table.begin())->first, "b");
  EXPECT_FALSE(table.begin()->second);
}

// Absolute paths come first, compared component by component: /a/b precedes /a-b although '-' is
// below '/' as a byte. Upper case sorts before lower case, and relative paths follow with "." and
// ".." before plain names.
TEST(HistoryOrderTest, PathOrder) {
  using tolvo::remote::creation::project_path_set;
  using tolvo::remote::creation::sort_project_paths;
  std::vector<fs::path> paths = {"a", "/ab", "../a", "/a-b", "./a", "/a/b", "/z", "/a", "/A"};
  sort_project_paths(paths);
  EXPECT_EQ(paths,
            (std::vector<fs::path>{"/A", "/a", "/a/b", "/a-b", "/ab", "/z", "./a", "../a", "a"}));

  // Equal components are one member; of a gathered run the last one remains.
  EXPECT_EQ(project_path_set({"/a/b/", "/x", "/a//b", "/a/./b"}),
            (std::vector<fs::path>{"/a/./b", "/x"}));
}

// Items without a string run ID keep their input order at the front; string IDs follow in byte
// order, so "B1" precedes "a" and "a" precedes "a1".
TEST(HistoryOrderTest, LiveSessionOrder) {
  using tolvo::json::Value;
  auto session = [](std::string label, Value run_id) {
    Value v = Value::empty_object();
    v.set("label", label);
    Value target = Value::empty_object();
    // Writes an explicit null member for the "null" label only, so that case differs from one
    // where the member is left out.
    if (!run_id.is_null() || label == "null") target.set("zepRunId", std::move(run_id));
    v.set("target", std::move(target));
    return v;
  };
  std::vector<Value> sessions = {
      session("a1", "a1"),         session("B1", "B1"),         session("null", nullptr),
      session("number", Value(5)), session("missing", Value()), Value("not an object"),
      session("a", "a"),
  };
  tolvo::remote::local::sort_sessions_by_target(sessions);
  std::vector<std::string> labels;
  for (const auto& s : sessions) {
    const Value* label = s.find("label");
    // The non-object item has no label, so its own string names it.
    labels.push_back(label ? label->as_string() : s.as_string());
  }
  EXPECT_EQ(labels, (std::vector<std::string>{"null", "number", "missing", "not an object", "B1",
                                              "a", "a1"}));
}

}  // namespace

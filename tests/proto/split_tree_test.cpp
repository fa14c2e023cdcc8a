// The pane split tree: its operations, its JSON form and the reading of that form.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json/codec.hpp"
#include "proto/session_snapshot_json.hpp"
#include "proto/split_tree_json.hpp"
#include "samples.hpp"

namespace {

using namespace tolvo;
using proto::PaneLayout;
using proto::PaneSplitTree;
using proto::SplitDirection;
using proto_samples::error_of;

using Ids = std::vector<std::string>;

// Parses a tree with the project codec. A parse failure throws, and error_of turns that into text
// in the refusal test.
PaneSplitTree tree(std::string_view json) {
  return json::from_json<PaneSplitTree>(json);
}
// Renders an optional tree as JSON, or as none when it is empty, so absent results compare as
// plain strings.
std::string text(const std::optional<PaneSplitTree>& t) {
  return t ? json::to_json(*t) : "none";
}

// kGrid is a vertical split whose second half is a horizontal b/c split, kFourLeaves has four
// panes, and kTwinLeaves repeats one pane id in both leaves.
const char* const kLeafA = R"({"pane":"a"})";
const char* const kVerticalAB =
    R"({"split":{"direction":"vertical","first":{"pane":"a"},"second":{"pane":"b"}}})";
const char* const kHorizontalAB =
    R"({"split":{"direction":"horizontal","first":{"pane":"a"},"second":{"pane":"b"}}})";
const char* const kGrid =
    R"({"split":{"direction":"vertical","first":{"pane":"a"},"second":{"split":{"direction":"horizontal","first":{"pane":"b"},"second":{"pane":"c"}}}}})";
const char* const kFourLeaves =
    R"({"split":{"direction":"vertical","first":{"split":{"direction":"vertical","first":{"pane":"a"},"second":{"pane":"b"}}},"second":{"split":{"direction":"horizontal","first":{"pane":"c"},"second":{"pane":"d"}}}}})";
const char* const kTwinLeaves =
    R"({"split":{"direction":"vertical","first":{"pane":"pane-1"},"second":{"pane":"pane-1"}}})";
const char* const kStackedThenRight =
    R"({"split":{"direction":"horizontal","first":{"split":{"direction":"vertical","first":{"pane":"b"},"second":{"pane":"c"}}},"second":{"pane":"a"}}})";

// from_legacy_layout yields a tree only when the ids are distinct and their count fits the layout:
// Single takes 1, Vertical and Horizontal take 2, Grid takes 3. Grid puts the first id on the left
// and stacks the other two on the right.
TEST(SplitTree, FromLegacyLayout) {
  struct Case {
    PaneLayout layout;
    Ids ids;
    std::string expected;
  } cases[] = {
      {PaneLayout::Single, {"pane-1"}, R"({"pane":"pane-1"})"},
      {PaneLayout::Single, {}, "none"},
      {PaneLayout::Single, {"a", "b"}, "none"},
      {PaneLayout::Vertical, {"a"}, "none"},
      {PaneLayout::Vertical, {"a", "b"}, kVerticalAB},
      {PaneLayout::Horizontal, {"a", "b"}, kHorizontalAB},
      {PaneLayout::Vertical, {"pane-1", "pane-1"}, "none"},
      {PaneLayout::Grid, {"a", "b"}, "none"},
      {PaneLayout::Grid, {"a", "b", "c"}, kGrid},
      {PaneLayout::Grid, {"a", "b", "a"}, "none"},
      {PaneLayout::Grid, {"a", "b", "c", "d"}, "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text(proto::split_tree::from_legacy_layout(c.layout, c.ids)), c.expected)
        << json::enum_name(c.layout) << " with " << c.ids.size() << " ids";
  }
}

// pane_ids lists leaves in first-then-second order, so kStackedThenRight gives b, c, a. It returns
// nothing for a tree of more than five nodes (kFourLeaves has seven) or for repeated ids.
TEST(SplitTree, PaneIdsWalkAtMostFiveNodes) {
  struct Case {
    const char* tree;
    std::optional<std::vector<std::string_view>> ids;
  } cases[] = {
      {kLeafA, std::vector<std::string_view>{"a"}},
      {kVerticalAB, std::vector<std::string_view>{"a", "b"}},
      {kGrid, std::vector<std::string_view>{"a", "b", "c"}},
      {kStackedThenRight, std::vector<std::string_view>{"b", "c", "a"}},
      {kFourLeaves, std::nullopt},
      {kTwinLeaves, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(proto::split_tree::pane_ids(tree(c.tree)), c.ids) << c.tree;
}

// matches_panes compares the tree's leaves with the ids as sets of equal size. Order is free, but
// a missing, extra or repeated id fails, and so does any tree that pane_ids rejects.
TEST(SplitTree, MatchesPanesIgnoresOrderButNotCountOrRepeats) {
  struct Case {
    const char* tree;
    Ids ids;
    bool matches;
  } cases[] = {
      {kVerticalAB, {"a", "b"}, true},
      {kVerticalAB, {"b", "a"}, true},
      {kVerticalAB, {"a"}, false},
      {kVerticalAB, {"a", "b", "c"}, false},
      {kVerticalAB, {"a", "a"}, false},
      {kVerticalAB, {"a", "c"}, false},
      {kGrid, {"c", "a", "b"}, true},
      {kFourLeaves, {"a", "b", "c", "d"}, false},
      {kTwinLeaves, {"pane-1", "pane-1"}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proto::split_tree::matches_panes(tree(c.tree), c.ids), c.matches)
        << c.tree << " against " << c.ids.size() << " ids";
  }
}

// split_pane turns the target leaf into a split with the target first and the new pane second. It
// returns false and leaves the tree as it was in four cases: the target is absent, the new id
// already exists, the result would pass five nodes (splitting a in kGrid), or the tree is already
// one pane_ids rejects.
TEST(SplitTree, SplitPaneReplacesTheTargetLeafInPlace) {
  struct Case {
    const char* tree;
    const char* target;
    const char* new_id;
    SplitDirection direction;
    bool changed;
    std::string after;
  } cases[] = {
      {kLeafA, "a", "b", SplitDirection::Horizontal, true, kHorizontalAB},
      {kVerticalAB, "b", "c", SplitDirection::Horizontal, true, kGrid},
      {kVerticalAB, "a", "c", SplitDirection::Vertical, true,
       R"({"split":{"direction":"vertical","first":{"split":{"direction":"vertical","first":{"pane":"a"},"second":{"pane":"c"}}},"second":{"pane":"b"}}})"},
      {kGrid, "a", "d", SplitDirection::Vertical, false, kGrid},
      {kLeafA, "x", "b", SplitDirection::Vertical, false, kLeafA},
      {kLeafA, "a", "a", SplitDirection::Vertical, false, kLeafA},
      {kVerticalAB, "a", "b", SplitDirection::Vertical, false, kVerticalAB},
      {kTwinLeaves, "pane-1", "pane-2", SplitDirection::Vertical, false, kTwinLeaves},
      {kFourLeaves, "a", "e", SplitDirection::Vertical, false, kFourLeaves},
  };
  for (const auto& c : cases) {
    // Each case parses its own copy, because split_pane edits the tree in place.
    PaneSplitTree t = tree(c.tree);
    EXPECT_EQ(proto::split_tree::split_pane(t, c.target, c.new_id, c.direction), c.changed)
        << c.tree << " split " << c.target;
    EXPECT_EQ(json::to_json(t), c.after) << c.tree << " split " << c.target;
  }
}

// remove_pane returns a new tree in which the removed leaf's sibling takes its parent's place.
// Removing a from kGrid leaves the b/c horizontal split as the root. Removing the only leaf, or
// the twin leaves, gives none, and an unknown id gives the tree unchanged.
TEST(SplitTree, RemovePaneMovesTheSiblingUp) {
  struct Case {
    const char* tree;
    const char* id;
    std::string after;
  } cases[] = {
      {kVerticalAB, "b", kLeafA},
      {kLeafA, "a", "none"},
      {kGrid, "x", kGrid},
      {kGrid, "a",
       R"({"split":{"direction":"horizontal","first":{"pane":"b"},"second":{"pane":"c"}}})"},
      {kGrid, "c", kVerticalAB},
      {kGrid, "b",
       R"({"split":{"direction":"vertical","first":{"pane":"a"},"second":{"pane":"c"}}})"},
      {kTwinLeaves, "pane-1", "none"},
  };
  for (const auto& c : cases) {
    const PaneSplitTree original = tree(c.tree);
    EXPECT_EQ(text(proto::split_tree::remove_pane(original, c.id)), c.after)
        << c.tree << " - " << c.id;
    // Holds remove_pane to leaving its argument untouched.
    EXPECT_EQ(json::to_json(original), c.tree) << "the argument is left unchanged";
  }
}

// neighbor_pane takes the parent split of the leaf and returns the first leaf of its other half.
// In kStackedThenRight, a's neighbor is b, the first leaf of the b/c split. A lone leaf or an
// unknown id has no neighbor.
TEST(SplitTree, NeighborPaneComesFromTheParentSplitsOtherHalf) {
  struct Case {
    const char* tree;
    const char* id;
    std::optional<std::string> neighbor;
  } cases[] = {
      {kLeafA, "a", std::nullopt},
      {kGrid, "x", std::nullopt},
      {kGrid, "a", "b"},
      {kGrid, "b", "c"},
      {kGrid, "c", "b"},
      {kVerticalAB, "a", "b"},
      {kVerticalAB, "b", "a"},
      {kStackedThenRight, "a", "b"},
      {kStackedThenRight, "c", "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proto::split_tree::neighbor_pane(tree(c.tree), c.id), c.neighbor)
        << c.tree << " " << c.id;
  }
}

// legacy_layout maps one leaf to Single and two leaves to the root's direction. Anything else maps
// to Grid, including stacked trees, oversized trees and twin ids.
TEST(SplitTree, LegacyLayout) {
  struct Case {
    const char* tree;
    PaneLayout layout;
  } cases[] = {
      {kLeafA, PaneLayout::Single},
      {kVerticalAB, PaneLayout::Vertical},
      {kHorizontalAB, PaneLayout::Horizontal},
      {kGrid, PaneLayout::Grid},
      {kStackedThenRight, PaneLayout::Grid},
      {kFourLeaves, PaneLayout::Grid},
      {kTwinLeaves, PaneLayout::Grid},
  };
  for (const auto& c : cases)
    EXPECT_EQ(proto::split_tree::legacy_layout(tree(c.tree)), c.layout) << c.tree;
}

// effective_tree uses the stored tree when it holds exactly the tab's panes, in any order.
// Otherwise it builds a tree from the tab's legacy layout. It gives none when that also fails, as
// with no panes, a count the layout can't hold, or repeated ids.
TEST(SplitTree, EffectiveTreePrefersAStoredTreeThatHoldsExactlyTheTabsPanes) {
  // Builds a tab whose panes carry only ids, with an optional stored tree and a legacy layout.
  auto tab = [](Ids ids, std::optional<const char*> stored, PaneLayout layout) {
    proto::Tab t;
    for (auto& id : ids) {
      proto::Pane p;
      p.id = id;
      t.panes.push_back(p);
    }
    if (stored) t.split_tree = tree(*stored);
    t.layout = layout;
    return t;
  };
  struct Case {
    const char* what;
    proto::Tab tab;
    std::string expected;
  } cases[] = {
      {"stored tree, panes in another order", tab({"b", "a"}, kVerticalAB, PaneLayout::Single),
       kVerticalAB},
      {"no stored tree", tab({"a", "b"}, std::nullopt, PaneLayout::Horizontal), kHorizontalAB},
      {"stored tree disagrees with the panes", tab({"a", "b"}, kGrid, PaneLayout::Horizontal),
       kHorizontalAB},
      {"stored tree too large", tab({"a", "b", "c", "d"}, kFourLeaves, PaneLayout::Grid), "none"},
      {"no panes", tab({}, kLeafA, PaneLayout::Single), "none"},
      {"layout does not fit the pane count", tab({"a", "b"}, std::nullopt, PaneLayout::Single),
       "none"},
      {"repeated pane ids", tab({"a", "a"}, std::nullopt, PaneLayout::Vertical), "none"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(text(proto::split_tree::effective_tree(c.tab)), c.expected) << c.what;
}

// find_leaf returns a mutable pointer into the tree, or null for an unknown id. clone makes a deep
// copy, which the last check shows by renaming a leaf in the copy only.
TEST(SplitTree, SmallOperations) {
  EXPECT_EQ(proto::split_tree::default_pane_id(), "pane-1");
  EXPECT_EQ(json::to_json(proto::split_tree::two_pane_split(SplitDirection::Horizontal, "a", "b")),
            kHorizontalAB);

  PaneSplitTree grid = tree(kGrid);
  EXPECT_TRUE(proto::split_tree::contains_pane(grid, "c"));
  EXPECT_FALSE(proto::split_tree::contains_pane(grid, "pane"));
  PaneSplitTree* leaf = proto::split_tree::find_leaf(grid, "b");
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->pane, "b");
  EXPECT_EQ(proto::split_tree::find_leaf(grid, "x"), nullptr);

  PaneSplitTree copy = proto::split_tree::clone(grid);
  proto::split_tree::find_leaf(copy, "a")->pane = "z";
  EXPECT_EQ(json::to_json(grid), kGrid) << "a clone shares no node with its source";
}

// The reader checks shape, not size or repeats. It accepts split fields in any order, ignores an
// unknown ratio, and also reads a split given as a direction, first, second array. Each refusal is
// compared by its exact message.
TEST(SplitTree, JsonFormAndItsRefusals) {
  struct Case {
    std::string json;
    std::string result;
  } cases[] = {
      {kGrid, "ok"},
      {kFourLeaves, "ok"},  // the reader counts nothing
      {kTwinLeaves, "ok"},
      {R"({"split":{"second":{"pane":"b"},"first":{"pane":"a"},"direction":"vertical","ratio":0.5}})",
       "ok"},
      {R"({"split":["vertical",{"pane":"a"},{"pane":"b"}]})", "ok"},
      {R"({"pane":1})", "invalid type: integer `1`, expected a string"},
      {R"({"pane":null})", "invalid type: null, expected a string"},
      {R"({"split":{"direction":"vertical","first":{"pane":"a"}}})", "missing field `second`"},
      {R"({"split":{"first":{"pane":"a"},"second":{"pane":"b"}}})", "missing field `direction`"},
      {R"({"split":{"direction":"vertical","direction":"vertical","first":{"pane":"a"},"second":{"pane":"b"}}})",
       "duplicate field `direction`"},
      {R"({"split":{"direction":"diagonal","first":{"pane":"a"},"second":{"pane":"b"}}})",
       "unknown variant `diagonal`, expected `vertical` or `horizontal`"},
      {R"({"leaf":"a"})", "unknown variant `leaf`, expected `pane` or `split`"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"pane":"a","split":{}})", "invalid value: map, expected map with a single key"},
      {R"("pane")", "invalid type: unit variant, expected newtype variant"},
      {R"("split")", "invalid type: unit variant, expected struct variant"},
      {R"({"split":"x"})", "invalid type: string \"x\", expected struct variant"},
      {R"({"split":{"direction":"vertical","first":5,"second":{"pane":"b"}}})",
       "invalid type: integer `5`, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { (void)tree(c.json); }), c.result) << c.json;
  }
  // The array form reads into the same tree and is written back in the object form.
  EXPECT_EQ(json::to_json(tree(R"({"split":["vertical",{"pane":"a"},{"pane":"b"}]})")),
            kVerticalAB);
}

}  // namespace

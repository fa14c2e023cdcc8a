/*
 * Implements the pane split tree: deep copies, construction, equality and its JSON codec, plus the
 * split_tree helpers that list, search, split and prune leaves and convert to and from legacy
 * layouts. pane_ids is the common gate: it walks at most five nodes and refuses repeated ids, so
 * matches_panes, from_legacy_layout and split_pane treat oversized or duplicated trees as
 * unusable. effective_tree builds on matches_panes and from_legacy_layout to choose between a
 * stored tree and one rebuilt from the legacy layout. On the wire a tree is {"pane": id} or
 * {"split": {direction, first, second}}.
 */
#include "proto/split_tree_json.hpp"

#include <algorithm>

namespace tolvo::proto {

// Recursively copies both children, so the copy owns its own nodes; a leaf's null children stay
// null.
PaneSplitTree::PaneSplitTree(const PaneSplitTree& other)
    : leaf(other.leaf),
      pane(other.pane),
      direction(other.direction),
      first(other.first ? std::make_unique<PaneSplitTree>(*other.first) : nullptr),
      second(other.second ? std::make_unique<PaneSplitTree>(*other.second) : nullptr) {}

// The copy is built before anything is moved into *this, so an allocation that throws part way
// leaves *this untouched.
PaneSplitTree& PaneSplitTree::operator=(const PaneSplitTree& other) {
  if (this != &other) {
    PaneSplitTree copy(other);
    *this = std::move(copy);
  }
  return *this;
}

PaneSplitTree PaneSplitTree::make_leaf(std::string id) {
  PaneSplitTree t;
  t.leaf = true;
  t.pane = std::move(id);
  return t;
}

PaneSplitTree PaneSplitTree::make_split(SplitDirection direction, PaneSplitTree first,
                                        PaneSplitTree second) {
  PaneSplitTree t;
  t.leaf = false;
  t.direction = direction;
  t.first = std::make_unique<PaneSplitTree>(std::move(first));
  t.second = std::make_unique<PaneSplitTree>(std::move(second));
  return t;
}

// Leaves compare by id alone, and splits by direction and both children in order, so two trees are
// equal only when shaped alike; a split's children are dereferenced without a check.
bool operator==(const PaneSplitTree& a, const PaneSplitTree& b) {
  if (a.leaf != b.leaf) return false;
  if (a.leaf) return a.pane == b.pane;
  return a.direction == b.direction && *a.first == *b.first && *a.second == *b.second;
}

void serialize_split_tree(json::Writer& w, const PaneSplitTree& tree) {
  json::Codec<PaneSplitTree>::encode(w, tree);
}

}  // namespace tolvo::proto

namespace tolvo::proto::split_tree {

std::string default_pane_id() {
  return "pane-1";
}

// Each layout accepts one exact pane count: Single 1, Vertical and Horizontal 2, and Grid 3, which
// splits vertically into ids[0] and a horizontal split of ids[1] and ids[2]. Any other count, or
// kCount, gives no tree.
std::optional<PaneSplitTree> from_legacy_layout(PaneLayout layout,
                                                const std::vector<std::string>& ids) {
  std::optional<PaneSplitTree> tree;
  switch (layout) {
    case PaneLayout::Single:
      if (ids.size() == 1) tree = PaneSplitTree::make_leaf(ids[0]);
      break;
    case PaneLayout::Vertical:
      if (ids.size() == 2) tree = two_pane_split(SplitDirection::Vertical, ids[0], ids[1]);
      break;
    case PaneLayout::Horizontal:
      if (ids.size() == 2) tree = two_pane_split(SplitDirection::Horizontal, ids[0], ids[1]);
      break;
    case PaneLayout::Grid:
      if (ids.size() == 3) {
        tree =
            PaneSplitTree::make_split(SplitDirection::Vertical, PaneSplitTree::make_leaf(ids[0]),
                                      two_pane_split(SplitDirection::Horizontal, ids[1], ids[2]));
      }
      break;
    case PaneLayout::kCount:
      break;
  }
  // Turns repeated ids into no tree: for Vertical with ids {"a", "a"} the split is built, but
  // pane_ids sees "a" twice and refuses it.
  if (tree && !matches_panes(*tree, ids)) return std::nullopt;
  return tree;
}

PaneSplitTree two_pane_split(SplitDirection direction, const std::string& a, const std::string& b) {
  return PaneSplitTree::make_split(direction, PaneSplitTree::make_leaf(a),
                                   PaneSplitTree::make_leaf(b));
}

// The stack holds subtrees still to visit; a split replaces itself with its second child and
// pushes its first, so the first is walked next. visited counts splits and leaves alike: three
// panes make five nodes and pass, while four panes make seven and fail before the sixth.
std::optional<std::vector<std::string_view>> pane_ids(const PaneSplitTree& tree) {
  // Iterative with a fixed budget, so a malformed tree never makes it walk far.
  constexpr int kMaxNodes = 5;
  std::vector<const PaneSplitTree*> stack{&tree};
  std::vector<std::string_view> out;
  int visited = 0;
  while (!stack.empty()) {
    if (visited == kMaxNodes) return std::nullopt;
    const PaneSplitTree* node = stack.back();
    ++visited;
    if (!node->leaf) {
      stack.back() = node->second.get();
      stack.push_back(node->first.get());
      continue;
    }
    // A linear search is enough because at most three leaves fit within the budget.
    if (std::find(out.begin(), out.end(), node->pane) != out.end()) return std::nullopt;
    out.push_back(node->pane);
    stack.pop_back();
  }
  return out;
}

// True when the tree's leaves and ids hold the same ids in any order, with no repeats on either
// side. Leaves {a, b} match ids {b, a}; ids {a, a} fail on the second a, which is found among the
// leaves but also earlier in ids.
bool matches_panes(const PaneSplitTree& tree, const std::vector<std::string>& ids) {
  auto leaves = pane_ids(tree);
  if (!leaves || leaves->size() != ids.size()) return false;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (std::find(leaves->begin(), leaves->end(), ids[i]) == leaves->end()) return false;
    if (std::find(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(i), ids[i]) !=
        ids.begin() + static_cast<std::ptrdiff_t>(i)) {
      return false;
    }
  }
  return true;
}

// Recurses with no node budget, so it goes as deep as the tree does.
bool contains_pane(const PaneSplitTree& tree, std::string_view id) {
  if (tree.leaf) return tree.pane == id;
  return contains_pane(*tree.first, id) || contains_pane(*tree.second, id);
}

PaneSplitTree* find_leaf(PaneSplitTree& tree, std::string_view id) {
  if (tree.leaf) return tree.pane == id ? &tree : nullptr;
  if (PaneSplitTree* found = find_leaf(*tree.first, id)) return found;
  return find_leaf(*tree.second, id);
}

namespace {

const PaneSplitTree& first_leaf(const PaneSplitTree& tree) {
  const PaneSplitTree* node = &tree;
  while (!node->leaf)
    node = node->first.get();
  return *node;
}

}  // namespace

// Descends to the deepest split that has id in one half and answers with the first leaf of the
// other half. For split(V, a, split(H, b, c)), closing a gives b, b gives c and c gives b. A lone
// leaf or an absent id gives none.
std::optional<std::string> neighbor_pane(const PaneSplitTree& tree, std::string_view id) {
  if (tree.leaf) return std::nullopt;
  const PaneSplitTree* sibling = nullptr;
  if (contains_pane(*tree.first, id)) {
    if (auto inner = neighbor_pane(*tree.first, id)) return inner;
    sibling = tree.second.get();
  } else if (contains_pane(*tree.second, id)) {
    if (auto inner = neighbor_pane(*tree.second, id)) return inner;
    sibling = tree.first.get();
  } else {
    return std::nullopt;
  }
  return first_leaf(*sibling).pane;
}

// A leaf is Single and a two-leaf tree takes its root split's direction; anything else, including
// a tree pane_ids refuses, is Grid.
PaneLayout legacy_layout(const PaneSplitTree& tree) {
  if (tree.leaf) return PaneLayout::Single;
  auto ids = pane_ids(tree);
  if (!ids) return PaneLayout::Grid;
  if (ids->size() == 2) {
    return tree.direction == SplitDirection::Vertical ? PaneLayout::Vertical
                                                      : PaneLayout::Horizontal;
  }
  return PaneLayout::Grid;
}

// Only trees of one or two panes are split, so a result has at most three leaves and still passes
// pane_ids. All checks run before find_leaf, so a refusal leaves the tree unchanged.
bool split_pane(PaneSplitTree& tree, std::string_view target, std::string new_id,
                SplitDirection direction) {
  auto ids = pane_ids(tree);
  if (!ids || ids->empty() || ids->size() > 2) return false;
  if (std::find(ids->begin(), ids->end(), target) == ids->end()) return false;
  if (std::find(ids->begin(), ids->end(), new_id) != ids->end()) return false;
  PaneSplitTree* leaf = find_leaf(tree, target);
  if (!leaf) return false;
  // The target leaf is overwritten in place by the new split, so whatever owned that node now owns
  // the split.
  std::string target_id = leaf->pane;
  *leaf = PaneSplitTree::make_split(direction, PaneSplitTree::make_leaf(std::move(target_id)),
                                    PaneSplitTree::make_leaf(std::move(new_id)));
  return true;
}

// Drops every leaf with that id and collapses a split left with one child into that child; a tree
// with no leaves left gives none. Removing b from split(V, a, split(H, b, c)) gives split(V, a,
// c).
std::optional<PaneSplitTree> remove_pane(const PaneSplitTree& tree, std::string_view id) {
  if (tree.leaf) {
    if (tree.pane == id) return std::nullopt;
    return tree;
  }
  auto first = remove_pane(*tree.first, id);
  auto second = remove_pane(*tree.second, id);
  if (first && second) {
    return PaneSplitTree::make_split(tree.direction, std::move(*first), std::move(*second));
  }
  if (first) return first;
  if (second) return second;
  return std::nullopt;
}

PaneSplitTree clone(const PaneSplitTree& tree) {
  return tree;
}

// A stored tree wins only if it holds exactly the tab's ids. A tab with no panes gives none
// whatever its layout, and otherwise the layout must fit the pane count.
std::optional<PaneSplitTree> effective_tree(const std::vector<std::string>& ids,
                                            const PaneSplitTree* stored, PaneLayout layout) {
  if (stored && matches_panes(*stored, ids)) return *stored;
  if (ids.empty()) return std::nullopt;
  return from_legacy_layout(layout, ids);
}

}  // namespace tolvo::proto::split_tree

namespace tolvo::proto {

namespace {

// Scratch record for the body of a "split" variant: its field table lets the generic decoder fill
// direction and both subtrees, which in turn decode through PaneSplitTreeCodec.
struct SplitPayload {
  proto::SplitDirection direction = proto::SplitDirection::Vertical;
  proto::PaneSplitTree first;
  proto::PaneSplitTree second;
};

TOLVO_JSON_RECORD(SplitPayload, "PaneSplitTree::Split", field<&R::direction>("direction"),
                  field<&R::first>("first"), field<&R::second>("second"));

// lookup returns indexes into this array, so index 0 must stay "pane" and index 1 "split".
constexpr std::array<std::string_view, 2> kTreeVariants = {"pane", "split"};

}  // namespace

// Accepts only an object with exactly one key naming the variant. A bare string is refused with a
// unit-variant error even when it names a variant, and an unknown name fails through
// fail_unknown_variant.
PaneSplitTree PaneSplitTreeCodec::decode(json::ValueRef v) {
  using namespace json;
  auto lookup = [](std::string_view name) {
    for (std::size_t i = 0; i < kTreeVariants.size(); ++i) {
      if (kTreeVariants[i] == name) return i;
    }
    fail_unknown_variant(name, kTreeVariants.data(), kTreeVariants.size());
  };
  if (v.is_string()) {
    if (lookup(v.as_string()) == 0) fail("invalid type: unit variant, expected newtype variant");
    fail("invalid type: unit variant, expected struct variant");
  }
  if (!v.is_object()) fail_invalid_type(v, "string or map");
  if (v.size() != 1) fail_invalid_value(v, "map with a single key");
  auto member = *v.members().begin();
  if (lookup(member.key) == 0) {
    return proto::PaneSplitTree::make_leaf(Codec<std::string>::decode(member.value));
  }
  SplitPayload payload;
  if (member.value.is_object()) {
    decode_fields(member.value, payload);
  } else if (member.value.is_array()) {
    // The split body may also be a three-element array, whose items are read in field order:
    // direction, first, second.
    decode_fields_seq(member.value, 0, payload,
                      "struct variant PaneSplitTree::Split with 3 elements");
  } else {
    fail_invalid_type(member.value, "struct variant");
  }
  return proto::PaneSplitTree::make_split(payload.direction, std::move(payload.first),
                                          std::move(payload.second));
}

// Writes the same externally tagged form decode reads, recursing through both children of a split.
void PaneSplitTreeCodec::encode(json::Writer& w, const PaneSplitTree& tree) {
  w.begin_object();
  if (tree.leaf) {
    w.key_literal("pane");
    w.string(tree.pane);
  } else {
    w.key_literal("split");
    w.begin_object();
    w.key_literal("direction");
    w.string(json::enum_name(tree.direction));
    w.key_literal("first");
    encode(w, *tree.first);
    w.key_literal("second");
    encode(w, *tree.second);
    w.end_object();
  }
  w.end_object();
}

}  // namespace tolvo::proto

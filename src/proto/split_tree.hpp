#pragma once

// How a tab's one to three panes share its area: a small tree whose leaves are pane ids and
// whose inner nodes split an area into two halves, and the older, coarser legacy layout.
// No operation reports an error of its own: each succeeds or answers with no tree or false,
// and the caller chooses the message.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/fwd.hpp"
#include "proto/enums.hpp"

namespace tolvo::proto {

// A leaf holding a pane id, or a split owning its two children. Copies are deep.
struct PaneSplitTree {
  bool leaf = true;
  std::string pane;  // the leaf's pane id
  SplitDirection direction = SplitDirection::Vertical;
  std::unique_ptr<PaneSplitTree> first;
  std::unique_ptr<PaneSplitTree> second;

  PaneSplitTree() = default;
  PaneSplitTree(const PaneSplitTree& other);
  PaneSplitTree& operator=(const PaneSplitTree& other);
  PaneSplitTree(PaneSplitTree&&) noexcept = default;
  PaneSplitTree& operator=(PaneSplitTree&&) noexcept = default;

  static PaneSplitTree make_leaf(std::string id);
  static PaneSplitTree make_split(SplitDirection direction, PaneSplitTree first,
                                  PaneSplitTree second);

  friend bool operator==(const PaneSplitTree& a, const PaneSplitTree& b);
};

}  // namespace tolvo::proto

namespace tolvo::proto::split_tree {

using proto::PaneLayout;
using proto::PaneSplitTree;
using proto::SplitDirection;

// "pane-1", the id of the first pane of a session made from nothing.
std::string default_pane_id();

std::optional<PaneSplitTree> from_legacy_layout(PaneLayout layout,
                                                const std::vector<std::string>& ids);
PaneSplitTree two_pane_split(SplitDirection direction, const std::string& a, const std::string& b);
// The leaf ids depth-first, first before second; none for a tree of more than five nodes or
// with a repeated id. The views point into the tree.
std::optional<std::vector<std::string_view>> pane_ids(const PaneSplitTree& tree);
bool matches_panes(const PaneSplitTree& tree, const std::vector<std::string>& ids);
bool contains_pane(const PaneSplitTree& tree, std::string_view id);
PaneSplitTree* find_leaf(PaneSplitTree& tree, std::string_view id);
// The pane shown in place of a closed one: the first leaf of its parent split's other half.
std::optional<std::string> neighbor_pane(const PaneSplitTree& tree, std::string_view id);
PaneLayout legacy_layout(const PaneSplitTree& tree);
// Replaces the target's leaf by a split of target and new pane; false (tree unchanged) for a
// tree that cannot take another pane, an unknown target or a new id already present.
bool split_pane(PaneSplitTree& tree, std::string_view target, std::string new_id,
                SplitDirection direction);
std::optional<PaneSplitTree> remove_pane(const PaneSplitTree& tree, std::string_view id);
PaneSplitTree clone(const PaneSplitTree& tree);

// The arrangement a tab really has: its stored tree when that holds exactly its panes,
// else the tree of its legacy layout, else none.
std::optional<PaneSplitTree> effective_tree(const std::vector<std::string>& pane_ids,
                                            const PaneSplitTree* stored, PaneLayout layout);

template <class TabLike>
std::optional<PaneSplitTree> effective_tree(const TabLike& tab) {
  std::vector<std::string> ids;
  ids.reserve(tab.panes.size());
  for (const auto& pane : tab.panes)
    ids.push_back(pane.id);
  return effective_tree(ids, tab.split_tree ? &*tab.split_tree : nullptr, tab.layout);
}

}  // namespace tolvo::proto::split_tree

namespace tolvo::proto {
void serialize_split_tree(json::Writer& w, const PaneSplitTree& tree);
}

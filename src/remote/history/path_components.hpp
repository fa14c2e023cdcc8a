#pragma once

#include <compare>
#include <string_view>
#include <vector>

namespace tolvo::remote::history {

// A path taken apart at "/": a leading "/" is a root component; empty components (doubled
// or trailing separators) are dropped; a "." is dropped except at the start of a relative
// path; ".." is a parent component; every other component is a name. "/a/b", "/a/b/",
// "/a//b" and "/a/./b" have equal components.
struct PathComponent {
  enum class Kind { kRoot, kCurrent, kParent, kName };  // in the order paths sort by
  Kind kind;
  std::string_view text;  // the name for kName

  friend bool operator==(const PathComponent& a, const PathComponent& b) {
    return a.kind == b.kind && (a.kind != Kind::kName || a.text == b.text);
  }
};

std::vector<PathComponent> path_components(std::string_view path);

// Whether two paths have equal components.
bool same_path_components(std::string_view a, std::string_view b);

// Component order: the first differing component decides (root, then current, then parent,
// then names in byte order); a path that is a leading part of the other comes first.
std::strong_ordering compare_path_components(std::string_view a, std::string_view b);

}  // namespace tolvo::remote::history

/*
 * Takes a path apart at "/" into root, current, parent and name components, and equates or orders
 * two paths by those lists; ".." stays a component and is never resolved against the name before
 * it.
 */
#include "remote/history/path_components.hpp"

#include <algorithm>

namespace tolvo::remote::history {

std::vector<PathComponent> path_components(std::string_view path) {
  using Kind = PathComponent::Kind;
  std::vector<PathComponent> out;
  std::size_t pos = 0;
  if (path.starts_with('/')) out.push_back({Kind::kRoot, {}});
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (part == ".") {
      // Only a "." at offset 0 survives: "./a" keeps it, while "/./a" and "a/./b" drop it.
      if (pos == 0) out.push_back({Kind::kCurrent, {}});
    } else if (part == "..") {
      out.push_back({Kind::kParent, {}});
    } else if (!part.empty()) {
      out.push_back({Kind::kName, part});
    }
    pos = end + 1;
  }
  return out;
}

bool same_path_components(std::string_view a, std::string_view b) {
  return compare_path_components(a, b) == 0;
}

std::strong_ordering compare_path_components(std::string_view a, std::string_view b) {
  auto ca = path_components(a);
  auto cb = path_components(b);
  std::size_t n = std::min(ca.size(), cb.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (ca[i].kind != cb[i].kind) return ca[i].kind <=> cb[i].kind;
    if (ca[i].kind == PathComponent::Kind::kName) {
      // Names compare by bytes; the int from compare becomes a strong ordering by comparing it
      // with 0.
      if (auto c = ca[i].text.compare(cb[i].text); c != 0) return c <=> 0;
    }
  }
  return ca.size() <=> cb.size();
}

}  // namespace tolvo::remote::history

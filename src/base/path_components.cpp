/*
 * Splits a path into its components, dropping empty ones and any "." that is not first.
 */
#include "base/path_components.hpp"

namespace tolvo::base {

std::vector<std::string> path_components(const std::filesystem::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path) {
    const std::string& text = part.native();
    // A leading "." is kept, since "./a" and "a" are different walks.
    if (text.empty() || (text == "." && !out.empty())) continue;
    out.push_back(text);
  }
  return out;
}

}  // namespace tolvo::base

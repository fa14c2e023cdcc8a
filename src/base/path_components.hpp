#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tolvo::base {

// The components of a path as a path walk reads it: empty ones (from repeated or trailing
// separators) and "." after the first are dropped, so "/a//b/./c/" and "/a/b/c" agree. Paths
// that name the same place this way compare equal; ordering these lists orders paths
// component by component, each compared as bytes.
std::vector<std::string> path_components(const std::filesystem::path& path);

}  // namespace tolvo::base

/*
 * Picks the temporary folder and makes a named private folder beneath it.
 */
#include "platform/temp_dir.hpp"

#include <cstdlib>

#include "base/files.hpp"

namespace tolvo::platform {

std::filesystem::path temp_dir() {
  const char* value = std::getenv("TMPDIR");
  if (value != nullptr && value[0] == '/') return std::filesystem::path(value);
  return "/tmp";
}

std::filesystem::path ensure_private_temp_folder(std::string_view name) {
  // An absolute name replaces temp_dir() entirely, because filesystem operator/ keeps an absolute
  // right-hand side.
  std::filesystem::path path = temp_dir() / std::filesystem::path(name);
  base::ensure_private_folder(path);
  return path;
}

}  // namespace tolvo::platform

#include "proto/socket_path.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "base/text.hpp"
#include "platform/temp_dir.hpp"

namespace tolvo::proto {

namespace {

// An environment variable with a value; an empty value counts as unset.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::filesystem::path default_socket_path() {
  if (auto socket = env_value("TOLVO_SOCKET")) return *socket;
  if (auto runtime = env_value("XDG_RUNTIME_DIR"); runtime && runtime->front() == '/') {
    return std::filesystem::path(*runtime) / "tolvo" / kSocketFileName;
  }
  std::string user = "local";
  if (const char* value = std::getenv("USER"); value && base::is_valid_utf8(value)) user = value;
  return platform::temp_dir() / ("tolvo-" + user) / kSocketFileName;
}

}  // namespace tolvo::proto

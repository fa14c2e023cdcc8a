/*
 * Picks the daemon socket path from the environment alone, falling back from an explicit socket to
 * the runtime directory and then to a per-user folder under the temporary directory.
 */
#include "proto/socket_path.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "base/env_paths.hpp"
#include "base/text.hpp"
#include "platform/temp_dir.hpp"

namespace tolvo::proto {

namespace {}  // namespace

std::filesystem::path default_socket_path() {
  if (auto socket = base::env_text("TOLVO_SOCKET")) return *socket;
  if (auto runtime = base::absolute_env("XDG_RUNTIME_DIR")) {
    return *runtime / "tolvo" / kSocketFileName;
  }
  std::string user = "local";
  if (auto value = base::env_utf8("USER")) user = *value;
  return platform::temp_dir() / ("tolvo-" + user) / kSocketFileName;
}

}  // namespace tolvo::proto

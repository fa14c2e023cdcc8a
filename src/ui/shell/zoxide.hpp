#pragma once

// The folders zoxide knows, asked once at start-up as one source of the directory picker's
// candidates. A missing, failing or slow zoxide costs the start-up at most about 220 ms and
// leaves the list empty; nothing is ever shown about it.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::ui::zoxide {

inline constexpr std::size_t kMaxOutputBytes = 262144;

struct QueryOptions {
  // Looked up on PATH (empty and relative entries skipped) unless it holds a "/".
  std::string program = "zoxide";
  std::chrono::milliseconds child_limit{200};  // for the child to end
  std::chrono::milliseconds result_limit{20};  // for its output after a clean exit
};

// Runs `zoxide query --list` (standard input and error the null device) with a reader thread
// on its output; a child still running at the limit is killed with its process group. The
// folders of a child that exited 0, else nothing.
std::vector<std::string> query_folders(const QueryOptions& options = {});

// The folders in zoxide's output: invalid UTF-8 replaced, split at line feeds (one carriage
// return before a line feed dropped), only lines that begin with "/" kept as they are, at
// most 1024.
std::vector<std::string> parse_folders(std::string_view output);

}  // namespace tolvo::ui::zoxide

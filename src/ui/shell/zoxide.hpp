#pragma once

// The folders zoxide knows, asked once at start-up as one source of the directory picker's
// candidates. A missing, failing or slow zoxide costs the start-up at most about 220 ms and
// leaves the list empty; nothing is ever shown about it.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/process.hpp"
#include "ui/link/channel.hpp"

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

// The same query in two steps, so that start-up can do other work while zoxide runs:
//
//   zoxide::Query query;                 // the child starts
//   ...                                  // connect, set the terminal up
//   app.zoxide_folders = query.finish(); // waits what is left of the child's limit
//
// The limits count from the start. Dropped unfinished, the child's group is killed and reaped.
class Query {
 public:
  explicit Query(const QueryOptions& options = {});
  Query(Query&&) = default;
  Query& operator=(Query&&) = default;

  // The folders, as query_folders gives them; nothing on a second call.
  std::vector<std::string> finish();

 private:
  using Output = std::variant<std::string, std::monostate>;
  QueryOptions options_;
  std::chrono::steady_clock::time_point started_;
  std::optional<base::Child> child_;
  std::optional<Receiver<Output>> output_;
};

// The folders in zoxide's output: invalid UTF-8 replaced, split at line feeds (one carriage
// return before a line feed dropped), only lines that begin with "/" kept as they are, at
// most 1024.
std::vector<std::string> parse_folders(std::string_view output);

}  // namespace tolvo::ui::zoxide

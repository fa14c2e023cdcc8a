#pragma once

// The verification tool `dax`: the settings every use of it shares, the runner of its short
// read commands (at most two at once in the whole daemon, 5 s each, 1 MiB of output), and the
// status query that turns `dax status --json` into a task's verification summary.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/process.hpp"
#include "proto/records.hpp"

namespace tolvo::dax {

struct DaxRunnerConfig {
  // `DAX_BIN` unchanged (also when empty), else "dax". Without a slash it is looked up in PATH.
  std::string program = "dax";
  std::chrono::milliseconds command_timeout{5000};
  std::chrono::milliseconds check_timeout{310000};
};

DaxRunnerConfig runner_config_from_env();

struct CommandOutput {
  base::ExitStatus status;
  std::string out;
  std::string err;
};

// Output larger than this, standard output and error together, is refused.
inline constexpr std::size_t kOutputCap = 1024 * 1024;

// Runs one read command in `cwd` once a read permit is free. Throws base::SpawnError when the
// child cannot be started (its not_found() tells a missing program or folder), Error "dax
// command timed out" or "dax output exceeds 1 MiB". A failed exit is returned, not thrown.
CommandOutput run_command(const DaxRunnerConfig& config, const std::filesystem::path& cwd,
                          const std::vector<std::string>& args);

// One entry of `dax status --json`.
struct DaxStatusEntry {
  std::string slug;
  bool done = false;
  std::uint32_t proven = 0;
  std::uint32_t total = 0;
  std::optional<std::string> last_event;
  std::optional<std::string> last_at;
};

// The summary of `slug` in the output of `dax status --json`: "untracked" when it is not
// listed, "passed" when every one of at least one check is proven, else "pending". Throws
// "dax status returned malformed JSON" (with the reader's message) or "dax status returned
// duplicate slugs".
proto::VerifySummary parse_status_entries(std::string_view output, std::string_view slug);

// Asks `dax status --json` in `cwd` about `slug`. A missing `dax` or folder gives "untracked";
// other failures throw "failed to execute dax status" (with the runner's error) or "dax status
// returned a failure", or the errors of parse_status_entries.
proto::VerifySummary status(const DaxRunnerConfig& config, const std::filesystem::path& cwd,
                            std::string_view slug);

// The bytes a slug may hold, its length limit, and the one check of a slug that comes from a
// client: "dax slug cannot be empty", "dax slug is too long", "dax slug contains unsafe
// characters". A slug may not begin with "-", so that `dax` never reads it as an option.
inline constexpr std::size_t kSlugLimit = 96;
void validate_slug(std::string_view slug);

}  // namespace tolvo::dax

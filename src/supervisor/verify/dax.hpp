#pragma once

// The verification tool `dax`: the settings every use of it shares, the runner of its short
// read commands (at most two at once in the whole daemon, 5 s each, 1 MiB of output), the
// records it answers with, and the queries built on them: the status summary of a slug, its
// validated plan of checks, the digest of a set of checks and the digest of its audit brief.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/fwd.hpp"
#include "base/process.hpp"
#include "proto/records.hpp"

namespace tolvo::supervisor::dax {

struct DaxRunnerConfig {
  // `DAX_BIN` (also when empty), else "dax". A name without a slash is looked up in PATH
  // (absolute entries only); a relative path with a slash has been made absolute against the
  // daemon's own working folder, so `dax` never comes from the folder it runs in.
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

// Runs one read command in `cwd` once a read permit is free (first come, first served; the
// deadline counts from the child's start). The child runs in a process group of its own with
// standard input from the null device; at the deadline the group is killed and the child
// reaped. Throws base::SpawnError when the child cannot be started (its not_found() tells a
// missing program or folder), Error "dax command timed out", "dax output exceeds 1 MiB" or,
// when `stop` is requested, "dax command cancelled". A failed exit is returned, not thrown.
CommandOutput run_command(const DaxRunnerConfig& config, const std::filesystem::path& cwd,
                          const std::vector<std::string>& args, std::stop_token stop = {});

// ---- records of its answers ------------------------------------------------------------

// One entry of `dax status --json`.
struct DaxStatusEntry {
  std::string slug;
  bool done = false;
  std::uint32_t proven = 0;
  std::uint32_t total = 0;
  std::optional<std::string> last_event;
  std::optional<std::string> last_at;
};

enum class DaxCheckStatus : std::uint8_t { Open, Proven, kCount };

struct DaxEvidence {
  std::string observed;
  std::string sha256;
  std::optional<std::int32_t> exit_code;
  bool manual = false;
};

struct DaxCheck {
  std::string id;
  std::string desc;
  std::optional<std::string> cmd;
  std::string expect;
  bool manual = false;
  DaxCheckStatus status = DaxCheckStatus::Open;
  std::optional<DaxEvidence> evidence;
};

// The plan of one slug, as `dax plan list --json` gives it.
struct DaxWork {
  std::string slug;
  std::vector<DaxCheck> checks;
};

// Reads one plan (an object or the array form); throws the reader's error.
DaxWork parse_plan(std::string_view output);

// ---- queries ---------------------------------------------------------------------------

// The summary of `slug` in the output of `dax status --json`: "untracked" when it is not
// listed, "passed" when every one of at least one check is proven, else "pending". Throws
// "dax status returned malformed JSON" (with the reader's message) or "dax status returned
// duplicate slugs".
proto::VerifySummary parse_status_entries(std::string_view output, std::string_view slug);

// Asks `dax status --json` in `cwd` about `slug`. A missing `dax` or folder gives "untracked";
// other failures throw "failed to execute dax status" (with the runner's error) or "dax status
// returned a failure", or the errors of parse_status_entries.
proto::VerifySummary status(const DaxRunnerConfig& config, const std::filesystem::path& cwd,
                            std::string_view slug, std::stop_token stop = {});

// The plan of `slug`, read and tested. Throws "dax slug contains unsafe characters"; "dax plan
// list failed" caused by the runner's error, "dax returned a failure" or "dax returned
// malformed JSON" (caused by the reader's message); or, standing alone, the first failing test
// of check_plan.
DaxWork plan_list(const DaxRunnerConfig& config, const std::filesystem::path& cwd,
                  std::string_view slug);

// The tests a plan must pass, check by check: "dax plan returned a different slug", "dax check
// id is empty", "dax check id cannot begin with a dash", "dax check description is empty",
// "dax returned duplicate check ids", "automatic dax check is missing its command".
void check_plan(const DaxWork& plan, std::string_view slug);

// `dax audit brief --json --slug <slug>` in `cwd`; returns the audit digest of its output.
// Throws "dax slug contains unsafe characters", or "dax audit brief failed" caused by the
// runner's error, "dax returned a failure" or "dax returned malformed JSON".
std::string audit_brief(const DaxRunnerConfig& config, const std::filesystem::path& cwd,
                        std::string_view slug);

// The digest of one JSON value: written back compactly with the members of every object in
// ascending byte order of their keys (a repeated key keeps its later value), integers in
// decimal and other numbers in their shortest round-trip form. Throws the reader's error.
std::string audit_digest(std::string_view output);

// ---- digests of checks -----------------------------------------------------------------

// A check as the compact array [id, desc, cmd or null, expect, manual].
void write_check_tuple(json::Writer& w, const DaxCheck& check);
// The SHA-256 of a check's tuple: the key its last duration is kept under.
std::string check_key(const DaxCheck& check);
// The SHA-256 of the array of the checks' tuples, in their order.
std::string check_set_digest(const std::vector<DaxCheck>& checks);

// ---- slugs -----------------------------------------------------------------------------

// The bytes a slug may hold, its length limit, and the one check of a slug that comes from a
// client: "dax slug cannot be empty", "dax slug is too long", "dax slug contains unsafe
// characters". A slug may not begin with "-", so that `dax` never reads it as an option.
inline constexpr std::size_t kSlugLimit = 96;
void validate_slug(std::string_view slug);

// The same rule for a slug about to become an argument of `dax`, whatever its source (a task
// a client wrote): any failure is "dax slug contains unsafe characters".
void check_slug_argument(std::string_view slug);

}  // namespace tolvo::supervisor::dax

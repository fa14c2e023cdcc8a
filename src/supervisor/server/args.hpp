#pragma once

// The daemon's command line. tolvod has no configuration file: everything comes from these
// options, with environment fallbacks for the two paths every program shares.

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/cli.hpp"
#include "proto/enums.hpp"

namespace tolvo::supervisor::args {

inline constexpr std::string_view kProgramName = "tolvod";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kAbout = "Persistent local PTY supervisor for tolvo";

inline constexpr std::uint64_t kDefaultAutoRunBudgetSeconds = 15;
inline constexpr std::uint64_t kDefaultMaxAgents = 32;  // both agent maxima
inline constexpr std::uint64_t kDefaultMaxQueuedAgents = 128;

// The parsed command line; absent paths are resolved by start-up.
struct Args {
  std::optional<std::filesystem::path> socket;        // --socket, TOLVO_SOCKET
  std::optional<std::filesystem::path> session_file;  // --session-file, TOLVO_SESSION_FILE
  std::optional<std::filesystem::path> workspace;     // --workspace
  std::optional<std::filesystem::path> command;       // --command
  proto::VerificationMode verification_mode = proto::VerificationMode::AskWhenNeeded;
  std::uint64_t auto_run_budget_seconds = kDefaultAutoRunBudgetSeconds;
  std::uint64_t max_active_agents = kDefaultMaxAgents;
  std::uint64_t max_agents_per_workspace = kDefaultMaxAgents;
  std::uint64_t max_queued_agents = kDefaultMaxQueuedAgents;
  std::vector<std::string> argv;  // the words after "--"
};

// The command definition, writing into `args` (which must outlive it) and `mode_text`.
std::unique_ptr<base::cli::Command> build_command(Args& args, std::string& mode_text);

// Parses a whole command line. Either the values, or the status to exit with after help,
// version (0) or a usage error (2), whose text has been written to `out` or `err`.
std::variant<Args, int> parse(int argc, const char* const* argv);
std::variant<Args, int> parse(const std::vector<std::string>& words, std::ostream& out,
                              std::ostream& err);

}  // namespace tolvo::supervisor::args

#pragma once

// Agent profiles: the checked recipes of [agents.*] that the agent launcher offers, and the
// folder candidates taken from zoxide's output for its folder picker.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/enums.hpp"

namespace tolvo::ui {

namespace config {
struct AgentProfileFile;
}

struct AgentProfile {
  std::string name;  // 1 to 32 of A-Z a-z 0-9 _ -
  proto::AgentKind kind = proto::AgentKind::Shell;
  std::string program;  // as written; its trimmed form is not empty
  std::vector<std::string> args;
  std::optional<std::string> cwd;

  bool operator==(const AgentProfile&) const = default;
};

inline constexpr std::size_t kAgentNameMaxChars = 32;
inline constexpr std::size_t kAgentArgsMax = 256;

// Checks one agent table; throws tolvo::Error with the first fault. A shell profile without a
// program runs SHELL when it is set and not blank, else the user's login shell, else /bin/sh.
AgentProfile validate_agent_profile(std::string_view table_name,
                                    const config::AgentProfileFile& file);

// The shell a shell profile runs when it names no program.
std::string default_shell();

// Folder candidates from the output of `zoxide query --list` (already decoded, invalid UTF-8
// replaced): each line that begins with "/", in order, at most `remaining` of them.
class ZoxidePaths {
 public:
  ZoxidePaths(std::string_view output, std::size_t remaining)
      : rest_(output), remaining_(remaining) {}
  std::optional<std::string> next();

 private:
  std::string_view rest_;
  std::size_t remaining_;
};

inline constexpr std::size_t kZoxideCandidatesMax = 1024;
std::vector<std::string> zoxide_paths(std::string_view output,
                                      std::size_t limit = kZoxideCandidatesMax);

}  // namespace tolvo::ui

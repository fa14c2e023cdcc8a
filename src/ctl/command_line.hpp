#pragma once

// The tolvoctl command line: the root with its --socket, the sixteen commands and their
// families, parsed into Args.

#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

#include "ctl/command.hpp"

namespace tolvo::ctl {

inline constexpr std::string_view kProgramName = "tolvoctl";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kAbout = "Control persistent tolvo panes, agents, and worktrees";

// Parses the words after the program name. The parsed command line, or the status to exit
// with after help or version (0) or a refused command line (2), whose text has been written
// to `out` or `err`. The environment fallbacks (TOLVO_SOCKET, TOLVO_PANE_ID, DAX_BIN) are read
// once, while the command tree is built.
std::variant<Args, int> parse_command_line(const std::vector<std::string>& words, std::ostream& out,
                                           std::ostream& err);

}  // namespace tolvo::ctl

/*
 * Puts the fsmonitor override before the caller's git arguments.
 */
#include "base/git.hpp"

namespace tolvo::base {

std::vector<std::string> git_arguments(std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "core.fsmonitor=false"});
  return args;
}

}  // namespace tolvo::base

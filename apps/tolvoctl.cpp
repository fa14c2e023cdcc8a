// tolvoctl: one command to a running tolvod per invocation, for scripts and agents.

#include <signal.h>

#include <string>
#include <vector>

#include "base/process.hpp"
#include "ctl/main.hpp"

int main(int argc, char** argv) {
  tolvo::base::open_missing_standard_descriptors();
  // A reader that went away makes our writes fail, which the commands report; nothing else
  // is handled: Ctrl-C ends a watch as it would any program.
  ::signal(SIGPIPE, SIG_IGN);
  return tolvo::ctl::main(std::vector<std::string>(argv + 1, argv + argc));
}

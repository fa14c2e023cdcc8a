// The connector itself, loaded by tolvo-remote (apps/tolvo_remote.cpp) from the module beside
// it: connects the live zep sessions in tolvo to a paired remote app, and reads the saved
// conversations of this computer from the command line.

#include <signal.h>

#include <string>
#include <vector>

#include "base/process.hpp"
#include "remote/main/main.hpp"

// The module's one exported name (tolvo_remote_core.map).
extern "C" int tolvo_remote_main(int argc, char** argv) {
  tolvo::base::open_missing_standard_descriptors();
  // A peer or a reader that went away makes our writes fail, which the callers handle.
  ::signal(SIGPIPE, SIG_IGN);
  return tolvo::remote::main::run_program(std::vector<std::string>(argv + 1, argv + argc));
}

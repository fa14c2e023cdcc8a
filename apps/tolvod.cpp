// tolvod: the supervisor daemon. Runs in the foreground of whatever started it until a client
// asks it to stop.

#include <signal.h>

#include <cstdio>
#include <exception>
#include <variant>

#include "base/error.hpp"
#include "base/process.hpp"
#include "supervisor/core/log.hpp"
#include "supervisor/server/args.hpp"
#include "supervisor/server/serve.hpp"

int main(int argc, char** argv) {
  tolvo::base::open_missing_standard_descriptors();
  // A client that goes away makes its own writes fail, nothing more. No other handler: a
  // signal ends the daemon as it would any program, leaving a socket the next start replaces.
  ::signal(SIGPIPE, SIG_IGN);

  tolvo::supervisor::log::init();
  auto parsed = tolvo::supervisor::args::parse(argc, argv);
  if (auto* status = std::get_if<int>(&parsed)) return *status;

  try {
    tolvo::supervisor::socket::run_daemon(std::get<tolvo::supervisor::args::Args>(parsed));
  } catch (const std::exception& e) {
    tolvo::print_error_report(e);
    return 1;
  }
  return 0;
}

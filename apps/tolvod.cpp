// tolvod: the supervisor daemon. Runs in the foreground of whatever started it until a client
// asks it to stop.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <variant>

#include "base/error.hpp"
#include "supervisor/core/log.hpp"
#include "supervisor/server/args.hpp"
#include "supervisor/server/serve.hpp"

namespace {

// A closed standard descriptor would be handed out by the next open(), and our own writes to
// "standard error" would land in a socket or the manifest.
void open_missing_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  open_missing_standard_descriptors();
  // A client that goes away makes its own writes fail, nothing more. No other handler: a
  // signal ends the daemon as it would any program, leaving a socket the next start replaces.
  ::signal(SIGPIPE, SIG_IGN);

  tolvo::log::init();
  auto parsed = tolvo::args::parse(argc, argv);
  if (auto* status = std::get_if<int>(&parsed)) return *status;

  try {
    tolvo::socket::run_daemon(std::get<tolvo::args::Args>(parsed));
  } catch (const std::exception& e) {
    tolvo::print_error_report(e);
    return 1;
  }
  return 0;
}

#pragma once

// A pipe whose two ends close with it.

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "base/unique_fd.hpp"

namespace tolvo::testing {

struct Pipe {
  base::UniqueFd read_end;
  base::UniqueFd write_end;
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
  }
};

}  // namespace tolvo::testing

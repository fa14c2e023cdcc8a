/*
 * Two async-signal-safe helpers for a freshly forked child: a parent-death signal and closing
 * descriptors, with Linux calls where available.
 */
#include "base/forked_process.hpp"

#include <unistd.h>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace tolvo::base {

bool signal_on_parent_death(int sig) noexcept {
#if defined(__linux__)
  return ::prctl(PR_SET_PDEATHSIG, sig) == 0;
#else
  (void)sig;
  return false;
#endif
}

void close_descriptors_from(int first, long limit) noexcept {
#if defined(__linux__)
  // If close_range fails, or off Linux, the loop closes descriptors first to limit − 1 one by one.
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
#endif
  for (long fd = first; fd < limit; ++fd)
    ::close(static_cast<int>(fd));
}

}  // namespace tolvo::base

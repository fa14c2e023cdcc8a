#include "platform/file_times.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/os_error.hpp"

namespace tolvo::platform {

std::optional<BirthTime> birth_time(int fd) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &stx) != 0) base::throw_last_os_error();
  // The kernel sets the bit only when the file system supplied the time.
  if ((stx.stx_mask & STATX_BTIME) == 0) return std::nullopt;
  return BirthTime{stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec};
}

}  // namespace tolvo::platform

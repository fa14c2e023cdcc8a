#pragma once

#include <cstdint>
#include <optional>

namespace tolvo::platform {

// A creation (birth) time: whole seconds since the Unix epoch and the sub-second part.
struct BirthTime {
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
};

// The creation time of an open file, or nothing when the file system does not record one.
// Throws base::OsError when the file cannot be examined.
std::optional<BirthTime> birth_time(int fd);

}  // namespace tolvo::platform

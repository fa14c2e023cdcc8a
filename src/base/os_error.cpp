/*
 * Builds OsError messages from the system's text plus the number, and throws OsError for a given
 * code or errno.
 */
#include "base/os_error.hpp"

#include <cerrno>

namespace tolvo::base {

std::string os_error_text(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

OsError::OsError(int code) : tolvo::Error(os_error_text(code)), code_(code) {}

void throw_os_error(int code) {
  throw OsError(code);
}

void throw_last_os_error() {
  throw OsError(errno);
}

}  // namespace tolvo::base

#include "cutover/files.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"

namespace tolvo::cutover {

void check_status(const std::filesystem::path& path, const CheckedRead& rules) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) base::throw_last_os_error();
  if (!S_ISREG(st.st_mode)) throw Error(std::string(rules.not_a_file));
  if (static_cast<std::uintmax_t>(st.st_size) > rules.limit)
    throw Error(std::string(rules.too_large));
}

std::string read_checked(const std::filesystem::path& path, const CheckedRead& rules) {
  check_status(path, rules);
  // The name may have been given to something else since: read_file opens without blocking,
  // checks the open file again and never reads more than the limit allows.
  try {
    return base::read_file(path, base::ReadOptions{.limit = rules.limit});
  } catch (const base::FileTooLargeError&) {
    throw Error(std::string(rules.too_large));
  } catch (const base::OsError& e) {
    if (e.code() == EISDIR) throw Error(std::string(rules.not_a_file));
    throw;
  } catch (const base::NotOwnedError&) {
    throw;
  } catch (const Error&) {
    // read_file's only failure of its own: the open file is not a regular file.
    throw Error(std::string(rules.not_a_file));
  }
}

bool is_folder(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace tolvo::cutover

#include "platform/process_info.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/os_error.hpp"

namespace tolvo::platform {

namespace {

std::optional<std::string> read_link(const std::string& path) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

std::optional<std::filesystem::path> process_cwd(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  auto target = read_link(link);
  if (!target || target->empty() || target->front() != '/') return std::nullopt;
  // A removed folder reads as "<path> (deleted)"; a folder moved or replaced since reads as a
  // path that names something else. Both are caught by comparing what the link leads to with
  // what the path names now.
  struct stat real {};
  struct stat named {};
  if (::stat(link.c_str(), &real) != 0) return std::nullopt;
  if (::stat(target->c_str(), &named) != 0) return std::nullopt;
  if (!S_ISDIR(named.st_mode) || real.st_dev != named.st_dev || real.st_ino != named.st_ino) {
    return std::nullopt;
  }
  return std::filesystem::path(*target);
}

std::optional<pid_t> foreground_process_group(int fd) {
  pid_t pgrp = ::tcgetpgrp(fd);
  if (pgrp < 0) return std::nullopt;
  return pgrp;
}

std::filesystem::path executable_path() {
  auto target = read_link("/proc/self/exe");
  if (!target) base::throw_last_os_error();
  return std::filesystem::path(*target);
}

}  // namespace tolvo::platform

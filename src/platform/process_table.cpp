#include "platform/process_table.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <charconv>
#include <memory>
#include <string_view>

#include "base/files.hpp"
#include "base/unique_fd.hpp"

namespace tolvo::platform {

namespace {

// The parent of one process from /proc/<pid>/stat: "pid (comm) state ppid …". The command name
// may hold spaces and parentheses, so the fields after it are found from its last ")".
std::optional<std::string_view> parent_field(std::string_view stat) {
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);  // " S 1 …"
  auto state = rest.find_first_not_of(' ');
  if (state == std::string_view::npos) return std::nullopt;
  auto from = rest.find_first_not_of(' ', rest.find(' ', state));
  if (from == std::string_view::npos) return std::nullopt;
  auto to = rest.find(' ', from);
  return rest.substr(from, to == std::string_view::npos ? rest.npos : to - from);
}

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<std::string> process_table() {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return std::nullopt;
  std::string table;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (!all_digits(name)) continue;
    std::string path = "/proc/" + std::string(name) + "/stat";
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) continue;  // the process has ended
    std::string stat;
    try {
      // The line is short; 4096 bytes hold it with a command name of the longest kind.
      stat = base::read_up_to(fd.get(), 4096);
    } catch (const std::exception&) {
      continue;
    }
    auto parent = parent_field(stat);
    if (!parent || !all_digits(*parent)) continue;
    table.append(name);
    table += ' ';
    table.append(*parent);
    table += '\n';
  }
  return table;
}

}  // namespace tolvo::platform

/*
 * Checks agent profile tables from the config, falling back for shell profiles to SHELL, then the
 * password database, then /bin/sh. It also splits zoxide's listing into absolute folder paths.
 * ZoxidePaths walks the output lazily: a view shrinks as lines are consumed, and a counter caps
 * how many paths it yields. zoxide_paths drains it into a vector.
 */
#include "ui/config/agent_profile.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "base/error.hpp"
#include "base/text.hpp"
#include "ui/config/config_file.hpp"

namespace tolvo::ui {

namespace {

bool is_name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

std::string login_shell() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when there is no fixed limit, so 16384 bytes are used then.
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r can return 0 with found null when no entry exists, so both are checked. A missing
  // or blank shell field falls back to /bin/sh.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_shell && !base::trim_unicode_whitespace(found->pw_shell).empty()) {
    return found->pw_shell;
  }
  return "/bin/sh";
}

}  // namespace

std::string default_shell() {
  const char* shell = std::getenv("SHELL");
  if (shell != nullptr && base::is_valid_utf8(shell) &&
      !base::trim_unicode_whitespace(shell).empty()) {
    return shell;
  }
  return login_shell();
}

AgentProfile validate_agent_profile(std::string_view table_name,
                                    const config::AgentProfileFile& file) {
  std::string_view name = base::trim_unicode_whitespace(table_name);
  if (name.empty()) throw tolvo::Error("agent profile name cannot be empty");
  // Length counts scalar values, but the byte check below admits only ASCII, so for any name that
  // passes the count equals its bytes.
  if (base::count_scalar_values(name) > kAgentNameMaxChars) {
    throw tolvo::Error("agent profile name is too long");
  }
  // The trimmed name is checked and stored, so white space around the table name is dropped rather
  // than rejected.
  for (char c : name) {
    if (!is_name_byte(c)) throw tolvo::Error("agent profile name contains unsafe characters");
  }
  std::string program;
  if (file.program) {
    program = *file.program;
  } else if (file.kind == proto::AgentKind::Shell) {
    program = default_shell();
  } else {
    throw tolvo::Error("agent program is required unless kind is shell");
  }
  if (base::trim_unicode_whitespace(program).empty()) {
    throw tolvo::Error("agent program cannot be empty");
  }
  if (file.args.size() > kAgentArgsMax) throw tolvo::Error("agent profile has too many args");
  return AgentProfile{std::string(name), file.kind, std::move(program), file.args, file.cwd};
}

std::optional<std::string> ZoxidePaths::next() {
  // The count is spent on entry, so a call that finds no path still uses one up. zoxide_paths
  // stops at the first nullopt anyway.
  if (remaining_ == 0) return std::nullopt;
  --remaining_;
  while (!rest_.empty()) {
    std::size_t nl = rest_.find('\n');
    std::string_view line = rest_.substr(0, nl);
    rest_ = nl == std::string_view::npos ? std::string_view() : rest_.substr(nl + 1);
    // A carriage return is stripped only from lines ended by a line feed: "/a\r\n" yields "/a",
    // but a final unterminated "/a\r" keeps it.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // Lines not starting with '/' are skipped inside the loop and do not count against the limit.
    if (!line.empty() && line.front() == '/') return std::string(line);
  }
  return std::nullopt;
}

std::vector<std::string> zoxide_paths(std::string_view output, std::size_t limit) {
  std::vector<std::string> out;
  ZoxidePaths paths(output, limit);
  while (auto path = paths.next())
    out.push_back(std::move(*path));
  return out;
}

}  // namespace tolvo::ui

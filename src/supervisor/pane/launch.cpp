// What a pane's child gets: its environment, its working folder, the file it runs, and the
// session record of a new pane.

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/process.hpp"
#include "base/spawn_support.hpp"
#include "base/text.hpp"
#include "supervisor/pane/internal.hpp"

extern char** environ;

namespace tolvo::supervisor::pane {

namespace detail {

namespace {

// Keeps variables in the order their keys first appear; set replaces a known key's value in place,
// so each key occurs at most once in what it builds.
class Vars {
 public:
  void set(std::string_view key, std::string_view value) {
    for (auto& [k, v] : vars_) {
      if (k == key) {
        v = value;
        return;
      }
    }
    vars_.emplace_back(std::string(key), std::string(value));
  }
  void unset(std::string_view key) {
    std::erase_if(vars_, [&](const auto& kv) { return kv.first == key; });
  }
  const std::string* get(std::string_view key) const {
    for (const auto& [k, v] : vars_) {
      if (k == key) return &v;
    }
    return nullptr;
  }
  Variables take() { return std::move(vars_); }

 private:
  Variables vars_;
};

struct UserEntry {
  std::string shell;
  std::string home;
};

// Looks up the current user's account entry, doubling the buffer from 16 KiB while the lookup
// reports ERANGE; an ERANGE at 1 MiB gives no entry. A missing shell or home comes back empty.
std::optional<UserEntry> user_entry() {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  for (;;) {
    int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return std::nullopt;
    return UserEntry{pw.pw_shell ? pw.pw_shell : "", pw.pw_dir ? pw.pw_dir : ""};
  }
}

// A regular file the effective ids may execute (AT_EACCESS); an executable directory fails the
// S_ISREG test.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Falls back to /bin/sh when the account's shell is empty, not UTF-8 or not executable.
std::string login_shell() {
  auto user = user_entry();
  if (user && !user->shell.empty() && base::is_valid_utf8(user->shell) &&
      is_executable_file(user->shell)) {
    return user->shell;
  }
  return "/bin/sh";
}

}  // namespace

// Builds the environment in layers, each able to replace the one before: the supervisor's environ,
// then the SHELL, NO_COLOR and TERM changes, then spec.env, so a spec can still set any of those
// three.
Variables child_environment(const PaneLaunchSpec& spec) {
  Vars vars;
  if (environ != nullptr) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string_view entry(*e);
      // Split at the first '=', so "A=b=c" gives key A and value "b=c".
      std::size_t eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      vars.set(entry.substr(0, eq), entry.substr(eq + 1));
    }
  }
  vars.set("SHELL", login_shell());
  vars.unset("NO_COLOR");
  const std::string* term = vars.get("TERM");
  // Any other TERM value is kept.
  if (term == nullptr || term->empty() || *term == "dumb") vars.set("TERM", "xterm-256color");
  for (const auto& [k, v] : spec.env)
    vars.set(k, v);
  return vars.take();
}

// Takes the first of spec.cwd, HOME in env and the account's home that names an existing
// directory, else "/".
std::string child_working_dir(const PaneLaunchSpec& spec, const Variables& env) {
  if (spec.cwd && is_directory(*spec.cwd)) return *spec.cwd;
  // The last setting of HOME is the one the child sees.
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    if (it->first != "HOME") continue;
    if (is_directory(it->second)) return it->second;
    // Earlier HOME entries are never tried; the account's home comes next.
    break;
  }
  if (auto user = user_entry(); user && is_directory(user->home)) return user->home;
  return "/";
}

}  // namespace detail

// Any earlier entry for the key stays; the later one wins when the environment is built.
PaneLaunchSpec push_env(PaneLaunchSpec spec, std::string key, std::string value) {
  spec.env.emplace_back(std::move(key), std::move(value));
  return spec;
}

PaneLaunchSpec with_pane_id_env(const PaneLaunchSpec& base, const std::string& pane_id,
                                const std::string& cwd) {
  PaneLaunchSpec spec = base;
  spec.pane_id = pane_id;
  spec.cwd = cwd;
  // Dropping earlier entries leaves exactly one TOLVO_PANE_ID, holding pane_id.
  std::erase_if(spec.env, [](const auto& kv) { return kv.first == "TOLVO_PANE_ID"; });
  return push_env(std::move(spec), "TOLVO_PANE_ID", pane_id);
}

namespace {

// The last component of `program` read as a path, when it is an ordinary name: "." components
// are skipped, and a path ending at its root or at ".." has none.
std::optional<std::string> file_name(std::string_view program) {
  std::optional<std::string_view> last;
  std::size_t pos = 0;
  // The <= lets a trailing '/' yield an empty part, which is skipped: "bin/" gives "bin",
  // "./zsh/." gives "zsh", "/" and "a/.." give none.
  while (pos <= program.size()) {
    std::size_t slash = program.find('/', pos);
    std::string_view part =
        program.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (!part.empty() && part != ".") last = part;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  if (!last || *last == ".." || !base::is_valid_utf8(*last)) return std::nullopt;
  return std::string(*last);
}

}  // namespace

// The title falls back to "shell" for an empty program or "/"; each new record starts as a running
// Shell agent, Working, with an unreported agent status.
proto::Pane new_pane_record(const std::string& working_dir, const PaneLaunchSpec& spec,
                            std::uint64_t started_at_ms) {
  proto::Pane pane;
  pane.id = spec.pane_id;
  pane.title = file_name(spec.program).value_or("shell");
  pane.agent.name = pane.title;
  pane.agent.kind = proto::AgentKind::Shell;
  pane.state = proto::TaskState::Working;
  pane.runtime.process_status = proto::ProcessStatus::Running;
  pane.runtime.started_at_ms = started_at_ms;
  pane.runtime.agent_status = proto::AgentStatus::Unreported;
  pane.working_dir = working_dir;
  return pane;
}

}  // namespace tolvo::supervisor::pane

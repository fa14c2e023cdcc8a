#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "platform/process_info.hpp"
#include "proto/identity.hpp"
#include "proto/socket_path.hpp"
#include "proto/split_tree.hpp"
#include "session_files/paths.hpp"
#include "supervisor/core/log.hpp"
#include "supervisor/persist/persistence.hpp"
#include "supervisor/server/serve.hpp"

namespace tolvo::supervisor::socket {

namespace {

constexpr std::uint64_t kMaxAutoRunBudgetSeconds = 3600;
// Blocks from this size up are mapped on their own and unmapped when freed; heaps keep at
// most this much free memory at their end.
constexpr int kMapOwnBlockBytes = 1 << 20;
constexpr int kKeepFreeHeapBytes = 8 << 20;
// Heaps the allocator may make in all. A thread that allocates while the others hold their heaps
// would otherwise get one of its own, up to eight per core, and each heap besides the first keeps
// up to kKeepFreeHeapBytes free at its end, which trimming does not reach: with two threads per
// pane, every round of panes that came and went left a few MB more behind. Four heaps bound
// that and still spread the panes' threads.
constexpr int kHeaps = 4;

// A path given relative to the daemon's start, made absolute: panes and agents run in folders of
// their own. An empty one is left as it is.
std::filesystem::path from_start_folder(const std::filesystem::path& path) {
  if (path.empty() || path.is_absolute()) return path;
  return std::filesystem::absolute(path);
}

}  // namespace

SupervisorConfig build_config(const args::Args& args) {
  SupervisorConfig config;
  std::filesystem::path default_socket = proto::default_socket_path();
  config.socket_path = args.socket ? *args.socket : default_socket;

  config.manifest_path =
      session_files::socket::served_manifest_path(config.socket_path, args.session_file);
  config.private_state_folder =
      !args.session_file && session_files::socket::same_path(config.socket_path, default_socket);

  if (args.workspace) {
    config.workspace = from_start_folder(*args.workspace).string();
  } else {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) base::throw_os_error(ec.value());
    config.workspace = cwd.string();
  }

  std::string program = "/bin/sh";
  if (args.command) {
    // A name without a slash is looked up on PATH; a relative path names a file from here.
    program = args.command->string();
    if (program.find('/') != std::string::npos) program = from_start_folder(program).string();
  } else if (const char* shell = std::getenv("SHELL"); shell && *shell) {
    program = shell;
  }

  if (args.auto_run_budget_seconds > kMaxAutoRunBudgetSeconds) {
    throw Error("--auto-run-budget-seconds must be at most 3600");
  }

  // The identity: what runs is what the digest describes, even when the file on disk has
  // been replaced since.
  platform::executable_path();
  proto::DaemonIdentity identity;
  identity.pid = static_cast<std::uint32_t>(::getpid());
  identity.executable_sha256 = proto::identity::file_sha256("/proc/self/exe");
  identity.instance_id = base::uuid_v4();

  config.agent_limits = supervisor::validate_agent_limits(
      args.max_active_agents, args.max_agents_per_workspace, args.max_queued_agents);

  config.shell_pane_template.pane_id = proto::split_tree::default_pane_id();
  config.shell_pane_template.program = program;
  config.shell_pane_template.args = args.argv;
  config.shell_pane_template.cwd = config.workspace;
  config.shell_pane_template.size = pane::PaneSize{24, 80, 0, 0};
  config.quiet_period = std::chrono::seconds(60);
  config.verification_policy.mode = args.verification_mode;
  config.verification_policy.auto_run_budget_secs = args.auto_run_budget_seconds;
  config.daemon_identity = std::move(identity);
  return config;
}

void run_daemon(const args::Args& args) {
  // A large pane's screens make lines and snapshots of tens of MB that live for a moment. By
  // default the allocator raises its threshold for giving a block a mapping of its own each
  // time such a block is freed, and from then on keeps blocks of that size in its heaps, trimmed
  // only past twice that: a pane flooding large screens would keep hundreds of MB resident
  // after they are gone. Fixed thresholds give large blocks back when they are freed.
  ::mallopt(M_MMAP_THRESHOLD, kMapOwnBlockBytes);
  ::mallopt(M_TRIM_THRESHOLD, kKeepFreeHeapBytes);
  ::mallopt(M_ARENA_MAX, kHeaps);
  serve(build_config(args));
}

void remove_owned_socket(const socket_bind::BoundSocket& bound) {
  struct stat st {};
  if (::lstat(bound.path.c_str(), &st) != 0) return;
  if (!S_ISSOCK(st.st_mode) || st.st_dev != bound.device || st.st_ino != bound.inode) return;
  if (::unlink(bound.path.c_str()) != 0) {
    log::warn(log::kTargetSocketBind, "failed to remove owned tolvo socket",
              {{"path", base::display_path(bound.path)}, {"error", base::os_error_text(errno)}});
  }
}

}  // namespace tolvo::supervisor::socket

/*
 * Finds the working directories of pane programs. probe_pane records a handle's child pid and
 * foreground group, and collect_pane_pids merges those ids. query_cwds then asks the platform, or
 * lsof on Apple systems, for each id's directory. Because the pane may change during that query,
 * probe_is_current compares the probe with the pane again before pick_cwd chooses a directory.
 * pane_working_directory runs these steps for a single pane.
 */
#include "supervisor/pane/working_directory.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/process.hpp"
#include "base/text.hpp"
#include "platform/process_info.hpp"
#include "supervisor/pane/pane.hpp"

namespace tolvo::supervisor::working_directory {

// A pane whose output has closed but whose exit is not yet recorded, or the reverse, still counts
// as live.
bool is_live(const pane::PaneHandle& handle) {
  return !(handle.output_closed() && handle.exit());
}

namespace {

constexpr std::chrono::milliseconds kLsofTimeout{1000};
constexpr std::size_t kLsofOutputCap = 1024 * 1024;

// Negative ids become none instead of wrapping to large unsigned values.
std::optional<std::uint32_t> to_id(std::optional<pid_t> id) {
  if (!id || *id < 0) return std::nullopt;
  return static_cast<std::uint32_t>(*id);
}

// A directory as the monitor accepts it: absolute, UTF-8, without control characters.
bool acceptable_path(std::string_view path) {
  return !path.empty() && path.front() == '/' && base::is_valid_utf8(path) &&
         !base::contains_control_character(path);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
  // An optional leading '+' is accepted. All remaining characters must be digits: "12a" or an
  // out-of-range value gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

PaneProbe probe_pane(std::shared_ptr<pane::PaneHandle> handle) {
  PaneProbe probe;
  probe.child_pid = to_id(handle->child_pid());
  probe.foreground_pgid = to_id(handle->foreground_process_group());
  probe.handle = std::move(handle);
  return probe;
}

std::vector<std::uint32_t> collect_pane_pids(const std::vector<PaneProbe>& probes) {
  std::vector<std::uint32_t> pids;
  for (const auto& probe : probes) {
    // The foreground group often equals the child pid (for example both 500). Sorting and unique
    // then leave [500], so no id is queried twice.
    if (probe.foreground_pgid) pids.push_back(*probe.foreground_pgid);
    if (probe.child_pid) pids.push_back(*probe.child_pid);
  }
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

CwdMap query_cwds(const std::vector<std::uint32_t>& pids) {
#if defined(__APPLE__)
  return query_lsof(pids);
#else
  CwdMap cwds;
  for (std::uint32_t pid : pids) {
    auto cwd = platform::process_cwd(static_cast<pid_t>(pid));
    if (cwd && acceptable_path(cwd->native())) cwds[pid] = cwd->native();
  }
  return cwds;
#endif
}

CwdMap query_lsof(const std::vector<std::uint32_t>& pids, const std::string& program) {
  if (pids.empty()) return {};
  base::Command command;
  command.program = program;
  // -a combines the selections, so only the cwd descriptor of the listed pids is reported. -Fpn0
  // gives pid and name fields, each ended by a NUL.
  command.args = {"-a", "-p", fmt::format("{}", fmt::join(pids, ",")), "-d", "cwd", "-Fpn0"};
  base::RunOptions options;
  options.timeout = kLsofTimeout;
  options.output_cap = kLsofOutputCap;
  options.grace = std::chrono::milliseconds(0);
  try {
    base::ProcessResult result = base::run_process(command, options);
    // lsof reports a failure when one of the processes had nothing to list: its status is no
    // guide, its output is.
    if (result.timed_out || result.cancelled) return {};
    return parse_lsof_cwds(result.out);
  } catch (const std::exception&) {
    return {};
  }
}

CwdMap parse_lsof_cwds(std::string_view output) {
  CwdMap cwds;
  std::optional<std::uint32_t> current;
  std::size_t start = 0;
  // Example: "p12\0n/tmp\0\np13\0n/x\0" yields {12: "/tmp", 13: "/x"}. The newline that lsof puts
  // between process sets is stripped from the front of the next field.
  while (start < output.size()) {
    std::size_t end = output.find('\0', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view field = output.substr(start, end - start);
    start = end + 1;
    if (!field.empty() && field.front() == '\n') field.remove_prefix(1);
    if (field.empty()) continue;
    std::string_view rest = field.substr(1);
    if (field.front() == 'p') {
      // An unparsable pid clears the current process, so the 'n' fields after it are dropped
      // instead of being credited to the previous pid.
      current = base::is_valid_utf8(rest) ? parse_pid(rest) : std::nullopt;
    } else if (field.front() == 'n' && current && acceptable_path(rest)) {
      cwds[*current] = std::string(rest);
    }
  }
  return cwds;
}

bool probe_is_current(const PaneProbe& probe, const std::shared_ptr<pane::PaneHandle>& current) {
  // The child or foreground group may have changed while directories were queried. Only a probe
  // that matches the pane as it is now is trusted.
  if (!current || current != probe.handle) return false;
  if (!is_live(*current)) return false;
  if (to_id(current->child_pid()) != probe.child_pid) return false;
  return to_id(current->foreground_process_group()) == probe.foreground_pgid;
}

std::optional<std::string> pick_cwd(const PaneProbe& probe, const CwdMap& cwds) {
  for (const auto& id : {probe.foreground_pgid, probe.child_pid}) {
    if (!id) continue;
    auto it = cwds.find(*id);
    // The directory is checked at pick time, so one that is gone falls back to the child's
    // directory.
    if (it != cwds.end() && is_directory(it->second)) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> pane_working_directory(const std::shared_ptr<pane::PaneHandle>& handle) {
  if (!handle || !is_live(*handle)) return std::nullopt;
  PaneProbe probe = probe_pane(handle);
  CwdMap cwds = query_cwds(collect_pane_pids({probe}));
  // Returns before the currency check when nothing was learnt, because there is nothing to pick
  // from.
  if (cwds.empty() || !probe_is_current(probe, handle)) return std::nullopt;
  return pick_cwd(probe, cwds);
}

}  // namespace tolvo::supervisor::working_directory

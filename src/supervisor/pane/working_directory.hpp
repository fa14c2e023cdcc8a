#pragma once

// The working directories of the panes' programs: what the pane monitor follows and what a
// split starts in.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::supervisor::pane {
class PaneHandle;
}

namespace tolvo::supervisor::working_directory {

// Live: not both the output ended and the exit seen.
bool is_live(const pane::PaneHandle& handle);

// What the monitor noted about a live pane before asking for working directories.
struct PaneProbe {
  std::optional<std::uint32_t> child_pid;
  std::optional<std::uint32_t> foreground_pgid;  // kept only when the terminal reports one >= 0
  std::shared_ptr<pane::PaneHandle> handle;
};

// Process id to working directory.
using CwdMap = std::map<std::uint32_t, std::string>;

PaneProbe probe_pane(std::shared_ptr<pane::PaneHandle> handle);

// The process ids to ask about (foreground groups and children), ascending, without repeats.
std::vector<std::uint32_t> collect_pane_pids(const std::vector<PaneProbe>& probes);

// The working directories of the processes, from /proc on Linux (lsof on macOS). Never fails:
// what cannot be learnt is left out.
CwdMap query_cwds(const std::vector<std::uint32_t>& pids);

// The lsof form: runs `<program> -a -p <pids joined by ","> -d cwd -Fpn0` with a 1 s deadline
// and parses its output; any failure gives an empty map.
CwdMap query_lsof(const std::vector<std::uint32_t>& pids,
                  const std::string& program = "/usr/sbin/lsof");

// lsof field output: NUL-ended fields; "p<pid>" starts a process, "n<path>" is its directory
// (absolute, UTF-8, no control characters); other fields are ignored.
CwdMap parse_lsof_cwds(std::string_view output);

// Whether the probe still describes the pane now in the table under its id: the same handle,
// still live, the same child and the same foreground group.
bool probe_is_current(const PaneProbe& probe, const std::shared_ptr<pane::PaneHandle>& current);

// The foreground group's directory when it exists, else the child's, else none.
std::optional<std::string> pick_cwd(const PaneProbe& probe, const CwdMap& cwds);

// The working directory of one pane now (for a split of it), or none.
std::optional<std::string> pane_working_directory(const std::shared_ptr<pane::PaneHandle>& handle);

}  // namespace tolvo::supervisor::working_directory

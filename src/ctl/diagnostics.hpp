#pragma once

// The doctor: every daemon socket beside the control tool's own, probed and reported. A probe
// only observes: it connects, reads the daemon's first two lines as plain JSON and closes,
// never writing a byte, so it works on daemons of any protocol generation.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/value.hpp"
#include "ctl/command.hpp"
#include "link/line_reader.hpp"

namespace tolvo::ctl::diagnostics {

// What a probe found at a socket path.
enum class SocketHealth : std::uint8_t {
  Active,        // a connection was accepted
  Stale,         // a socket file that nobody listens on
  Missing,       // nothing at the path
  Invalid,       // something that is not a socket
  Unresponsive,  // the path cannot be examined, or the connection timed out or failed otherwise
};
// The protocol generation of the daemon behind a socket.
enum class SocketRole : std::uint8_t { Current, Legacy, Unknown };

// "Active" … in text ("active" … in JSON).
std::string_view health_text(SocketHealth health);
std::string_view role_text(SocketRole role);

struct SocketDiagnostic {
  std::filesystem::path path;
  bool target = false;
  SocketHealth health = SocketHealth::Missing;
  SocketRole role = SocketRole::Unknown;
  std::optional<std::uint16_t> schema_version;
  std::optional<std::uint32_t> daemon_pid;
  std::optional<std::uint64_t> descendant_processes;
  std::optional<std::string> executable_sha256;
  std::optional<bool> build_matches_installed;
  std::uint64_t workspaces = 0;
  std::uint64_t panes = 0;
  std::uint64_t agents = 0;  // panes whose agent kind is a text other than "shell"
  std::optional<std::uint64_t> active_agents;
  std::optional<std::uint64_t> queued_agents;
  std::optional<bool> spawn_frozen;
  std::optional<std::string> note;  // why the probe did not complete
};

struct DoctorReport {
  std::uint16_t current_schema_version = 9;
  std::filesystem::path target_socket;  // as the caller gave it
  std::vector<SocketDiagnostic> sockets;

  // Pretty JSON, every member written (null for an absent value), no final newline. A path
  // that is not UTF-8 fails with "path contains invalid UTF-8 characters".
  std::string serialize() const;
};

// The target and every entry of its folder whose name is UTF-8, starts with "tolvo" and has
// the extension "sock" in any case, each probed in turn, ordered component by component. A
// missing folder gives the target alone; a folder that cannot be listed otherwise throws the
// system's error.
DoctorReport build_doctor_report(const std::filesystem::path& target);

// One socket: examined without following a link, connected within 500 ms, its first two
// lines read within 500 ms each. Never throws. `installed_sha256` (the digest of tolvod beside
// this program) and `process_table` ("pid ppid" lines) are optional inputs.
SocketDiagnostic probe_socket(const std::filesystem::path& path,
                              const std::optional<std::string>& installed_sha256,
                              const std::optional<std::string>& process_table, bool target);

// One line read as any JSON value. The text stays with the value (the parsed value points
// into it), so a ProbeLine can be moved but the text is never copied.
struct ProbeLine {
  std::unique_ptr<std::string> text;
  json::Document doc;
  json::ValueRef value() const { return doc.root(); }
};

// The next line within 500 ms, its newline and one carriage return before it removed, parsed
// as one JSON value. Nothing when the time passes, the stream ends or fails, or the line is
// not UTF-8 JSON; never throws.
std::optional<ProbeLine> read_probe_line(link::LineReader& reader);

// Sets workspaces, panes, agents and the spawn budget's fields from a snapshot value.
void snapshot_counts(SocketDiagnostic& diagnostic, json::ValueRef snapshot);

// The processes below `pid` in a table of "pid ppid" lines (fields split at white space,
// further fields ignored, lines that do not start with two unsigned 32-bit numbers skipped),
// each counted once whatever cycles the table holds.
std::uint64_t count_descendants(std::string_view process_table, std::uint32_t pid);

}  // namespace tolvo::ctl::diagnostics

namespace tolvo::ctl {

// The doctor report as text: a header, a line per socket, and its note when it has one.
// Paths and notes carry no control characters.
std::string doctor_text(const diagnostics::DoctorReport& report);
void print_doctor_text(const diagnostics::DoctorReport& report);

// doctor: the report for the socket in use, as text or (--json) as pretty JSON.
void run_doctor(const Doctor& command, const std::filesystem::path& socket);

}  // namespace tolvo::ctl

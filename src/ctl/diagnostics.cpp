/*
 * Implements the doctor. build_doctor_report gathers candidate socket paths beside the target,
 * reads the installed tolvod digest and the process table once, and runs probe_socket on each
 * path. A probe classifies the path with lstat and a connect attempt. It then reads the daemon's
 * hello and snapshot lines through read_probe_line and fills identity and counts from them with
 * read_identity and snapshot_counts. Fields that are absent or malformed leave only optional
 * members empty. The finished report is written either as pretty JSON through the record
 * descriptions below or as text by doctor_text.
 */
#include "ctl/diagnostics.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json/codec.hpp"
#include "base/json/reader.hpp"
#include "base/json/writer.hpp"
#include "base/lowercase.hpp"
#include "base/os_error.hpp"
#include "base/path_components.hpp"
#include "base/text.hpp"
#include "base/unique_fd.hpp"
#include "ctl/output.hpp"
#include "ctl/socket.hpp"
#include "platform/process_info.hpp"
#include "platform/process_table.hpp"
#include "platform/unix_socket.hpp"
#include "proto/identity.hpp"
#include "proto/server_message_json.hpp"
#include "session_files/paths.hpp"

namespace tolvo::ctl::diagnostics {

// The report as the doctor writes it: every member in table order, null for an absent value.
TOLVO_JSON_ENUM_NAMES(diagnostics::SocketHealth, "active", "stale", "missing", "invalid",
                      "unresponsive");
// The names follow enumerator order, as the health names above do.
TOLVO_JSON_ENUM_NAMES(diagnostics::SocketRole, "current", "legacy", "unknown");
TOLVO_JSON_RECORD(diagnostics::SocketDiagnostic, "SocketDiagnostic", field<&R::path>("path"),
                  field<&R::target>("target"), field<&R::health>("health"), field<&R::role>("role"),
                  field<&R::schema_version>("schema_version"), field<&R::daemon_pid>("daemon_pid"),
                  field<&R::descendant_processes>("descendant_processes"),
                  field<&R::executable_sha256>("executable_sha256"),
                  field<&R::build_matches_installed>("build_matches_installed"),
                  field<&R::workspaces>("workspaces"), field<&R::panes>("panes"),
                  field<&R::agents>("agents"), field<&R::active_agents>("active_agents"),
                  field<&R::queued_agents>("queued_agents"),
                  field<&R::spawn_frozen>("spawn_frozen"), field<&R::note>("note"));
TOLVO_JSON_RECORD(diagnostics::DoctorReport, "DoctorReport",
                  field<&R::current_schema_version>("current_schema_version"),
                  field<&R::target_socket>("target_socket"), field<&R::sockets>("sockets"));

}  // namespace tolvo::ctl::diagnostics

namespace tolvo::ctl::diagnostics {

namespace {

using namespace std::chrono_literals;

// One budget serves the connect's full-queue wait and each of the two line reads, so a probe of a
// silent daemon takes roughly 1.5 s at most.
constexpr auto kProbeTimeout = 500ms;
constexpr std::size_t kProbeReadBuffer = 8192;

// Indexed by the enum's value through at(), so the order must match SocketHealth's enumerators; a
// value past the end throws std::out_of_range.
constexpr std::array<std::string_view, 5> kHealthText = {"Active", "Stale", "Missing", "Invalid",
                                                         "Unresponsive"};
constexpr std::array<std::string_view, 3> kRoleText = {"Current", "Legacy", "Unknown"};

// ---- candidates ----------------------------------------------------------------------------

bool is_candidate_name(std::string_view name) {
  // "tolvo-dev.SOCK" passes, while "tolvo.sock.bak" (text after the last dot is "bak") and "tolvo"
  // (no dot) do not.
  if (!name.starts_with("tolvo") || !base::is_valid_utf8(name)) return false;
  auto dot = name.rfind('.');
  return dot != std::string_view::npos && base::to_lowercase(name.substr(dot + 1)) == "sock";
}

// The target first, so that a sibling spelled the same way never takes its place.
std::vector<std::filesystem::path> candidates(const std::filesystem::path& target) {
  // Keyed by path components, so entries come out ordered component by component and two spellings
  // with the same components collapse to one; emplace keeps the first, which is the target.
  std::map<std::vector<std::string>, std::filesystem::path> set;
  set.emplace(base::path_components(target), target);
  const std::filesystem::path folder = target.parent_path();
  // The root has no folder above it. A bare file name has the empty folder, which is not found,
  // as the current folder is not meant.
  if (target.has_relative_path()) {
    // closedir runs when the pointer leaves scope, including when an error is thrown while
    // reading.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) {
      // A missing folder gives the target alone rather than an error.
      if (errno == ENOENT) return {target};
      base::throw_last_os_error();
    }
    for (;;) {
      // errno is cleared before each readdir because a null result means both end of folder and
      // failure, and only errno tells them apart.
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (!entry) {
        if (errno != 0) base::throw_last_os_error();
        break;
      }
      std::string_view name = entry->d_name;
      if (!is_candidate_name(name)) continue;
      // The entry is joined to the folder as given, so a relative target yields relative
      // candidates.
      auto path = folder / std::string(name);
      set.emplace(base::path_components(path), std::move(path));
    }
  }
  std::vector<std::filesystem::path> out;
  out.reserve(set.size());
  for (auto& [key, path] : set)
    out.push_back(std::move(path));
  return out;
}

// The digest of the tolvod installed beside this program, when it can be read.
std::optional<std::string> installed_build_sha256() {
  // Any failure, from locating this program to reading the file, leaves the digest absent, and
  // build_matches_installed then stays unset.
  try {
    return proto::identity::file_sha256(platform::executable_path().parent_path() / "tolvod");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// ---- one probe -----------------------------------------------------------------------------

// The member `key` of an object, the last one where a key is repeated (as a map keeps it).
std::optional<json::ValueRef> member(json::ValueRef v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  std::optional<json::ValueRef> found;
  for (auto m : v.members()) {
    // The scan continues past a match, so {"a":1,"a":2} yields 2.
    if (m.key == key) found = m.value;
  }
  return found;
}

// The value at a path of object keys (a JSON pointer without arrays or escapes).
std::optional<json::ValueRef> at(json::ValueRef v, std::initializer_list<std::string_view> keys) {
  // With no keys the value itself is returned; a non-object partway along ends in nothing through
  // member.
  std::optional<json::ValueRef> cur = v;
  for (auto key : keys) {
    cur = member(*cur, key);
    if (!cur) return std::nullopt;
  }
  return cur;
}

// A number written without sign, fraction or exponent that fits in 64 bits.
std::optional<std::uint64_t> non_negative_integer(std::optional<json::ValueRef> v) {
  // Only the parser's Unsigned kind qualifies, so 3 gives a number while -3 or "3" give nothing.
  if (!v || v->kind() != json::Kind::Unsigned) return std::nullopt;
  return v->as_unsigned();
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares b with the headroom above a instead of adding, so the sum never wraps: max-1 plus 5
  // gives max.
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Each identity field is set only when present with the right type and range; the others stay
// absent.
void read_identity(SocketDiagnostic& d, json::ValueRef hello,
                   const std::optional<std::string>& installed_sha256,
                   const std::optional<std::string>& process_table) {
  if (auto version = non_negative_integer(member(hello, "schema_version"));
      version && *version <= std::numeric_limits<std::uint16_t>::max()) {
    d.schema_version = static_cast<std::uint16_t>(*version);
    d.role = *version == proto::kSchemaVersion ? SocketRole::Current : SocketRole::Legacy;
  }
  if (auto pid = non_negative_integer(at(hello, {"daemon_identity", "pid"}));
      pid && *pid <= std::numeric_limits<std::uint32_t>::max()) {
    d.daemon_pid = static_cast<std::uint32_t>(*pid);
  }
  if (auto digest = at(hello, {"daemon_identity", "executable_sha256"});
      digest && digest->is_string()) {
    d.executable_sha256 = std::string(digest->as_string());
  }
  // Compared only when both digests are known, so the match stays absent rather than false
  // otherwise.
  if (d.executable_sha256 && installed_sha256) {
    d.build_matches_installed = *d.executable_sha256 == *installed_sha256;
  }
  if (process_table && d.daemon_pid) {
    d.descendant_processes = count_descendants(*process_table, *d.daemon_pid);
  }
}

}  // namespace

std::string_view health_text(SocketHealth health) {
  return kHealthText.at(static_cast<std::size_t>(health));
}
std::string_view role_text(SocketRole role) {
  return kRoleText.at(static_cast<std::size_t>(role));
}

std::optional<ProbeLine> read_probe_line(link::LineReader& reader) {
  // Every exception, from the reader, the deadline or the parser, becomes nothing, so one bad line
  // never makes a probe throw.
  try {
    auto result = reader.read_line(base::Deadline::after(kProbeTimeout));
    if (result.status != link::LineReader::Status::kLine) return std::nullopt;
    // The text lives on the heap so the document's references into it survive when the ProbeLine
    // moves; a std::string held directly could relocate short text on a move.
    ProbeLine line{std::make_unique<std::string>(std::move(result.text)), {}};
    // Only one trailing carriage return is removed, so "x\r\r" keeps one.
    if (!line.text->empty() && line.text->back() == '\r') line.text->pop_back();
    if (!base::is_valid_utf8(*line.text)) return std::nullopt;
    json::parse_into(line.doc, *line.text);
    return line;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void snapshot_counts(SocketDiagnostic& d, json::ValueRef snapshot) {
  // Counts walk session.workspaces[].tabs[].panes[]; a workspace or tab without an array under the
  // expected key is skipped rather than failing the whole count, while the workspace total counts
  // every element.
  if (auto workspaces = at(snapshot, {"session", "workspaces"});
      workspaces && workspaces->is_array()) {
    d.workspaces = workspaces->size();
    for (auto workspace : workspaces->elements()) {
      auto tabs = member(workspace, "tabs");
      if (!tabs || !tabs->is_array()) continue;
      for (auto tab : tabs->elements()) {
        auto panes = member(tab, "panes");
        if (!panes || !panes->is_array()) continue;
        // Pane and agent totals saturate instead of wrapping.
        d.panes = saturating_add(d.panes, panes->size());
        for (auto pane : panes->elements()) {
          auto kind = at(pane, {"agent", "kind"});
          if (kind && kind->is_string() && kind->as_string() != "shell") {
            d.agents = saturating_add(d.agents, 1);
          }
        }
      }
    }
  } else {
    // Without a workspace array, workspaces is zero and the pane and agent totals stay as they
    // were.
    d.workspaces = 0;
  }
  // Budget values that are absent or not unsigned integers leave these empty; frozen is taken only
  // from a boolean.
  d.active_agents = non_negative_integer(at(snapshot, {"spawn_budget", "active_agents"}));
  d.queued_agents = non_negative_integer(at(snapshot, {"spawn_budget", "queued_agents"}));
  if (auto frozen = at(snapshot, {"spawn_budget", "frozen"}); frozen && frozen->is_bool()) {
    d.spawn_frozen = frozen->as_bool();
  }
}

std::uint64_t count_descendants(std::string_view table, std::uint32_t pid) {
  // Accepts only a whole field of decimal digits that fits in 32 bits: "42" parses, while "42a",
  // "-1" and "4294967296" do not.
  auto number = [](std::string_view field) -> std::optional<std::uint32_t> {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 10);
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
  };
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
  while (!table.empty()) {
    auto nl = table.find('\n');
    std::string_view line = table.substr(0, nl);
    // A last line without a newline takes the rest of the table.
    table.remove_prefix(nl == std::string_view::npos ? table.size() : nl + 1);
    std::array<std::string_view, 2> fields;
    std::size_t count = 0;
    constexpr std::string_view kBlank = " \t\n\v\f\r";
    // Collects at most two blank-separated fields, so "  42   1 S" gives "42" and "1".
    for (std::size_t i = line.find_first_not_of(kBlank); i != std::string_view::npos && count < 2;
         i = line.find_first_not_of(kBlank, i)) {
      std::size_t j = std::min(line.find_first_of(kBlank, i), line.size());
      fields[count++] = line.substr(i, j - i);
      i = j;
    }
    if (count < 2) continue;
    auto child = number(fields[0]);
    auto parent = number(fields[1]);
    // A line whose first two fields are not both numbers adds no edge.
    if (child && parent) children[*parent].push_back(*child);
  }
  std::uint64_t descendants = 0;
  std::deque<std::uint32_t> queue{pid};
  // seen keeps a child from being counted twice when several paths or a cycle reach it, and so
  // also ends the walk. With lines "10 1", "11 10" and "12 10" and pid 1, the result is 3.
  std::unordered_set<std::uint32_t> seen;
  while (!queue.empty()) {
    auto it = children.find(queue.front());
    queue.pop_front();
    if (it == children.end()) continue;
    for (auto child : it->second) {
      if (!seen.insert(child).second) continue;
      ++descendants;
      queue.push_back(child);
    }
  }
  return descendants;
}

SocketDiagnostic probe_socket(const std::filesystem::path& path,
                              const std::optional<std::string>& installed_sha256,
                              const std::optional<std::string>& process_table, bool target) {
  SocketDiagnostic d;
  d.path = path;
  // Path and target are set before any early return, so every outcome names its socket.
  d.target = target;

  struct stat st {};
  // lstat examines the path itself, so a symbolic link, even one to a live socket, is reported
  // Invalid.
  if (::lstat(path.c_str(), &st) != 0) {
    const int error = errno;
    if (error == ENOENT) {
      d.health = SocketHealth::Missing;
    } else {
      // Any failure other than a missing path is Unresponsive, with the system's text as the note.
      d.health = SocketHealth::Unresponsive;
      d.note = base::os_error_text(error);
    }
    return d;
  }
  if (!S_ISSOCK(st.st_mode)) {
    d.health = SocketHealth::Invalid;
    d.note = "path exists but is not a Unix socket";
    return d;
  }

  base::UniqueFd fd;
  try {
    platform::UnixConnectOptions options;
    options.full_queue_timeout = kProbeTimeout;
    fd = platform::connect_unix(path.native(), options);
  } catch (const base::OsError& e) {
    // A missing file or a refused connection means nobody listens there, which is reported as
    // Stale.
    if (e.code() == ENOENT || e.code() == ECONNREFUSED) {
      d.health = SocketHealth::Stale;
      d.note = "socket file has no listening daemon";
    } else if (e.code() == EAGAIN) {
      d.health = SocketHealth::Unresponsive;
      d.note = "connection probe timed out";
    } else {
      d.health = SocketHealth::Unresponsive;
      d.note = e.what();
    }
    return d;
  } catch (const std::exception& e) {
    d.health = SocketHealth::Unresponsive;
    d.note = e.what();
    return d;
  }

  // Active depends only on the accepted connection; unreadable lines add a note but do not change
  // it.
  d.health = SocketHealth::Active;
  link::LineReader reader(fd.get(), socket::kMaxServerLine, kProbeReadBuffer);
  auto hello = read_probe_line(reader);
  // The snapshot is read even when the hello failed, but it is used only together with a hello.
  auto snapshot = read_probe_line(reader);
  if (!hello) {
    d.note = "daemon accepted a connection but sent no readable hello";
    return d;
  }
  read_identity(d, hello->value(), installed_sha256, process_table);
  if (snapshot) {
    // Counts come from the snapshot line's "snapshot" member; without that member they keep their
    // defaults.
    if (auto value = member(snapshot->value(), "snapshot")) snapshot_counts(d, *value);
  }
  return d;
}

// The digest and process table are gathered once and shared by every probe. The target flag
// compares components, so a candidate counts as the target whenever its components match, even if
// its spelling differs.
DoctorReport build_doctor_report(const std::filesystem::path& target) {
  DoctorReport report;
  report.current_schema_version = proto::kSchemaVersion;
  report.target_socket = target;
  auto paths = candidates(target);
  const auto installed = installed_build_sha256();
  const auto table = platform::process_table();
  const auto target_components = base::path_components(target);
  for (const auto& path : paths) {
    report.sockets.push_back(
        probe_socket(path, installed, table, base::path_components(path) == target_components));
  }
  return report;
}

std::string DoctorReport::serialize() const {
  return json::to_json(*this, /*pretty=*/true);
}

}  // namespace tolvo::ctl::diagnostics

namespace tolvo::ctl {

namespace {

// The middle dot separates fields in the text report, and the em dash stands for an absent value.
constexpr std::string_view kSeparator = " \u00b7 ";
constexpr std::string_view kAbsent = "\u2014";

template <class T>
std::string or_dash(const std::optional<T>& value) {
  return value ? std::to_string(*value) : std::string(kAbsent);
}

}  // namespace

std::string doctor_text(const diagnostics::DoctorReport& report) {
  std::string out = "tolvo doctor" + std::string(kSeparator) + "schema " +
                    std::to_string(report.current_schema_version) + std::string(kSeparator) +
                    text_value(base::display_path(report.target_socket)) + "\n";
  // A socket line reads, for example, "- Current/Active target · tolvo.sock · pid 42 · descendants
  // 3 · panes 5 · agents 2 · queue —" when no queue count was found.
  for (const auto& s : report.sockets) {
    out += "- ";
    out += diagnostics::role_text(s.role);
    out += '/';
    out += diagnostics::health_text(s.health);
    out += ' ';
    out += s.target ? "target" : "sibling";
    out += kSeparator;
    out += text_value(base::display_path(s.path));
    out += kSeparator;
    out += "pid " + or_dash(s.daemon_pid);
    out += kSeparator;
    out += "descendants " + or_dash(s.descendant_processes);
    out += kSeparator;
    out += "panes " + std::to_string(s.panes);
    out += kSeparator;
    out += "agents " + std::to_string(s.agents);
    out += kSeparator;
    out += "queue " + or_dash(s.queued_agents);
    out += '\n';
    // A note goes on its own indented line under its socket.
    if (s.note) out += "  " + text_value(*s.note) + "\n";
  }
  return out;
}

void print_doctor_text(const diagnostics::DoctorReport& report) {
  write_stdout(doctor_text(report));
}

void run_doctor(const Doctor& command, const std::filesystem::path& socket) {
  auto report = diagnostics::build_doctor_report(socket);
  if (command.json) {
    // serialize leaves off the final newline, so it is added here.
    write_json(report.serialize() + "\n");
  } else {
    print_doctor_text(report);
  }
}

}  // namespace tolvo::ctl

/*
 * Reads from the local daemon over its private socket. Each read connects, takes a hello frame
 * that must carry the expected schema version, then takes one snapshot frame. read_view makes a
 * creation view that keeps the open stream. read_catalog flattens the snapshot's workspaces, tabs
 * and panes into catalog entries with cleaned labels and stable ids. Both public entry points run
 * under async::with_deadline; the catalog one turns an elapsed deadline into its own timeout
 * message.
 */
#include "remote/local/daemon_view.hpp"

#include "base/digest.hpp"
#include "base/error.hpp"
#include "base/json/writer.hpp"
#include "base/text.hpp"
#include "remote/core/async.hpp"
#include "remote/core/labels.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/history/entry.hpp"
#include "remote/local/live_sessions.hpp"
#include "remote/local/records/catalog.hpp"
#include "remote/local/records/daemon_hello.hpp"

namespace tolvo::remote {

namespace asio = boost::asio;
using asio::awaitable;
using std::filesystem::path;

namespace {

// Both readers reject a hello with any other schema version.
constexpr std::uint16_t kSchemaVersion = 9;

awaitable<local::BufferedStream> connect_private(path socket) {
  co_return local::BufferedStream(
      co_await local::connect_daemon_socket(std::move(socket), /*private_socket=*/true));
}

awaitable<creation::DaemonView> read_view(path socket) {
  local::BufferedStream stream = co_await connect_private(std::move(socket));
  // The hello and the snapshot are read with separate frame limits.
  const std::string hello_line = co_await local::read_frame(stream, local::kHelloFrameLimit);
  const Hello hello = wire::parse_hello(hello_line);
  if (hello.type != "hello" || hello.schema_version != kSchemaVersion) {
    throw remote_error::msg("unsupported daemon");
  }
  // The creation view needs an instance id of visible ASCII, and a daemon without one is told to
  // upgrade; read_catalog accepts its absence.
  if (!hello.daemon_identity || !hello.daemon_identity->instance_id ||
      !local::is_visible_ascii_id(*hello.daemon_identity->instance_id)) {
    throw remote_error::msg("daemon upgrade required");
  }
  const std::string line = co_await local::read_frame(stream, local::kDaemonLineLimit);
  creation::Frame frame = wire::deserialize_creation_frame(line);
  if (frame.type != "snapshot" || !frame.snapshot) throw remote_error::msg("missing snapshot");
  // The stream moves into the view, so the connection stays open with it.
  co_return creation::DaemonView{std::move(*frame.snapshot), *hello.daemon_identity->instance_id,
                                 std::move(stream)};
}

// The last component of a folder when it is an ordinary name in UTF-8, cleaned.
std::string project_label(std::string_view working_dir) {
  const path folder(working_dir);
  const path last = folder.filename();
  const std::string name = last.native();
  // Empty names, ".", ".." and invalid UTF-8 give no project; "/a/b/" has an empty filename and so
  // gives none.
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) return {};
  return catalog::sanitize_label(name);
}

std::vector<catalog::CatalogPane> walk_catalog(const catalog::Snapshot& snapshot,
                                               const path& socket,
                                               const std::optional<std::string>& instance_id,
                                               const path& home) {
  std::vector<catalog::CatalogPane> panes;
  for (const auto& workspace : snapshot.session.workspaces) {
    for (const auto& tab : workspace.tabs) {
      for (const auto& pane : tab.panes) {
        // Checked before adding, so a snapshot with more than kMaxCatalogPanes panes fails whole
        // rather than being cut.
        if (panes.size() >= catalog::kMaxCatalogPanes) {
          throw remote_error::msg("catalog pane limit reached");
        }
        if (!local::is_visible_ascii_id(pane.id)) {
          throw remote_error::msg("invalid catalog pane identity");
        }
        catalog::CatalogPane entry;
        // The id depends on the socket path, the instance id and the pane id together.
        entry.id = catalog::catalog_pane_id(socket, instance_id, pane.id);
        entry.pane_id = pane.id;
        entry.daemon_instance_id = instance_id;
        entry.title = catalog::sanitize_label(pane.title);
        entry.project = project_label(pane.working_dir);
        entry.directory = history::to_display_string(pane.working_dir, home);
        entry.phase = catalog::sanitize_label(pane.state);
        entry.workspace = catalog::sanitize_label(workspace.name);
        entry.tab = catalog::sanitize_label(tab.name);
        panes.push_back(std::move(entry));
      }
    }
  }
  return panes;
}

awaitable<std::vector<catalog::CatalogPane>> read_catalog(path socket, path home) {
  local::BufferedStream stream = co_await connect_private(socket);
  const std::string hello_line = co_await local::read_frame(stream, local::kHelloFrameLimit);
  const Hello hello = wire::parse_hello(hello_line);
  if (hello.type != "hello" || hello.schema_version != kSchemaVersion) {
    throw remote_error::msg("unsupported catalog daemon");
  }
  std::optional<std::string> instance_id;
  // An absent identity or instance id stays absent; it is hashed and written as null.
  if (hello.daemon_identity) instance_id = hello.daemon_identity->instance_id;
  const std::string line = co_await local::read_frame(stream, local::kDaemonLineLimit);
  const catalog::Envelope envelope = wire::deserialize_catalog_envelope(line);
  if (envelope.type != "snapshot") throw remote_error::msg("catalog snapshot unavailable");
  co_return walk_catalog(envelope.snapshot, socket, instance_id, home);
}

}  // namespace

awaitable<creation::DaemonView> creation::fetch_daemon_snapshot(
    path socket, std::chrono::steady_clock::duration timeout) {
  co_return co_await async::with_deadline(read_view(std::move(socket)), timeout);
}

std::string catalog::sanitize_label(std::string_view text) {
  return clean_label(text, kLabelLimit);
}

std::string catalog::catalog_pane_id(const path& socket,
                                     const std::optional<std::string>& instance_id,
                                     std::string_view pane_id) {
  // The socket path must be valid UTF-8 to be written as a JSON string.
  if (!base::is_valid_utf8(socket.native())) {
    throw remote_error::msg("path contains invalid UTF-8 characters");
  }
  // Hashing a JSON array keeps the parts apart, so different triples cannot run together into the
  // same text.
  json::Writer w;
  w.begin_array();
  w.string(socket.native());
  if (instance_id) {
    w.string(*instance_id);
  } else {
    w.null();
  }
  w.string(pane_id);
  w.end_array();
  return "pane-" + base::sha256_hex(w.view());
}

awaitable<std::vector<catalog::CatalogPane>> catalog::read_pane_catalog(
    std::optional<path> socket, path home, std::chrono::steady_clock::duration timeout) {
  if (!socket) throw remote_error::msg("no daemon configured for catalog");
  try {
    co_return co_await async::with_deadline(read_catalog(std::move(*socket), std::move(home)),
                                            timeout);
  } catch (const tolvo::Error& e) {
    // Only the deadline error is swallowed; it falls out of the try and is replaced by
    // kCatalogTimedOut, and every other error passes through unchanged.
    if (std::string_view(e.what()) != remote_error::kDeadlineElapsed) throw;
  }
  throw remote_error::msg(remote_error::kCatalogTimedOut);
}

json::Value catalog::to_value(const CatalogPane& pane) {
  json::Value value = json::Value::empty_object();
  value.set("id", pane.id);
  value.set("paneId", pane.pane_id);
  // Null when the daemon gave no instance id.
  value.set("daemonInstanceId",
            pane.daemon_instance_id ? json::Value(*pane.daemon_instance_id) : json::Value());
  value.set("title", pane.title);
  value.set("project", pane.project);
  value.set("directory", pane.directory);
  value.set("phase", pane.phase);
  value.set("workspace", pane.workspace);
  value.set("tab", pane.tab);
  return value;
}

}  // namespace tolvo::remote

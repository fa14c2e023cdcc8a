/*
 * Lists the live zep sessions registered in a private runtime folder, and forwards a phone's
 * request to the one session it names. Each registration file gives a session's daemon socket,
 * daemon instance, pane and run. A session counts only when that daemon's greeting reports the
 * same instance and still lists the pane, and the session's own hello names the same instance,
 * pane and run. list_sessions reads each daemon once for the whole list and checks the sessions
 * with bounded concurrency. handle_session_request turns each failure into a failed reply with a
 * code and never throws the cause.
 */
#include "remote/local/live_sessions.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/digest.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "remote/config/config.hpp"
#include "remote/config/internal.hpp"
#include "remote/core/async.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/history/order.hpp"
#include "remote/local/records/live_session.hpp"

namespace tolvo::remote::local {

namespace asio = boost::asio;
using asio::awaitable;

namespace {

constexpr std::string_view kUnsupportedMessage = "새 작업은 계정으로 연결한 Mac에서 지원합니다.";

// What a daemon's greeting says of the panes it hosts: its instance and its panes' ids.
struct DaemonPanes {
  std::optional<std::string> instance_id;
  std::set<std::string, std::less<>> pane_ids;
};

// The daemon is only listened to: its greeting, then its first snapshot. When `expected_instance`
// is given, a daemon of another instance ends the call before its snapshot is read.
awaitable<DaemonPanes> read_daemon_panes(std::string mux_socket,
                                         std::optional<std::string> expected_instance,
                                         SessionTimeouts timeouts) {
  // The daemon socket is checked as owner-only (private_socket false); the session socket in
  // open_live_session must pass the private resource rule instead.
  const ConnectOptions connect{.timeout = timeouts.connect, .after_checks = {}};
  BufferedStream daemon(
      co_await connect_daemon_socket(std::move(mux_socket), /*private_socket=*/false, connect));
  const std::string hello_line = co_await read_frame(daemon, kHelloFrameLimit);
  const MuxHello hello = remote_error::with_context(
      "unsupported daemon hello", [&] { return wire::parse_mux_hello(hello_line); });
  // The schema version is checked before the identity, so a daemon of another schema reports
  // "unsupported daemon schema" even when it has no identity.
  if (hello.schema_version != kDaemonSchemaVersion) {
    throw remote_error::msg("unsupported daemon schema");
  }
  if (!hello.daemon_identity) throw remote_error::msg("daemon upgrade required");
  DaemonPanes panes;
  panes.instance_id = hello.daemon_identity->instance_id;
  // The instance is compared before the snapshot is read, so a daemon of another instance ends the
  // call without its snapshot line, which may be up to kDaemonLineLimit bytes, being read.
  if (expected_instance && panes.instance_id != *expected_instance) {
    throw remote_error::msg("daemon instance changed");
  }
  const std::string snapshot_line = co_await read_frame(daemon, kDaemonLineLimit);
  const MuxSnapshot snapshot = remote_error::with_context(
      "daemon snapshot unavailable", [&] { return wire::parse_mux_snapshot(snapshot_line); });
  // Pane ids from every workspace and tab go into one set, so a pane id listed twice is kept once.
  for (const auto& workspace : snapshot.snapshot.session.workspaces) {
    for (const auto& tab : workspace.tabs) {
      for (const auto& pane : tab.panes)
        panes.pane_ids.insert(pane.id);
    }
  }
  co_return panes;
}

// The registration names this very daemon instance and a pane it still has.
void confirm_on_daemon(const DaemonPanes& daemon, const Registration& registration) {
  // This compares an optional with a string, so a daemon without an instance id never matches a
  // registration.
  if (daemon.instance_id != registration.daemon_instance_id) {
    throw remote_error::msg("daemon instance changed");
  }
  if (!daemon.pane_ids.contains(registration.pane_id)) {
    throw remote_error::msg("pane no longer exists");
  }
}

// Opens the session's socket; its hello must name the registration's instance, pane and run.
awaitable<LiveSession> open_live_session(path runtime_dir, Registration registration,
                                         SessionTimeouts timeouts) {
  const ConnectOptions connect{.timeout = timeouts.connect, .after_checks = {}};
  BufferedStream zep(co_await connect_daemon_socket(runtime_dir / registration.socket_name,
                                                    /*private_socket=*/true, connect));
  const std::string hello_line = co_await read_frame(zep, kHelloFrameLimit);
  const ZepHello hello = remote_error::with_context(
      "invalid zep hello", [&] { return wire::parse_zep_hello(hello_line); });
  // All four fields must match. A socket at the registered name that answers for another run, pane
  // or daemon instance is refused before any call is written to it.
  if (hello.schema != kZepControlSchema ||
      hello.target.daemon_instance_id != registration.daemon_instance_id ||
      hello.target.pane_id != registration.pane_id ||
      hello.target.zep_run_id != registration.zep_run_id) {
    throw remote_error::msg("live zep target mismatch");
  }
  co_return LiveSession{std::move(zep), hello.target};
}

// A JSON number that is a non-negative integer of 64 bits.
std::optional<std::uint64_t> unsigned_integer(const json::Value& value) {
  if (!value.is_number()) return std::nullopt;
  const std::string& token = value.number_text();
  std::uint64_t out = 0;
  // from_chars into an unsigned type rejects a leading minus sign. The end check rejects a partial
  // parse. For example, "-1" gives an error, "1.5" stops at the dot, and "18446744073709551616" is
  // out of range; all three give nullopt.
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
  if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
  return out;
}

json::Value unavailable_entry() {
  json::Value entry = json::Value::empty_object();
  entry.set("paneId", nullptr);
  entry.set("reason", kUnavailableReason);
  return entry;
}

// The run ids of the registrations in the folder, in folder order: names "<UUID>.json", each
// once, at most 32, among the first 256 entries.
std::vector<std::string> registered_run_ids(const path& runtime_dir) {
  // O_NOFOLLOW and O_DIRECTORY make a symlink or a non-folder at the path fail with an OS error.
  base::UniqueFd fd(::open(runtime_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) base::throw_last_os_error();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd.get()), ::closedir);
  if (!dir) base::throw_last_os_error();
  // The descriptor is released only after fdopendir succeeds. On failure the UniqueFd still closes
  // it; on success closedir does.
  fd.release();  // the DIR owns it now

  std::vector<std::string> run_ids;
  std::set<std::string, std::less<>> seen;
  std::size_t examined = 0;
  while (examined < kMaxDirectoryEntries && run_ids.size() < kMaxListedSessions) {
    // errno is cleared first, because readdir returns null both at the end of the folder and on an
    // error, and only errno tells the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) base::throw_last_os_error();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // "." and ".." do not count toward the entry limit; every other entry does, even when it is
    // skipped.
    ++examined;
    if (name.size() < 5 || !name.ends_with(".json") || !base::is_valid_utf8(name)) continue;
    const std::string_view stem = name.substr(0, name.size() - 5);
    // The stem must parse as a UUID, and the seen set drops a stem that was already listed.
    if (!base::parse_uuid(stem) || !seen.emplace(stem).second) continue;
    run_ids.emplace_back(stem);
  }
  return run_ids;
}

// One session of the list, its registration read and confirmed with its daemon's greeting:
// opened and asked for its snapshot.
awaitable<json::Value> check_session(path runtime_dir, Registration registration,
                                     SessionTimeouts timeouts) {
  LiveSession session =
      co_await open_live_session(std::move(runtime_dir), std::move(registration), timeouts);
  // The call gets a fresh UUID as its id; call_zep refuses a reply that carries any other id.
  HostCall call{base::uuid_v4(), host_request::Snapshot{session.target}};
  HostReply reply = co_await call_zep(session, call);
  if (!reply.ok) throw remote_error::msg("zep snapshot failed");
  if (!reply.data) throw remote_error::msg("zep snapshot missing");
  const json::Value* target = reply.data->find("target");
  // The reply's target must equal the target the session's hello named, so a session that has
  // moved on between the hello and the snapshot is refused.
  if (!target || *target != wire::target_to_value(session.target)) {
    throw remote_error::msg("snapshot target changed");
  }
  co_return session_entry(session.target, *reply.data);
}

// Runs `task(i)` for i in [0, count), at most kChecksInFlight at once.
template <class Task>
awaitable<void> at_most_in_flight(std::size_t count, Task task) {
  // All workers share this counter and each takes the next index in turn. If there are 7 tasks and
  // 3 workers, the 3 workers take indices 0 to 6 between them until none remain.
  std::size_t next = 0;
  auto worker = [&]() -> awaitable<void> {
    while (next < count)
      co_await task(next++);
  };
  auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, worker(), asio::deferred));
  std::vector<Op> workers;
  for (std::size_t i = 0; i < std::min(kChecksInFlight, count); ++i)
    workers.push_back(asio::co_spawn(executor, worker(), asio::deferred));
  // When the count is 0 no worker is created, and the call returns without starting a parallel
  // group.
  if (workers.empty()) co_return;
  auto [order, failures] = co_await asio::experimental::make_parallel_group(std::move(workers))
                               .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  // wait_for_all lets every worker finish even after one fails. Only then is the first recorded
  // exception rethrown. The callers in this file catch inside their tasks, so their workers do not
  // fail this way.
  for (const auto& e : failures) {
    if (e) std::rethrow_exception(e);
  }
}

// The session a request names, confirmed and opened, with the very target asked for.
awaitable<LiveSession> open_target(path runtime_dir, Target target, SessionTimeouts timeouts) {
  // The registration is read again from the folder, and read_zep_snapshot confirms it with the
  // daemon before the session is opened.
  Registration registration = read_registration(runtime_dir, target.zep_run_id);
  LiveSession session = co_await read_zep_snapshot(runtime_dir, std::move(registration), timeouts);
  // The target the request names must equal, field for field, the target the session's hello now
  // reports; a different epoch or run refuses the request.
  if (session.target.session_epoch != target.session_epoch || session.target != target) {
    throw remote_error::msg("target changed");
  }
  co_return session;
}

// The target of the kinds that address one session; null for the others.
const Target* target_of(const HostRequest& request) {
  return std::visit(
      [](const auto& r) -> const Target* {
        using R = std::decay_t<decltype(r)>;
        // A Command carries its target inside its command; any other kind with a target member
        // uses that member.
        if constexpr (std::is_same_v<R, host_request::Command>) {
          return &r.command.target;
        } else if constexpr (requires { r.target; }) {
          return &r.target;
        } else {
          return nullptr;
        }
      },
      request);
}

}  // namespace

bool is_visible_ascii_id(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  for (char c : text) {
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

Registration read_registration(const path& runtime_dir, std::string_view run_id) {
  // The run id is checked as a UUID before it becomes part of a file name in the runtime folder.
  if (!base::parse_uuid(run_id)) throw remote_error::msg("invalid zep run ID");
  config::check_private_resource(runtime_dir, true);
  const std::string text = config::detail::read_private_file(
      runtime_dir / (std::string(run_id) + ".json"), kRegistrationLimit, "invalid registration");
  Registration registration = remote_error::with_context(
      "invalid registration", [&] { return json::from_json<Registration>(text); });
  // The file must name its own run, and its socket must be "<run id>.sock", so the socket opened
  // later is in the same folder as the registration.
  if (registration.schema != kZepControlSchema || registration.zep_run_id != run_id ||
      registration.socket_name != std::string(run_id) + ".sock") {
    throw remote_error::msg("registration identity mismatch");
  }
  if (!is_visible_ascii_id(registration.pane_id) ||
      !is_visible_ascii_id(registration.daemon_instance_id) ||
      !registration.mux_socket.starts_with('/')) {
    throw remote_error::msg("invalid registration target");
  }
  return registration;
}

awaitable<LiveSession> read_zep_snapshot(path runtime_dir, Registration registration,
                                         SessionTimeouts timeouts) {
  const DaemonPanes daemon = co_await read_daemon_panes(registration.mux_socket,
                                                        registration.daemon_instance_id, timeouts);
  confirm_on_daemon(daemon, registration);
  co_return co_await open_live_session(std::move(runtime_dir), std::move(registration), timeouts);
}

awaitable<HostReply> call_zep(LiveSession& session, const HostCall& call) {
  std::string line = wire::serialize_host_call(call);
  // The size limit applies to the serialized call before its newline is added.
  if (line.size() > kMaxCallBytes) throw remote_error::msg("request too large");
  line += '\n';
  auto [ec, written] = co_await asio::async_write(session.stream.socket(), asio::buffer(line),
                                                  asio::as_tuple(asio::use_awaitable));
  (void)written;
  if (ec) base::throw_os_error(ec.value());
  const std::string reply_line = co_await read_frame(session.stream, kSessionReplyLimit);
  HostReply reply = remote_error::with_context("invalid zep reply",
                                               [&] { return wire::parse_host_reply(reply_line); });
  // A reply is accepted only when its id matches the call it answers.
  if (reply.id != call.id) throw remote_error::msg("zep reply correlation mismatch");
  co_return reply;
}

json::Value session_entry(const Target& target, const json::Value& data) {
  json::Value entry = json::Value::empty_object();
  entry.set("target", wire::target_to_value(target));
  // Each text field that is missing or not a string becomes an empty string. Other values are cut
  // to kListTextLimit characters.
  for (const char* key : {"title", "provider", "model", "project", "phase"}) {
    const json::Value* text = data.find(key);
    entry.set(key, text && text->is_string()
                       ? std::string(base::truncate_chars(text->as_string(), kListTextLimit))
                       : std::string());
  }
  const json::Value* revision = data.find("controlRevision");
  // A missing controlRevision, or one that is not a non-negative 64-bit integer, is written as 0.
  entry.set("controlRevision", (revision ? unsigned_integer(*revision) : std::nullopt).value_or(0));
  const json::Value* approvals = data.find("approvals");
  // needsInput is true only when approvals is a non-empty array.
  entry.set("needsInput", approvals && approvals->is_array() && !approvals->as_array().empty());
  return entry;
}

awaitable<json::Value> list_sessions(path runtime_dir, SessionTimeouts timeouts) {
  json::Value::Array sessions;
  json::Value::Array unavailable;
  struct stat st {};
  // When the folder cannot be read by stat, for example because it does not exist, both lists are
  // returned empty and no error is thrown.
  if (::stat(runtime_dir.c_str(), &st) == 0) {
    config::check_private_resource(runtime_dir, true);
    const std::vector<std::string> run_ids = registered_run_ids(runtime_dir);

    // Every registration is read first, and each daemon they name is asked for its greeting
    // once for the whole list, not once per session: one snapshot of a daemon answers for all
    // the panes it hosts.
    std::vector<std::optional<Registration>> registrations;
    registrations.reserve(run_ids.size());
    std::vector<std::string> daemons;
    for (const auto& run_id : run_ids) {
      std::optional<Registration> registration;
      try {
        // A registration that fails to read stays as nullopt, so index i of registrations still
        // matches run_ids[i]; that session is later listed as unavailable.
        registration = read_registration(runtime_dir, run_id);
      } catch (const std::exception&) {
      }
      if (registration &&
          std::find(daemons.begin(), daemons.end(), registration->mux_socket) == daemons.end()) {
        daemons.push_back(registration->mux_socket);
      }
      registrations.push_back(std::move(registration));
    }
    std::map<std::string, DaemonPanes, std::less<>> confirmed;
    co_await at_most_in_flight(daemons.size(), [&](std::size_t i) -> awaitable<void> {
      std::optional<DaemonPanes> panes;
      try {
        // Each daemon gets its own confirm deadline, and no instance is expected: every session on
        // that daemon is compared to the result afterwards.
        panes = co_await async::with_deadline(read_daemon_panes(daemons[i], std::nullopt, timeouts),
                                              timeouts.confirm);
      } catch (const std::exception&) {
        // Every session on that daemon is unavailable.
      }
      if (panes) confirmed.emplace(daemons[i], std::move(*panes));
    });

    // Results go into the lists in the order the checks end.
    co_await at_most_in_flight(run_ids.size(), [&](std::size_t i) -> awaitable<void> {
      std::optional<json::Value> entry;
      try {
        const std::optional<Registration>& registration = registrations[i];
        if (!registration) throw remote_error::msg("invalid registration");
        const auto daemon = confirmed.find(registration->mux_socket);
        if (daemon == confirmed.end()) throw remote_error::msg("daemon unavailable");
        // The session's instance and pane are checked against the one greeting of its daemon.
        confirm_on_daemon(daemon->second, *registration);
        entry = co_await async::with_deadline(check_session(runtime_dir, *registration, timeouts),
                                              timeouts.confirm);
      } catch (const std::exception&) {
        // The reason stays here: the phone only learns that the session is unavailable.
      }
      auto state = co_await asio::this_coro::cancellation_state;
      // Once the coroutine is cancelled, for example when the answer deadline of
      // handle_session_request passes, a late result is dropped rather than added to either list.
      if (state.cancelled() != asio::cancellation_type::none) co_return;
      if (entry) {
        sessions.push_back(std::move(*entry));
      } else {
        unavailable.push_back(unavailable_entry());
      }
    });
    // Checks end in any order, so the session list is sorted here; the unavailable list holds
    // identical entries and is left as it is.
    sort_sessions_by_target(sessions);
  }
  json::Value data = json::Value::empty_object();
  data.set("sessions", std::move(sessions));
  data.set("unavailable", std::move(unavailable));
  co_return data;
}

awaitable<HostReply> handle_session_request(path runtime_dir, HostCall call,
                                            SessionTimeouts timeouts) {
  // The request id is checked before any other work, since every reply, failed ones included,
  // carries it back.
  if (!is_visible_ascii_id(call.id)) {
    co_return failed_reply(call.id, "invalid_request", "Invalid request ID");
  }
  if (std::holds_alternative<host_request::Sessions>(call.request)) {
    std::optional<json::Value> data;
    try {
      // Any failure while listing, including the answer deadline passing, gives one
      // "local_unavailable" reply instead of a partial list.
      data = co_await async::with_deadline(list_sessions(runtime_dir, timeouts), timeouts.answer);
    } catch (const std::exception&) {
    }
    if (!data) {
      co_return failed_reply(call.id, "local_unavailable", "Local session discovery unavailable");
    }
    co_return HostReply{call.id, true, std::move(*data), std::nullopt};
  }
  const Target* target = target_of(call.request);
  if (!target) co_return failed_reply(call.id, "unsupported", std::string(kUnsupportedMessage));

  std::optional<LiveSession> session;
  try {
    session.emplace(co_await async::with_deadline(open_target(runtime_dir, *target, timeouts),
                                                  timeouts.confirm));
  } catch (const std::exception&) {
  }
  if (!session) {
    co_return failed_reply(call.id, "stale_target",
                           "Session target changed or is unavailable; refresh sessions");
  }
  std::optional<HostReply> reply;
  try {
    reply = co_await async::with_deadline(call_zep(*session, call), timeouts.answer);
  } catch (const std::exception&) {
  }
  if (reply) co_return std::move(*reply);
  // A Command that fails once the session is open may already have been written to the session.
  // The reply therefore tells the phone to look up the command by its id rather than send it
  // again.
  if (std::holds_alternative<host_request::Command>(call.request)) {
    co_return failed_reply(
        call.id, "outcome_unknown",
        "Command result unavailable; query its existing commandId before retrying");
  }
  co_return failed_reply(call.id, "local_unavailable",
                         "Local response unavailable; refresh the snapshot");
}

}  // namespace tolvo::remote::local

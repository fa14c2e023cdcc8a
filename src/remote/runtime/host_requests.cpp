/*
 * Answers one host call by its request kind: the session list (joined with the pane catalog),
 * snapshots (marked with their saved conversation), saved transcripts, history searches and
 * creation requests, with every other kind passed to handle_session_request. Optional parts
 * degrade a reply instead of failing it: a failed catalog read only sets catalogAvailable false,
 * and a failed marker lookup leaves the snapshot as it is. Blocking file work runs on the
 * context's pool, and a job or creation step that throws becomes a failed reply with a code and
 * message. Creations that resume a saved conversation pass one at a time through a process-wide
 * mutex.
 */
#include "remote/runtime/host_requests.hpp"

#include <exception>
#include <tuple>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "remote/config/config.hpp"
#include "remote/core/async.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/core/sync.hpp"
#include "remote/creation/store.hpp"
#include "remote/creation/store_jobs.hpp"
#include "remote/history/search.hpp"
#include "remote/local/daemon_view.hpp"
#include "remote/records/session_command.hpp"
#include "remote/saved_transcript/transcript.hpp"

namespace tolvo::remote::local {

namespace asio = boost::asio;
using asio::awaitable;
using std::filesystem::path;

namespace {

constexpr std::string_view kInvalidRequestMessage = "요청 정보를 확인해 주세요.";
constexpr std::string_view kUpdateConnectorMessage =
    "Mac의 tolvo 연결 프로그램을 업데이트해 주세요.";
constexpr std::string_view kCheckEnvironmentMessage = "Mac의 작업 환경을 확인해 주세요.";
constexpr std::string_view kCreationUnavailableMessage =
    "새 작업을 확인하지 못했습니다. Mac의 tolvo와 zep 설치 상태를 확인하고 프로젝트 목록을 "
    "새로고침해 주세요.";

HostReply success(std::string id, json::Value data) {
  return HostReply{std::move(id), true, std::move(data), std::nullopt};
}

// Resumed creations run one at a time in the process, so that two requests for one saved
// conversation cannot both find it closed and both resume it.
sync::AsyncMutex& resumed_creation_lock() {
  static sync::AsyncMutex lock;
  return lock;
}

// Dereferences mux_socket and home, so callers must check both first; creation_request does so
// before calling this.
creation::CreationContext creation_context(const HostContext& context) {
  creation::CreationContext c;
  c.runtime_dir = context.runtime_dir;
  c.mux_socket = *context.mux_socket;
  c.home = *context.home;
  c.pool = context.pool;
  c.scan = context.scan;
  c.language = context.language;
  c.sessions = context.sessions;
  c.daemon_view = context.daemon_view;
  c.spawn = context.spawn;
  c.status_list = context.status_list;
  return c;
}

// The live list, with the catalog's directory on each entry whose pane it lists, and the
// catalog's other panes beside it.
awaitable<HostReply> sessions_with_catalog(HostCall call, const HostContext& context) {
  auto executor = co_await asio::this_coro::executor;
  const std::string id = call.id;
  // Both reads run at once, and wait_for_all waits for both; each result carries its own exception
  // pointer, so a failed catalog read does not lose the session list. order, which tells which
  // finished first, is unused.
  auto [order, list_error, reply, catalog_error, panes] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(
              executor,
              handle_session_request(context.runtime_dir, std::move(call), context.sessions),
              asio::deferred),
          asio::co_spawn(
              executor,
              catalog::read_pane_catalog(context.mux_socket, context.home.value_or(path()),
                                         context.daemon_view),
              asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
  (void)order;
  // Only a failed session list fails the whole reply; a reply that is not ok or has no object data
  // is returned unchanged.
  if (list_error) {
    co_return failed_reply(id, "local_unavailable", "Local session discovery unavailable");
  }
  if (!reply.ok || !reply.data || !reply.data->is_object()) co_return std::move(reply);

  json::Value& data = *reply.data;
  json::Value sessions = data.find("sessions") ? *data.find("sessions") : json::Value();
  // A missing or non-array sessions field becomes an empty array, so the catalog's panes can still
  // be listed.
  if (!sessions.is_array()) sessions = json::Value::empty_array();
  json::Value::Array& entries = sessions.as_array();
  json::Value::Array unmatched;
  const bool catalog_read = !catalog_error;
  if (catalog_read) {
    for (const catalog::CatalogPane& pane : panes) {
      // A pane without a daemon instance id cannot be matched and goes to the panes list.
      const json::Value* match =
          pane.daemon_instance_id
              ? creation::find_entry_for_target(*pane.daemon_instance_id, pane.pane_id, entries)
              : nullptr;
      if (match) {
        // The match points into entries, so its offset from data() is the index to update in
        // place; a match at entries.data() + 2 sets directory on entry 2.
        entries[static_cast<std::size_t>(match - entries.data())].set("directory", pane.directory);
      } else {
        unmatched.push_back(catalog::to_value(pane));
      }
    }
  }
  data.set("sessions", std::move(sessions));
  data.set("panes", std::move(unmatched));
  // Lets the client tell an empty panes list from one that is empty because the catalog could not
  // be read.
  data.set("catalogAvailable", catalog_read);
  co_return std::move(reply);
}

// The saved conversation a session was resumed from, when a resumed creation started it.
awaitable<std::optional<std::string>> saved_history_id(const Target& target,
                                                       const HostContext& context) {
  creation::DaemonView view =
      co_await creation::fetch_daemon_snapshot(*context.mux_socket, context.daemon_view);
  // Only a task in the same daemon instance and pane can carry the marker, and only one whose id
  // starts with "remote-"; those 7 characters are stripped and the rest is checked as a creation
  // id.
  if (view.instance_id != target.daemon_instance_id) co_return std::nullopt;
  for (const auto& task : view.snapshot.tasks) {
    if (task.pane_id != target.pane_id) continue;
    if (!task.id.starts_with("remote-")) co_return std::nullopt;
    const std::string id = creation::check_creation_id(std::string_view(task.id).substr(7));
    // The record is read on the blocking pool, with the store directory checked as a private
    // resource first.
    auto read_record = [store = creation::store_dir(context.runtime_dir), id] {
      config::check_private_resource(store, true);
      return creation::read_intent(creation::record_path(store, id));
    };
    const creation::Intent intent =
        co_await creation::run_store_job(context.pool, std::move(read_record));
    // The record must name the same creation and daemon instance, must not be rejected, and must
    // name a resume- project; that project id is returned as the saved history id.
    if (intent.creation_id != id || intent.instance != view.instance_id || intent.rejected ||
        !intent.project_id.starts_with("resume-")) {
      co_return std::nullopt;
    }
    co_return intent.project_id;
  }
  co_return std::nullopt;
}

awaitable<HostReply> snapshot_with_history(HostCall call, const HostContext& context) {
  // The target is copied out before the call moves into handle_session_request.
  const Target target = std::get<host_request::Snapshot>(call.request).target;
  HostReply reply =
      co_await handle_session_request(context.runtime_dir, std::move(call), context.sessions);
  // A failed snapshot, or one without a mux socket to look up the marker, goes back unchanged.
  if (!reply.ok || !context.mux_socket) co_return reply;
  std::optional<std::string> saved;
  try {
    saved = co_await saved_history_id(target, context);
  } catch (const std::exception&) {
    // The marker is extra: without it the snapshot goes out as it is.
  }
  if (saved && reply.data && reply.data->is_object()) reply.data->set("savedHistoryId", *saved);
  co_return reply;
}

// Runs job on the pool and wraps its JSON in a success reply. An id that is not visible ASCII is
// refused before any work; a missing pool or a job that throws gives the failed reply with the
// given code and message.
template <class Job>
awaitable<HostReply> blocking_reply(std::string id, const HostContext& context, Job job,
                                    std::string_view code, std::string_view message) {
  if (!is_visible_ascii_id(id)) co_return invalid_request_reply(std::move(id));
  std::optional<json::Value> data;
  if (context.pool) {
    try {
      data = co_await async::run_blocking(*context.pool, std::move(job));
    } catch (const std::exception&) {
    }
  }
  if (!data) co_return failed_reply(std::move(id), code, message);
  co_return success(std::move(id), std::move(*data));
}

awaitable<HostReply> creation_request(HostCall call, const HostContext& context) {
  // Each check answers on its own before any daemon read: first the id, then the mux socket, then
  // the home directory.
  if (!is_visible_ascii_id(call.id)) co_return invalid_request_reply(std::move(call.id));
  if (!context.mux_socket) co_return failed_reply(call.id, "unsupported", kUpdateConnectorMessage);
  if (!context.home)
    co_return failed_reply(call.id, "creation_unavailable", kCheckEnvironmentMessage);

  const auto* create = std::get_if<host_request::CreateTask>(&call.request);
  // The guard stays empty for other requests; for a resume- project it holds the lock until this
  // coroutine returns, covering the daemon snapshot and the creation.
  sync::AsyncMutex::Guard resumed;
  if (create && create->project_id.starts_with("resume-")) {
    resumed = co_await resumed_creation_lock().lock();
  }
  const creation::CreationContext c = creation_context(context);
  std::optional<json::Value> data;
  try {
    creation::DaemonView view =
        co_await creation::fetch_daemon_snapshot(c.mux_socket, c.daemon_view);
    if (create) {
      data = co_await creation::create_task(*create, c, view);
    } else if (const auto* status = std::get_if<host_request::CreationStatus>(&call.request)) {
      data = co_await creation::creation_status_request(*status, c, view);
    } else {
      data = creation::projects(c, view);
    }
  } catch (const std::exception&) {
  }
  if (data) co_return success(std::move(call.id), std::move(*data));
  // A failed create is still a success reply, with status rejected for its creation id; a failed
  // project list or status read gets creation_unavailable.
  if (create) {
    json::Value rejected = json::Value::empty_object();
    rejected.set("creationId", create->creation_id);
    rejected.set("status", "rejected");
    co_return success(std::move(call.id), std::move(rejected));
  }
  co_return failed_reply(std::move(call.id), "creation_unavailable", kCreationUnavailableMessage);
}

}  // namespace

HostReply invalid_request_reply(std::string id) {
  return failed_reply(std::move(id), "invalid_request", kInvalidRequestMessage);
}

// Each request kind goes to its own handler; any kind not matched here falls through to
// handle_session_request with the runtime directory and session timeouts.
awaitable<HostReply> handle_host_request(HostCall call, HostContext context) {
  if (std::holds_alternative<host_request::Sessions>(call.request)) {
    co_return co_await sessions_with_catalog(std::move(call), context);
  }
  if (std::holds_alternative<host_request::Snapshot>(call.request)) {
    co_return co_await snapshot_with_history(std::move(call), context);
  }
  // The jobs are named: a lambda made inside a co_await expression is destroyed twice by
  // GCC 12.
  if (const auto* saved = std::get_if<host_request::SavedTranscript>(&call.request)) {
    // The job captures copies of just what it needs, so while it runs on the pool it holds no
    // reference into the context.
    auto job = [home = context.home, saved_id = saved->saved_id, cursor = saved->cursor,
                language = context.language] {
      // A missing home directory throws inside the job, and blocking_reply turns that into the
      // failed reply.
      if (!home) throw remote_error::msg("home directory unavailable");
      return saved_transcript::read_saved_transcript(*home, saved_id, cursor, language);
    };
    co_return co_await blocking_reply(
        call.id, context, std::move(job), "transcript_unavailable",
        "이전 대화를 불러오지 못했습니다. 목록에서 다시 열어 주세요.");
  }
  if (const auto* history = std::get_if<host_request::History>(&call.request)) {
    auto job = [home = context.home, request = *history, language = context.language,
                searches = context.searches] {
      if (!home) throw remote_error::msg("home directory unavailable");
      // A missing search table fails the request the same way, as history_unavailable.
      if (!searches) throw remote_error::msg("history search unavailable");
      return history::search_history(*home, request, language, *searches);
    };
    co_return co_await blocking_reply(
        call.id, context, std::move(job), "history_unavailable",
        "저장된 대화 목록을 확인하지 못했습니다. 다시 시도해 주세요.");
  }
  if (std::holds_alternative<host_request::Projects>(call.request) ||
      std::holds_alternative<host_request::CreateTask>(call.request) ||
      std::holds_alternative<host_request::CreationStatus>(call.request)) {
    co_return co_await creation_request(std::move(call), context);
  }
  co_return co_await handle_session_request(context.runtime_dir, std::move(call), context.sessions);
}

}  // namespace tolvo::remote::local

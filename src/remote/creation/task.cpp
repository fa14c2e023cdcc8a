/*
 * Serves the phone's project list, task creation and creation status over a daemon connection.
 * create_task checks the id and, when a record already exists, returns that record's status.
 * Otherwise it resolves the project, either from the listed projects or from a saved conversation
 * for "resume-" ids, reserves a record under the store lock, and only then sends a spawn_agent
 * command and reads the daemon's answer. A refused spawn marks the record rejected.
 * creation_status maps a record and the daemon snapshot to expired, rejected, closed, ready,
 * starting, queued or outcome_unknown.
 */
#include "remote/creation/task.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "remote/config/config.hpp"
#include "remote/core/async.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/creation/store.hpp"
#include "remote/creation/store_jobs.hpp"
#include "remote/records/session_command.hpp"

namespace tolvo::remote::creation {

namespace asio = boost::asio;
using asio::awaitable;
using std::filesystem::path;

namespace {

// Only the kind of a daemon line matters while waiting for the spawn answer.
struct LineKind {
  std::string type;
};

enum class Outcome { kAccepted, kRefused, kUnknown };

// What the store says of resuming a saved conversation.
enum class Resumption { kAllowed, kAlreadyOpen, kNotResumable };

awaitable<Outcome> exchange(local::BufferedStream& stream, std::string line) {
  // The daemon reads commands as newline-ended lines.
  line += '\n';
  auto [ec, written] = co_await asio::async_write(stream.socket(), asio::buffer(line),
                                                  asio::as_tuple(asio::use_awaitable));
  if (ec || written != line.size()) co_return Outcome::kUnknown;
  // Lines of other kinds, such as unrelated events, are skipped; after kSpawnAnswerLines lines
  // with no answer, the outcome is unknown.
  for (std::size_t i = 0; i < kSpawnAnswerLines; ++i) {
    const std::string answer = co_await local::read_frame(stream, local::kDaemonLineLimit);
    // A line that cannot be parsed throws, and spawn turns that into kUnknown.
    const std::string type = json::from_json<LineKind>(answer).type;
    if (type == "agent_spawned" || type == "agent_spawn_queued") co_return Outcome::kAccepted;
    if (type == "agent_spawn_failed" || type == "error") co_return Outcome::kRefused;
  }
  co_return Outcome::kUnknown;
}

// The spawn command sent and answered within the deadline; anything else leaves the outcome
// unknown.
awaitable<Outcome> spawn(DaemonView& view, const json::Value& command,
                         std::chrono::steady_clock::duration timeout) {
  // Any failure, including a passed deadline, gives kUnknown rather than kRefused, because the
  // daemon may already have acted on the command.
  try {
    std::string line = command.dump();
    co_return co_await async::with_deadline(exchange(view.connection, std::move(line)), timeout);
  } catch (const std::exception&) {
  }
  co_return Outcome::kUnknown;
}

json::Value rejected(std::string_view creation_id, std::optional<std::string> message) {
  json::Value reply = status_json(creation_id, "rejected");
  // The message is JSON null when there is none to give.
  reply.set("message", message ? json::Value(std::move(*message)) : json::Value());
  return reply;
}

bool is_resume_id(std::string_view project_id) {
  // 71 is "resume-" followed by 64 hexadecimal digits; either case is accepted.
  if (project_id.size() != 71 || !project_id.starts_with("resume-")) return false;
  for (char c : project_id.substr(7)) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// The recorded creation's status, or "outcome_unknown" when it cannot be told.
awaitable<json::Value> recorded_status(const Intent& intent, const CreationContext& context,
                                       const DaemonView& view) {
  std::optional<json::Value> status;
  // An error while working out the status is swallowed and reported as outcome_unknown.
  try {
    status = co_await creation_status(intent, context, view);
  } catch (const std::exception&) {
  }
  if (status) co_return std::move(*status);
  co_return status_json(intent.creation_id, "outcome_unknown");
}

// Only "type" is declared, so only that field of a line is read.
TOLVO_JSON_RECORD(remote::creation::LineKind, "DaemonLine", field<&R::type>("type"));

}  // namespace

json::Value status_json(std::string_view creation_id, std::string_view status) {
  json::Value reply = json::Value::empty_object();
  reply.set("creationId", creation_id);
  reply.set("status", status);
  return reply;
}

path zep_executable(const path& home) {
  // The link is resolved to its target, and the target must be a regular file owned by the
  // effective user, executable by its owner and writable by neither group nor others.
  const path link = home / ".local/bin/zep";
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(link.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) base::throw_last_os_error();
  struct stat st {};
  if (::stat(resolved.get(), &st) != 0) base::throw_last_os_error();
  if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & S_IXUSR) == 0 ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    throw remote_error::msg("zep installation unavailable");
  }
  return path(resolved.get());
}

history::SessionEntry find_saved_conversation(const path& home, std::string_view project_id,
                                              const ConversationScan& scan,
                                              DisplayLanguage language) {
  if (!is_resume_id(project_id)) throw remote_error::msg("invalid saved session ID");
  // An injected scan takes precedence; otherwise the cached scan of home is used.
  history::SessionScan sessions = scan ? scan(home) : history::scan_sessions_cached(home, language);
  for (auto& entry : sessions.entries) {
    if (entry.id == project_id) return std::move(entry);
  }
  throw remote_error::msg("saved conversation changed");
}

json::Value build_spawn_request(std::string_view creation_id, const ProjectEntry& project,
                                const path& zep, DisplayLanguage language) {
  json::Value placement = json::Value::empty_object();
  placement.set("type", "new_tab");
  // The project name is cut to 20 characters here and to 80 in the title below.
  placement.set("tab_name", "zep · " + std::string(base::truncate_chars(project.name, 20)));
  placement.set("workspace_id", nullptr);

  json::Value task = json::Value::empty_object();
  task.set("id", task_id(creation_id));
  task.set("title", std::string(pick(language, {.ko = "새 작업 · ", .en = "New task · "})) +
                        std::string(base::truncate_chars(project.name, 80)));
  task.set("branch", nullptr);
  task.set("dax_slug", nullptr);

  json::Value env = json::Value::empty_object();
  env.set("TOLVO_LANGUAGE", language == DisplayLanguage::kKorean ? "ko" : "en");

  json::Value spec = json::Value::empty_object();
  spec.set("name", agent_name(creation_id));
  spec.set("kind", "custom");
  spec.set("program", zep.native());
  spec.set("args", json::Value::Array{json::Value("--remote")});
  spec.set("env", std::move(env));
  spec.set("cwd", project.path.native());
  spec.set("placement", std::move(placement));
  spec.set("task", std::move(task));

  json::Value command = json::Value::empty_object();
  command.set("type", "spawn_agent");
  command.set("spec", std::move(spec));
  json::Value line = json::Value::empty_object();
  line.set("type", "command");
  line.set("command", std::move(command));
  return line;
}

json::Value projects(const CreationContext& context, const DaemonView& view) {
  // Called only for its throw, so that an unusable installation fails the listing; its result is
  // not used.
  zep_executable(context.home);
  return projects_reply(list_projects(view.snapshot, view.instance_id, context.home));
}

awaitable<json::Value> create_task(host_request::CreateTask request, const CreationContext& context,
                                   DaemonView& view) {
  const std::string id = check_creation_id(request.creation_id);
  const path store = store_dir(context.runtime_dir);
  const path record = record_path(store, id);
  // lstat, so a link in the record's place counts as present and read_intent's errors surface
  // rather than a new reservation.
  auto find_record = [record]() -> std::optional<Intent> {
    struct stat st {};
    if (::lstat(record.c_str(), &st) != 0) return std::nullopt;
    return read_intent(record);
  };
  if (std::optional<Intent> existing =
          co_await run_store_job(context.pool, std::move(find_record))) {
    // The instance is not compared here; a record from another daemon instance is reported as
    // expired by creation_status.
    if (existing->creation_id != id || existing->project_id != request.project_id) {
      throw remote_error::msg("creation ID conflict");
    }
    co_return co_await recorded_status(*existing, context, view);
  }

  std::vector<ProjectEntry> listed = list_projects(view.snapshot, view.instance_id, context.home);
  ProjectEntry project;
  std::optional<history::SessionEntry> conversation;
  if (request.project_id.starts_with("resume-")) {
    // Checked here because run_blocking needs a pool; run_store_job checks for one itself.
    if (!context.pool) throw remote_error::msg("saved conversations unavailable");
    auto lookup = [home = context.home, project_id = request.project_id, scan = context.scan,
                   language = context.language] {
      return find_saved_conversation(home, project_id, scan, language);
    };
    // The scan runs on the pool but outside the store lock.
    conversation = co_await async::run_blocking(*context.pool, std::move(lookup));
    project.id = conversation->id;
    project.name = conversation->project;
    project.location = conversation->directory;
    // The entry keeps the "resume-" id, with no hashed project id.
    project.path = conversation->directory_path;
  } else {
    auto found = std::find_if(listed.begin(), listed.end(),
                              [&](const ProjectEntry& p) { return p.id == request.project_id; });
    if (found == listed.end()) throw remote_error::msg("project changed");
    project = *found;
  }
  // Checked before reserving, so an unusable installation leaves no record behind.
  const path zep = zep_executable(context.home);

  const Intent intent{id, request.project_id, view.instance_id, false};
  // None when the record was made here; the record found when the very same one was there (a
  // concurrent or repeated request won the race).
  auto reserve = [runtime_dir = context.runtime_dir, store, record,
                  intent]() -> std::optional<Intent> {
    config::ensure_private_dir(runtime_dir);
    config::ensure_private_dir(store);
    // A new record gives none and goes on to spawn; an identical existing record is read back and
    // reported.
    if (reserve_creation(store, intent)) return std::nullopt;
    return read_intent(record);
  };
  // A record that was already there means an earlier or concurrent request owns the spawn, so this
  // one only reports its status.
  if (std::optional<Intent> recorded = co_await run_store_job(context.pool, std::move(reserve))) {
    co_return co_await recorded_status(*recorded, context, view);
  }

  json::Value command = build_spawn_request(id, project, zep, context.language);
  if (conversation) {
    // The snapshot is copied into the job because the job runs on another thread.
    auto check = [store, intent, snapshot = view.snapshot, resumable = conversation->resumable] {
      // Another live creation for the same saved conversation exists, so this record is marked
      // rejected and later status requests report rejected.
      if (load_store(store, intent, snapshot)) {
        write_intent(store, intent);
        return Resumption::kAlreadyOpen;
      }
      if (!resumable) {
        write_intent(store, intent);
        return Resumption::kNotResumable;
      }
      return Resumption::kAllowed;
    };
    switch (co_await run_store_job(context.pool, std::move(check))) {
      case Resumption::kAlreadyOpen:
        co_return rejected(id, std::string(kAlreadyOpenMessage));
      case Resumption::kNotResumable:
        co_return rejected(id, conversation->unavailable_reason);
      case Resumption::kAllowed:
        break;
    }
    // The command was built just above, so these keys are present.
    json::Value& spec = command.as_object().at("command").as_object().at("spec");
    spec.set("args",
             json::Value::Array{"--remote", "--engine", conversation->engine, "--provider",
                                conversation->provider, "--resume", conversation->session_id});
    // The daemon refuses longer task titles, and a saved title may be longer.
    spec.as_object().at("task").set(
        "title", std::string(base::truncate_chars(conversation->title, kResumedTitleLimit)));
  }

  // context.spawn is the deadline for sending the command and reading its answer.
  switch (co_await spawn(view, command, context.spawn)) {
    case Outcome::kAccepted:
      co_return status_json(id, "starting");
    case Outcome::kRefused: {
      auto mark_rejected = [store, intent] { write_intent(store, intent); };
      // An error writing the mark is ignored; the reply is rejected either way.
      try {
        co_await run_store_job(context.pool, std::move(mark_rejected));
      } catch (const std::exception&) {
      }
      co_return status_json(id, "rejected");
    }
    // The record stays unrejected, so later status requests judge it from the daemon snapshot.
    case Outcome::kUnknown:
      break;
  }
  co_return status_json(id, "outcome_unknown");
}

awaitable<json::Value> creation_status_request(host_request::CreationStatus request,
                                               const CreationContext& context,
                                               const DaemonView& view) {
  const std::string id = check_creation_id(request.creation_id);
  auto load_record = [runtime_dir = context.runtime_dir, id, instance = view.instance_id] {
    const path store = store_dir(runtime_dir);
    config::ensure_private_dir(runtime_dir);
    config::ensure_private_dir(store);
    const path record = record_path(store, id);
    struct stat st {};
    // For an unknown id, a placeholder is stored with an empty project and marked rejected. A
    // later create_task with this id finds a record whose project differs and throws "creation ID
    // conflict" instead of spawning.
    if (::stat(record.c_str(), &st) != 0) {
      // An id the store does not know: a late create_task with it must never spawn.
      reserve_creation(store, Intent{id, "", instance, true});
    }
    return read_intent(record);
  };
  const Intent intent = co_await run_store_job(context.pool, std::move(load_record));
  if (intent.creation_id != id) throw remote_error::msg("intent mismatch");
  co_return co_await creation_status(intent, context, view);
}

awaitable<json::Value> creation_status(const Intent& intent, const CreationContext& context,
                                       const DaemonView& view) {
  // A record made against another daemon instance is expired, whether or not it was rejected.
  if (intent.instance != view.instance_id) co_return status_json(intent.creation_id, "expired");
  if (intent.rejected) co_return status_json(intent.creation_id, "rejected");
  const std::string task = task_id(intent.creation_id);
  for (const auto& t : view.snapshot.tasks) {
    if (t.id != task) continue;
    // A task without a pane falls through to the spawn-queue check.
    if (!t.pane_id) break;
    if (!task_pane_running(view.snapshot, task)) {
      co_return status_json(intent.creation_id, "closed");
    }
    // The session listing is bounded by the context.status_list deadline.
    const json::Value sessions = co_await async::with_deadline(
        local::list_sessions(context.runtime_dir, context.sessions), context.status_list);
    if (const json::Value* list = sessions.find("sessions"); list && list->is_array()) {
      // Ready only when a listed session belongs to this task's pane; until then the task is
      // starting.
      if (const json::Value* entry =
              find_entry_for_target(view.instance_id, *t.pane_id, list->as_array())) {
        json::Value reply = status_json(intent.creation_id, "ready");
        const json::Value* target = entry->find("target");
        reply.set("target", target ? *target : json::Value());
        co_return reply;
      }
    }
    co_return status_json(intent.creation_id, "starting");
  }
  for (const auto& queued : view.snapshot.spawn_queue) {
    // The agent is still waiting in the daemon's spawn queue.
    if (queued.name == agent_name(intent.creation_id)) {
      co_return status_json(intent.creation_id, "queued");
    }
  }
  // The snapshot shows neither the task nor its queued agent.
  co_return status_json(intent.creation_id, "outcome_unknown");
}

}  // namespace tolvo::remote::creation

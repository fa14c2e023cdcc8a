/*
 * Turns the command line's agent spawn arguments into the daemon's spawn request, then prints the
 * daemon's answer. prepare_agent_spawn runs every worktree check first. It then runs git worktree
 * add in the canonical repository and, when a brief is given, the dax plan init and add inside the
 * new worktree. Only after that does it resolve the working folder, program, environment and
 * placement. Relative paths the user typed are joined to the folder tolvoctl ran in, because git
 * and dax run elsewhere. spawn_reply_text reads the reply against the snapshot it carries, and
 * run_agent_spawn chains the two around one socket request.
 */
#include "ctl/agent_spawn.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "base/env_paths.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "ctl/agents.hpp"
#include "ctl/git.hpp"
#include "ctl/output.hpp"
#include "ctl/socket.hpp"
#include "link/codec.hpp"
#include "platform/language.hpp"
#include "proto/records_json.hpp"

namespace tolvo::ctl {

namespace {

namespace server = proto::server;

// Length is checked before the characters, so a 97-byte slug of plain letters still fails with
// "invalid DAX slug".
constexpr std::size_t kMaxSlugBytes = 96;

// The command line's agent kinds and split directions are the protocol's, in the same order.
static_assert(static_cast<int>(CtlAgentKind::Custom) == static_cast<int>(proto::AgentKind::Custom));
// prepare_agent_spawn converts both enumerations with a plain static_cast, which holds only while
// the numbering matches; these asserts compare the last enumerator of each.
static_assert(static_cast<int>(CtlSplitDirection::Horizontal) ==
              static_cast<int>(proto::SplitDirection::Horizontal));

// stat follows symbolic links, so a link to a regular file counts. A missing path or a failed stat
// gives false.
bool names_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path the user typed, relative to where they typed it: dax runs inside the worktree, where a
// relative path would name another file (or the checkout's copy of it).
std::filesystem::path from_here(const std::filesystem::path& path,
                                const std::filesystem::path& here) {
  // An absolute path is kept as given; "brief.md" typed in /work/repo becomes /work/repo/brief.md.
  return path.is_absolute() ? path : here / path;
}

// The agent's display language, from its own --env entries where they say, else from ours.
bool agent_is_korean(const std::map<std::string, std::string>& env) {
  // An --env entry wins even when its value is empty or blank; only a key absent from `env` falls
  // back to this process's environment.
  auto pick = [&](const char* name) -> std::optional<std::string> {
    if (auto it = env.find(name); it != env.end()) return it->second;
    return base::env_utf8(name);
  };
  platform::LanguageInputs in{pick("TOLVO_LANGUAGE"), pick("LC_ALL"), pick("LC_MESSAGES"),
                              pick("LANG"), std::nullopt};
  auto blank = [](const std::optional<std::string>& v) {
    return !v || base::trim_unicode_whitespace(*v).empty();
  };
  // The system default is consulted only when TOLVO_LANGUAGE is neither "ko" nor "en" and all
  // three locale variables are absent or white space only; otherwise `preferred` stays empty and
  // decide_korean works from the variables alone.
  bool decided = in.tolvo_language == "ko" || in.tolvo_language == "en";
  if (!decided && blank(in.lc_all) && blank(in.lc_messages) && blank(in.lang)) {
    in.preferred = platform::system_language_default();
  }
  return platform::decide_korean(in);
}

// An explicit --program wins for every kind; only a custom kind insists that it holds more than
// white space. Shell uses $SHELL, else /bin/sh.
std::string agent_program(const AgentSpawnArgs& args) {
  if (args.program) {
    if (args.kind == CtlAgentKind::Custom && base::trim_unicode_whitespace(*args.program).empty()) {
      throw Error("custom agents require --program");
    }
    return *args.program;
  }
  switch (args.kind) {
    case CtlAgentKind::Codex:
      return "codex";
    case CtlAgentKind::Claude:
      return "claude";
    case CtlAgentKind::Gemini:
      return "gemini";
    case CtlAgentKind::Shell:
      return base::env_utf8("SHELL").value_or("/bin/sh");
    case CtlAgentKind::Custom:
      break;
  }
  // Reached for Custom without --program, since its case breaks out of the switch, and for any
  // value outside the listed enumerators.
  throw Error("custom agents require --program");
}

// Every check of the worktree preparation, before any child starts.
void check_worktree_request(const AgentSpawnArgs& args, const std::filesystem::path& here) {
  // Precondition: args.worktree is set, which the caller checks. None of these checks runs a child
  // process, so any refusal here leaves the disk untouched.
  const std::filesystem::path& worktree = *args.worktree;
  if (!args.worktree_branch) throw Error("--worktree-branch is required with --worktree");
  if (args.brief) {
    if (!args.dax_slug) throw Error("--dax-slug is required when --brief is used");
    if (args.require.empty() && args.forbid.empty()) {
      throw Error("--brief requires at least one explicit --require or --forbid contract clause");
    }
  }
  // The first byte is tested rather than is_absolute(); the empty check comes first so front() is
  // never read on an empty path.
  if (worktree.empty() || worktree.native().front() != '/') {
    throw Error("worktree path must be absolute");
  }
  // An existing path is refused so that git worktree add always creates a new folder rather than
  // reusing one.
  if (path_exists(worktree)) {
    throw Error("worktree path already exists: " + base::display_path(worktree));
  }
  validate_git_value("branch", *args.worktree_branch);
  if (args.base) validate_git_value("base", *args.base);
  if (args.brief) {
    // The brief is resolved against `here`, the same way bootstrap_dax resolves it when passing
    // --brief-file.
    if (!names_regular_file(from_here(*args.brief, here)))
      throw Error("DAX brief file does not exist");
    validate_dax_slug(*args.dax_slug);
  }
}

// The dax plan of a fresh worktree: init from the brief with its contract clauses, then add
// the plan's steps.
void bootstrap_dax(const AgentSpawnArgs& args, const std::filesystem::path& here) {
  const std::filesystem::path& worktree = *args.worktree;
  std::string dax = args.dax_bin.native();
  // A bare name such as "dax" is passed unchanged. A name with a slash, such as "bin/dax", is
  // joined to `here`, because dax runs with the worktree as its folder.
  if (dax.find('/') != std::string::npos) dax = from_here(args.dax_bin, here).native();
  const std::string& slug = *args.dax_slug;
  // Argument order is init, slug and brief file, then --audit, then each clause pair in
  // command-line order; require "a" and forbid "b" end the list with --require a --forbid b.
  std::vector<std::string> init = {"plan", "init",         "--slug",
                                   slug,   "--brief-file", from_here(*args.brief, here).native()};
  if (args.audit) init.emplace_back("--audit");
  for (const auto& clause : args.require)
    init.insert(init.end(), {"--require", clause});
  for (const auto& clause : args.forbid)
    init.insert(init.end(), {"--forbid", clause});
  // The inner handlers name the failing step. The outer handler wraps either failure with the
  // worktree path, because nothing here removes the worktree.
  try {
    try {
      run_program(dax, std::move(init), worktree);
    } catch (const std::exception&) {
      rethrow_with_context("dax plan init failed");
    }
    try {
      run_program(dax, {"plan", "add", "--from-brief", "--slug", slug}, worktree);
    } catch (const std::exception&) {
      rethrow_with_context("dax plan add --from-brief failed");
    }
  } catch (const std::exception& e) {
    throw Error(fmt::format("DAX bootstrap failed; retained worktree for recovery at {}: {}",
                            base::display_path(worktree), error_chain_text(e)));
  }
}

// First pane with the id, searched across workspaces, tabs and panes in order. The pointer refers
// into `snapshot` and is valid only while it lives; null when absent.
const proto::Pane* find_pane(const proto::SessionSnapshot& snapshot, std::string_view id) {
  for (const auto& workspace : snapshot.session.workspaces) {
    for (const auto& tab : workspace.tabs) {
      for (const auto& pane : tab.panes) {
        if (pane.id == id) return &pane;
      }
    }
  }
  return nullptr;
}

}  // namespace

// A leading "-" sets `unsafe` before the loop, so the loop never runs. Otherwise scalars are
// decoded one at a time; invalid UTF-8 alone is not refused, only NUL or valid white space.
// "feature x" fails at the space.
void validate_git_value(std::string_view label, std::string_view value) {
  if (value.empty()) throw Error(fmt::format("{} cannot be empty", label));
  bool unsafe = value.front() == '-';
  for (std::size_t i = 0; i < value.size() && !unsafe;) {
    auto step = base::decode_utf8(value, i);
    unsafe = step.scalar == 0 || (step.valid && base::is_unicode_whitespace(step.scalar));
    i += step.length;
  }
  if (unsafe) throw Error(fmt::format("{} contains unsafe characters", label));
}

// The check is per byte and ASCII only, so every byte of a multi-byte UTF-8 character fails it.
void validate_dax_slug(std::string_view slug) {
  if (slug.empty() || slug.size() > kMaxSlugBytes) throw Error("invalid DAX slug");
  bool safe = slug.front() != '-';
  for (char c : slug) {
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    bool digit = c >= '0' && c <= '9';
    safe = safe && (letter || digit || c == '_' || c == '-');
  }
  if (!safe) throw Error("DAX slug contains unsafe characters");
}

// `args` is taken by value and its members are moved out. --cwd defaults to `here`. A worktree
// replaces both the folder and the branch, overriding --cwd and --branch.
proto::AgentSpawnSpec prepare_agent_spawn(AgentSpawnArgs args) {
  const std::filesystem::path here = current_folder();
  std::filesystem::path folder = args.cwd.value_or(here);
  std::optional<std::string> branch = args.branch;

  if (args.worktree) {
    check_worktree_request(args, here);
    const std::filesystem::path repository_given = args.repository.value_or(here);
    std::filesystem::path repository;
    try {
      // The canonical repository is where git runs. A failure is reported with the path as the
      // user gave it.
      repository = canonical_path(repository_given);
    } catch (const std::exception&) {
      rethrow_with_context("repository does not exist: " + base::display_path(repository_given));
    }
    // Produces git worktree add -b BRANCH PATH, with --base appended last as the start point when
    // given.
    std::vector<std::string> add = {"worktree", "add", "-b", *args.worktree_branch,
                                    args.worktree->native()};
    if (args.base) add.push_back(*args.base);
    try {
      run_git(std::move(add), repository);
    } catch (const std::exception&) {
      rethrow_with_context("git worktree add failed");
    }
    // dax runs only after git has made the worktree, since it runs inside it.
    if (args.brief) bootstrap_dax(args, here);
    folder = *args.worktree;
    branch = args.worktree_branch;
  }

  std::filesystem::path cwd;
  try {
    // Canonicalising makes spec.cwd absolute and resolved; a missing folder is reported with the
    // unresolved path.
    cwd = canonical_path(folder);
  } catch (const std::exception&) {
    rethrow_with_context("cwd does not exist: " + base::display_path(folder));
  }

  proto::AgentSpawnSpec spec;
  spec.program = agent_program(args);
  for (auto& entry : args.env)
    spec.env[std::move(entry.key)] = std::move(entry.value);
  // Written after the user's entries, so any --env TOLVO_LANGUAGE is replaced by the decided "ko"
  // or "en".
  spec.env["TOLVO_LANGUAGE"] = agent_is_korean(spec.env) ? "ko" : "en";
  spec.name = args.name;
  spec.kind = static_cast<proto::AgentKind>(args.kind);
  spec.args = std::move(args.args);
  spec.cwd = base::display_path(cwd);
  if (args.split_pane) {
    spec.placement = proto::placement::Split{std::move(*args.split_pane),
                                             static_cast<proto::SplitDirection>(args.direction)};
  } else {
    // Without --split-pane the agent gets a new tab, named by --tab-name when given.
    spec.placement = proto::placement::NewTab{std::move(args.tab_name), std::nullopt};
  }
  spec.task.id = std::move(args.task_id);
  // The task title falls back to the agent's name.
  spec.task.title = args.title.value_or(args.name);
  spec.task.branch = std::move(branch);
  spec.task.dax_slug = std::move(args.dax_slug);
  return spec;
}

// AgentSpawned returns early with the pane's JSON. The queued branch writes its keys in the fixed
// order budget, position, spawn, status. A failure and an error throw the daemon's own message.
std::string spawn_reply_text(const proto::ServerMessage& reply) {
  if (const auto* spawned = std::get_if<server::AgentSpawned>(&reply)) {
    const proto::Pane* pane = find_pane(spawned->snapshot, spawned->pane_id);
    if (!pane) throw Error("spawn succeeded but its pane is absent from the returned snapshot");
    return pane_json(*pane);
  }
  json::Writer w(/*pretty=*/true);
  if (const auto* queued = std::get_if<server::AgentSpawnQueued>(&reply)) {
    const auto& queue = queued->snapshot.spawn_queue;
    auto it = std::find_if(queue.begin(), queue.end(),
                           [&](const auto& record) { return record.id == queued->queue_id; });
    if (it == queue.end()) throw Error("queued spawn is absent from the returned snapshot");
    w.begin_object();
    w.key("budget");
    json::Codec<proto::SpawnBudgetSnapshot>::encode(w, queued->snapshot.spawn_budget);
    w.key("position");
    w.unsigned_integer(queued->position);
    w.key("spawn");
    json::Codec<proto::SpawnQueueRecord>::encode(w, *it);
    w.key("status");
    w.string("queued");
    w.end_object();
  } else if (const auto* failed = std::get_if<server::AgentSpawnFailed>(&reply)) {
    throw Error(failed->message);
  } else if (const auto* error = std::get_if<server::Error>(&reply)) {
    throw Error(error->message);
  } else {
    throw Error("supervisor did not confirm or queue the agent spawn");
  }
  // Reached only by the queued branch, since every other branch returns or throws.
  w.put_newline();
  return w.str();
}

void run_agent_spawn(AgentSpawnArgs args, const std::filesystem::path& socket) {
  proto::AgentSpawnSpec spec = prepare_agent_spawn(std::move(args));
  write_json(
      spawn_reply_text(socket::request(socket, proto::command::SpawnAgent{std::move(spec)})));
}

}  // namespace tolvo::ctl

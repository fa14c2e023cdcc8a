/*
 * Validates a spawn request in a fixed order and returns the normalised spec, or throws the first
 * Error. The order is name, title, program, argument and environment counts, working folder,
 * environment keys, slug, then tab name. dax_preflight then asks dax about the slug, and
 * add_claude_bridge appends the plugin folder arguments.
 */
#include "supervisor/agents/spawn_request.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "supervisor/core/names.hpp"

namespace tolvo::supervisor::agents {
namespace {

std::string canonical_cwd(const std::string& cwd) {
  // Requiring an absolute path means realpath never resolves cwd against the daemon's own working
  // folder.
  if (cwd.empty() || cwd.front() != '/') throw Error("cwd must be an absolute path");
  // realpath with a null buffer allocates with malloc; the unique_ptr frees it on every return or
  // throw.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(cwd.c_str(), nullptr),
                                                       &std::free);
  if (!resolved) {
    // errno is saved at once, before later calls can overwrite it.
    int code = errno;
    try {
      // Throwing and catching the OsError lets rethrow_with_context attach the cwd message to it.
      throw base::OsError(code);
    } catch (const std::exception&) {
      rethrow_with_context("cwd does not exist: " + cwd);
    }
  }
  struct stat st {};
  if (::stat(resolved.get(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw Error("cwd is not a directory");
  }
  return resolved.get();
}

// Case-insensitive substring match: "github_token" and "my_api_key_2" are rejected, "APIKEY" is
// not.
bool contains_secret_word(std::string_view key) {
  std::string upper(key);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::string_view word : {"TOKEN", "SECRET", "PASSWORD", "CREDENTIAL", "API_KEY"}) {
    if (upper.find(word) != std::string::npos) return true;
  }
  return false;
}

void check_env(const std::map<std::string, std::string>& env) {
  // std::map iterates its keys in ascending byte order.
  for (const auto& [key, value] : env) {
    if (key.empty()) throw Error("environment key cannot be empty");
    // A '=' or NUL in a key, or a NUL in a value, cannot be passed as one NAME=VALUE string.
    if (key.find('=') != std::string::npos || key.find('\0') != std::string::npos ||
        value.find('\0') != std::string::npos) {
      throw Error("invalid environment entry: " + key);
    }
    // These names are refused outright, whatever value they carry.
    if (key == "TOLVO_SOCKET" || key == "TOLVO_PANE_ID" || key == "TOLVO_AGENT_NAME") {
      throw Error("reserved environment key: " + key);
    }
    if (contains_secret_word(key)) {
      throw Error("secret-like environment keys are not accepted: " + key);
    }
  }
}

}  // namespace

proto::AgentSpawnSpec check_spawn_request(proto::AgentSpawnSpec spec) {
  spec.name = supervisor::validate_text_field("agent name", spec.name, kAgentNameLimit);
  spec.task.title = supervisor::validate_text_field("task title", spec.task.title, kTaskTitleLimit);
  spec.program = std::string(base::trim_unicode_whitespace(spec.program));
  if (spec.program.empty()) throw Error("program cannot be empty");
  if (spec.program.find('\0') != std::string::npos) throw Error("program cannot contain NUL");
  if (spec.args.size() > kArgsLimit) throw Error("too many argv entries");
  if (spec.env.size() > kEnvLimit) throw Error("too many environment entries");
  // The counts are checked before cwd and cwd before the keys, so an oversized request reports its
  // size first.
  spec.cwd = canonical_cwd(spec.cwd);
  check_env(spec.env);
  if (spec.task.dax_slug) dax::validate_slug(*spec.task.dax_slug);
  // Only a NewTab placement that carries a name is checked; other placements pass unchanged.
  if (auto* tab = std::get_if<proto::placement::NewTab>(&spec.placement); tab && tab->tab_name) {
    tab->tab_name = supervisor::validate_tab_name(*tab->tab_name);
  }
  return spec;
}

void dax_preflight(const proto::AgentSpawnSpec& spec, const dax::DaxRunnerConfig& config) {
  if (!spec.task.dax_slug) return;
  const std::string& slug = *spec.task.dax_slug;
  proto::VerifySummary summary;
  try {
    summary = dax::status(config, spec.cwd, slug);
  } catch (const std::exception&) {
    rethrow_with_context("DAX preflight failed for slug " + slug);
  }
  // Only Untracked fails; every other status lets the spawn go on.
  if (summary.status == proto::VerifyStatus::Untracked) {
    throw Error("DAX preflight failed: slug " + slug + " is not registered in " + spec.cwd);
  }
}

void add_claude_bridge(proto::AgentSpawnSpec& spec,
                       const std::function<std::filesystem::path()>& plugin_folder) {
  if (spec.kind != proto::AgentKind::Claude) return;
  // Checked before plugin_folder is called, so an over-limit spec never creates the folder. 254
  // args, for example, become 256.
  if (spec.args.size() > kArgsLimit - 2) {
    throw Error("too many argv entries after adding the Claude bridge");
  }
  std::filesystem::path folder = plugin_folder();
  spec.args.push_back("--plugin-dir");
  spec.args.push_back(folder.string());
}

}  // namespace tolvo::supervisor::agents

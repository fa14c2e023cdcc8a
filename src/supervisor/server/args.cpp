/*
 * Builds the daemon's command-line definition and turns the words into Args or an exit status.
 * build_command ties each option to a field of Args, with the verification mode going through a
 * text choice, and parse runs that definition, then maps the text to the enum.
 */
#include "supervisor/server/args.hpp"

#include <iostream>

#include "base/cli.hpp"
#include "session_files/paths.hpp"

namespace tolvo::supervisor::args {

namespace {

constexpr std::string_view kAlwaysAsk = "always-ask";
constexpr std::string_view kAskWhenNeeded = "ask-when-needed";

}  // namespace

std::unique_ptr<base::cli::Command> build_command(Args& args, std::string& mode_text) {
  auto cmd = std::make_unique<base::cli::Command>(std::string(kProgramName), std::string(kAbout));
  cmd->version(std::string(kVersion));
  cmd->path("socket", "SOCKET", &args.socket).env("TOLVO_SOCKET");
  cmd->path("session-file", "SESSION_FILE", &args.session_file)
      .env(session_files::socket::kSessionFileVariable);
  cmd->path("workspace", "WORKSPACE", &args.workspace);
  cmd->path("command", "COMMAND", &args.command);
  // The choice admits only these two words, so after a successful parse mode_text holds one of
  // them, "ask-when-needed" by default.
  cmd->choice("verification-mode", "VERIFICATION_MODE",
              {std::string(kAlwaysAsk), std::string(kAskWhenNeeded)}, &mode_text,
              std::string(kAskWhenNeeded));
  cmd->number("auto-run-budget-seconds", "AUTO_RUN_BUDGET_SECONDS", &args.auto_run_budget_seconds,
              kDefaultAutoRunBudgetSeconds);
  cmd->number("max-active-agents", "MAX_ACTIVE_AGENTS", &args.max_active_agents, kDefaultMaxAgents);
  cmd->number("max-agents-per-workspace", "MAX_AGENTS_PER_WORKSPACE",
              &args.max_agents_per_workspace, kDefaultMaxAgents);
  cmd->number("max-queued-agents", "MAX_QUEUED_AGENTS", &args.max_queued_agents,
              kDefaultMaxQueuedAgents);
  cmd->trailing("ARGV", &args.argv);
  return cmd;
}

std::variant<Args, int> parse(const std::vector<std::string>& words, std::ostream& out,
                              std::ostream& err) {
  Args args;
  std::string mode_text;
  // cmd writes into args and mode_text, both locals that outlive it here.
  auto cmd = build_command(args, mode_text);
  // A status means help, version or a usage error was already written; args is then dropped.
  if (auto exit = cmd->parse(words, out, err)) return *exit;
  // Anything but "always-ask", such as the default, becomes AskWhenNeeded.
  args.verification_mode = mode_text == kAlwaysAsk ? proto::VerificationMode::AlwaysAsk
                                                   : proto::VerificationMode::AskWhenNeeded;
  return args;
}

std::variant<Args, int> parse(int argc, const char* const* argv) {
  std::vector<std::string> words;
  // Starting at 1 skips argv[0], the program's own name.
  for (int i = 1; i < argc; ++i)
    words.emplace_back(argv[i]);
  return parse(words, std::cout, std::cerr);
}

}  // namespace tolvo::supervisor::args

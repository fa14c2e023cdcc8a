/*
 * Chooses how an agent's program is launched and in which language its exit notice appears.
 * agent_command wraps programs accepted by runs_wrapped in /bin/sh running kExitWrapper.
 * notice_language picks the code the script later reads as TOLVO_LANGUAGE.
 */
#include "supervisor/agents/exit_wrapper.hpp"

#include <cstdlib>

#include "base/text.hpp"

namespace tolvo::supervisor::agents {

// The script takes the fallback shell as $1 and the program with its arguments after `shift`. INT
// is trapped only while the program runs, so Ctrl-C stops the agent but not the notice. Colour is
// used only on a terminal whose TERM is not dumb and when NO_COLOR is unset. Statuses 0, 130 and
// 143 (128 plus SIGINT or SIGTERM) print no exit code.
const std::string_view kExitWrapper = R"WRAPPER(fallback_shell=$1
shift
trap ':' INT
"$@"
status=$?
trap - INT
if [ "$TOLVO_LANGUAGE" = ko ]; then
    exit_notice='%s 종료'
    code_notice=' · 종료 코드 %s'
    continue_notice='이어서 명령을 입력하세요.'
else
    exit_notice='%s exited'
    code_notice=' · exit code %s'
    continue_notice='Enter a command to continue.'
fi
if [ -t 1 ] && [ "${TERM:-dumb}" != dumb ] && [ -z "${NO_COLOR:-}" ]; then
    printf '\033[0m\r\n  \033[1m◇ '
    printf "$exit_notice" "$TOLVO_AGENT_NAME"
    printf '\033[0m'
else
    printf '\r\n  ◇ '
    printf "$exit_notice" "$TOLVO_AGENT_NAME"
fi
case "$status" in
    0|130|143) ;;
    *) printf "$code_notice" "$status" ;;
esac
printf '\r\n    %s\r\n\r\n' "$continue_notice"
exec "$fallback_shell"
)WRAPPER";

bool runs_wrapped(proto::AgentKind kind, std::string_view program) {
  switch (kind) {
    case proto::AgentKind::Codex:
    case proto::AgentKind::Claude:
    case proto::AgentKind::Gemini:
      return true;
    case proto::AgentKind::Custom: {
      // Only the text after the last '/' is compared: "/opt/bin/zep" and "zep" are wrapped, "zep2"
      // is not.
      std::size_t slash = program.find_last_of('/');
      return program.substr(slash == std::string_view::npos ? 0 : slash + 1) == "zep";
    }
    case proto::AgentKind::Shell:
    case proto::AgentKind::kCount:
      break;
  }
  return false;
}

AgentCommand agent_command(proto::AgentKind kind, const std::string& program,
                           const std::vector<std::string>& args,
                           const std::string& fallback_shell) {
  if (!runs_wrapped(kind, program)) return AgentCommand{program, args};
  // "tolvo-agent" becomes the script's $0, so fallback_shell is $1 and the program and its args
  // follow as "$@".
  AgentCommand command{"/bin/sh",
                       {"-c", std::string(kExitWrapper), "tolvo-agent", fallback_shell, program}};
  command.args.insert(command.args.end(), args.begin(), args.end());
  return command;
}

std::optional<std::string> daemon_env(const std::string& key) {
  const char* value = std::getenv(key.c_str());
  if (!value || !base::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::string notice_language(const std::map<std::string, std::string>& env,
                            const EnvLookup& daemon) {
  auto lookup = [&](const std::string& key) -> std::optional<std::string> {
    if (auto it = env.find(key); it != env.end()) return it->second;
    return daemon(key);
  };
  // An unrecognised TOLVO_LANGUAGE such as "de" is not final; the locale variables are tried next.
  if (auto chosen = lookup("TOLVO_LANGUAGE"); chosen && (*chosen == "en" || *chosen == "ko")) {
    return *chosen;
  }
  for (const char* key : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = lookup(key);
    if (!value) continue;
    std::string_view trimmed = base::trim_unicode_whitespace(*value);
    if (trimmed.empty()) continue;
    // For example, "ko_KR.UTF-8" cuts to "ko" and gives "ko", while "C" or "korean" give "en". The
    // first non-blank variable decides, even when it is not Korean.
    std::string_view code = trimmed.substr(0, trimmed.find_first_of("-_.@"));
    bool korean = code.size() == 2 && (code[0] == 'k' || code[0] == 'K') &&
                  (code[1] == 'o' || code[1] == 'O');
    return korean ? "ko" : "en";
  }
  return "en";
}

}  // namespace tolvo::supervisor::agents

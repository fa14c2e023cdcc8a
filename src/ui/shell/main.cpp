#include "ui/shell/main.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "base/cli.hpp"
#include "base/error.hpp"
#include "base/os_error.hpp"
#include "base/signals.hpp"
#include "tui/event_source.hpp"
#include "tui/session.hpp"
#include "tui/terminal.hpp"
#include "ui/config/default_config.hpp"
#include "ui/config/i18n.hpp"
#include "ui/config/theme_palette.hpp"
#include "ui/link/client.hpp"
#include "ui/overlays/remote_settings.hpp"
#include "ui/pages/home.hpp"
#include "ui/shell/daemon_start.hpp"
#include "ui/shell/event_loop.hpp"
#include "ui/shell/zoxide.hpp"
#include "ui/state/app.hpp"
#include "ui/state/demo.hpp"
#include "ui/state/visits.hpp"

namespace tolvo::ui {

namespace {

// Writes the whole text to standard output; false when it could not.
bool write_stdout(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

// ---- Ending the loop on a signal ----

// A signal that asks the client to end (SIGTERM, SIGHUP, SIGINT, SIGUSR1, a timer, a limit…)
// ends the main loop the way the quit key does, so that the terminal is given back and the
// visit history saved by the ordinary shutdown; then the client ends with that signal, so that
// whoever sent it does not read a quit. The first such signal is the one kept.
std::atomic<int> g_quit_signal{0};
std::atomic<int> g_quit_wake_fd{-1};

extern "C" void on_quit_signal(int sig) {
  const int saved_errno = errno;
  int none = 0;
  g_quit_signal.compare_exchange_strong(none, sig);
  const int fd = g_quit_wake_fd.load();
  if (fd >= 0) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
  }
  errno = saved_errno;
}

void install_quit_signals(int wake_fd) {
  g_quit_wake_fd.store(wake_fd);
  struct sigaction sa {};
  sa.sa_handler = on_quit_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : base::end_request_signals())
    ::sigaction(sig, &sa, nullptr);
}

// The client draws on standard output and reads keys from standard input, both terminals; said
// plainly rather than as the error of the first terminal call that fails.
void require_terminal() {
  const bool input = ::isatty(STDIN_FILENO) == 1;
  const bool output = ::isatty(STDOUT_FILENO) == 1;
  if (input && output) return;
  throw tolvo::Error(std::string("tolvo needs a terminal: ") +
                     (!input && !output ? "standard input and standard output are not terminals"
                      : !input          ? "standard input is not a terminal"
                                        : "standard output is not a terminal"));
}

// ---- The run ----

enum class RunMode { kNormal, kRemoteSettings, kDemo };

RunMode run_mode(const Args& args) {
  if (args.demo.demo || args.demo.demo_tide || args.demo.demo_done_gate) return RunMode::kDemo;
  if (args.remote.remote) return RunMode::kRemoteSettings;
  return RunMode::kNormal;
}

// The pause that ends a key guard, in milliseconds, from TOLVO_KEY_GUARD_MS when it holds a
// whole number (tests lengthen it so that no pause comes while they act between two keys).
std::uint64_t key_guard_pause_ms() {
  const char* value = std::getenv("TOLVO_KEY_GUARD_MS");
  if (value == nullptr) return kKeyGuardPauseMs;
  return base::cli::parse_decimal<std::uint64_t>(value).value_or(kKeyGuardPauseMs);
}

App build_app(const Args& args, const Startup& startup) {
  App app = args.demo.demo_done_gate ? demo::done_gate_state(startup.korean)
            : args.demo.demo_tide    ? demo::tide_screen(startup.korean)
            : args.demo.demo         ? demo::snapshot(startup.korean)
                                     : App::make(startup.korean);
  app.settings.language = startup.language;
  app.look.language_korean = startup.korean;
  app.settings.config_path = startup.config_path;
  app.look.theme_colors = startup.palette;
  app.settings.keymap = startup.settings.keymap;
  app.settings.agent_profiles = startup.settings.agent_profiles;
  app.settings.verification = {startup.settings.verification_mode,
                               startup.settings.auto_run_budget_seconds};
  app.key_guard.pause_ms = key_guard_pause_ms();
  return app;
}

// The terminal as the client found it is given back on every way out: the session's
// destructor and its handlers restore whatever was set when this scope ends early.
int run_client(const Args& args, const Startup& startup) {
  const RunMode mode = run_mode(args);
  const SocketChoice socket = choose_socket(args.socket);
  const std::uint16_t schema_version = schema_version_for(socket.path);
  std::optional<std::string> expected_digest;
  if (mode == RunMode::kNormal && !socket.explicit_path) {
    expected_digest = ensure_daemon(socket.path, startup.settings);
  }

  App app = build_app(args, startup);
  app.notices.expected_daemon_digest = expected_digest;
  if (mode == RunMode::kNormal) {
    app.home.visit_history_path = visits::history_path();
    app.home.visits = visits::load_history(app.home.visit_history_path);
  }
  home::refresh(app.home, app.snapshot, app.focused_pane, app.look.language_korean);
  home::open(app);
  app.settings.zoxide_folders = zoxide::query_folders();

  std::optional<SupervisorClient> link;
  if (mode == RunMode::kRemoteSettings) {
    app.remote_settings = remote_settings::default_state();
  } else if (mode == RunMode::kNormal) {
    link = client::start(socket.path.string(), schema_version, app.look.language_korean);
  }

  require_terminal();
  tui::TerminalSession session;
  session.install_handlers();
  session.enable_raw_mode();
  session.enter_alternate_screen();
  tui::Terminal terminal;
  tui::EventSource events(session, &terminal);
  session.enable_keyboard_enhancement(events.decoder());
  session.enable_mouse();
  session.enable_bracketed_paste();

  EventLoopContext loop(app, link ? &*link : nullptr);
  loop.setup.remote_config = args.remote.remote_config;
  loop.setup.remote_runtime_dir = args.remote.remote_runtime_dir;
  loop.setup.remote_dev_loopback = args.remote.remote_dev_loopback;
  loop.clipboard = clipboard::ClipboardSetup::current();
  loop.refresh = std::chrono::milliseconds(
      std::min<std::uint64_t>(args.refresh_ms, static_cast<std::uint64_t>(kLongestWait.count())));
  loop.last_tick = std::chrono::steady_clock::now();
  loop.standalone_remote = mode == RunMode::kRemoteSettings;
  std::optional<tui::Waker> waker;
  if (!link) waker.emplace();
  loop.wake_fd = link ? link->messages.wake_fd() : waker->fd();
  loop.quit_signal = &g_quit_signal;
  install_quit_signals(loop.wake_fd);

  std::exception_ptr loop_error;
  try {
    run_event_loop(loop, terminal, events);
  } catch (...) {
    loop_error = std::current_exception();
  }
  g_quit_wake_fd.store(-1);

  remote_settings::release_helper(loop.setup_helper, loop.setup);
  clipboard::release_clipboard_job(loop.clipboard_job);
  visits::save_history(app);
  std::exception_ptr restore_error;
  try {
    session.restore();
  } catch (...) {
    restore_error = std::current_exception();
  }
  // The signal is how the client ended, whatever the shutdown met after it (a terminal that hung
  // up refuses the restore).
  if (const int sig = g_quit_signal.load(); sig != 0) base::end_with_signal(sig);
  if (loop_error) std::rethrow_exception(loop_error);
  if (restore_error) std::rethrow_exception(restore_error);
  return 0;
}

}  // namespace

Startup prepare_startup(const Args& args) {
  Startup startup;
  config::LoadedConfig loaded = config::load_configuration(args.config);
  startup.config_path = loaded.path;
  startup.settings = std::move(loaded.settings);
  startup.language = args.language.value_or(startup.settings.language);
  startup.korean = i18n::resolve_language(startup.language);
  startup.palette = args.theme ? theme::builtin_palette(*args.theme) : startup.settings.palette;
  return startup;
}

int ui_main(int argc, const char* const* argv) {
  // A write to a pipe whose reader went away fails with an error instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  Args args;
  std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
  if (auto exit = parse_args(words, args, std::cout, std::cerr)) return *exit;

  try {
    if (args.list_themes || args.print_default_config) {
      if (!write_stdout(args.list_themes ? theme::kThemeListText : config::kDefaultConfig)) {
        throw tolvo::Error("failed to write to standard output");
      }
      return 0;
    }
    Startup startup = prepare_startup(args);
    return run_client(args, startup);
  } catch (const std::exception& e) {
    print_error_report(e);
    return 1;
  }
}

}  // namespace tolvo::ui

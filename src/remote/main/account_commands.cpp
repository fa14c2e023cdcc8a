/*
 * Carries out the account subcommands: registering this Mac, listing the account's Macs, running
 * the connector, the login service and manage, chosen by run_account_command from the command
 * variant. Register and macs both sign in with an emailed code through prompt_email_code and do
 * their work inside attempt. That way the temporary login is revoked by revoke_temporary_login_cli
 * whether the work fails or not, and the work's exception is rethrown only afterwards. Each secret
 * (email code, login token, connector token) is overwritten by forget once it is no longer needed.
 * Answers are read by read_prompt_line, with echo off through HiddenEntry for the code.
 */
#include "remote/main/account_commands.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include <boost/asio/this_coro.hpp>

#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/overloaded.hpp"
#include "base/signals.hpp"
#include "base/text.hpp"
#include "platform/file_ops.hpp"
#include "remote/account/registration.hpp"
#include "remote/config/config.hpp"
#include "remote/core/async.hpp"
#include "remote/main/output.hpp"
#include "remote/main/relay_commands.hpp"
#include "remote/manage/helper.hpp"
#include "remote/runtime/account_relay.hpp"
#include "remote/service/login_service.hpp"

namespace tolvo::remote::account {

namespace asio = boost::asio;
using asio::awaitable;
using std::filesystem::path;

namespace {

using main::err;
using main::out;

// Replaces only the first "{}"; a pattern without one comes back unchanged. Two placeholders need
// two calls: "Mac: {}. Account server: {}\n" filled with "Studio" gives "Mac: Studio. Account
// server: {}\n", and the next fill sets the server.
std::string fill(std::string_view pattern, std::string_view value) {
  std::string text(pattern);
  const std::size_t at = text.find("{}");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// Overwrites a secret before its memory is given back.
void forget(std::string& secret) {
  // Writing through a volatile pointer keeps the compiler from dropping these stores as dead
  // writes to a buffer that is cleared right after.
  volatile char* p = secret.data();
  for (std::size_t i = 0; i < secret.size(); ++i)
    p[i] = 0;
  secret.clear();
}

// While a hidden answer is read, every signal whose default action ends the process gives the
// terminal its saved attributes back first and then ends the process as it would have (the
// shell sees 128 + N): a Ctrl-C at the code prompt must not leave the user typing blind. What
// the handler reads is written before the handlers are installed.
struct HiddenEntryState {
  // The handler restores the terminal only while this is set, so a signal outside a hidden read
  // just re-raises.
  std::atomic<bool> armed{false};
  termios saved{};
  // Indexed by signal number, so every number from signals() must be below NSIG.
  struct sigaction previous[NSIG] {};  // by signal number
};
HiddenEntryState g_hidden_entry;

extern "C" void end_hidden_entry_on_signal(int sig) {
  if (g_hidden_entry.armed.load()) {
    // errno is kept because the handler can interrupt code that is about to read it, and tcsetattr
    // may change it.
    const int saved_errno = errno;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_hidden_entry.saved);
    errno = saved_errno;
  }
  // SA_RESETHAND put the default action back; the signal is blocked while this handler runs,
  // so it arrives again as soon as the handler returns and ends the process as it would have.
  ::raise(sig);
}

// Standard input's echo turned off for as long as the object lives, and the saved attributes
// restored on every way out: its end, an exception, or a signal that ends the process.
class HiddenEntry {
 public:
  // Throws "could not protect code entry" (over the system error); nothing is changed then.
  HiddenEntry() {
    termios attributes{};
    // Read first, so a failure here leaves both the terminal and the handlers as they were.
    if (::tcgetattr(STDIN_FILENO, &attributes) != 0) fail(errno);
    g_hidden_entry.saved = attributes;
    // Counts the handlers actually installed, so a failure undoes exactly those and no others.
    std::size_t installed = 0;
    for (; installed < signals().size(); ++installed) {
      struct sigaction action {};
      action.sa_handler = end_hidden_entry_on_signal;
      // SA_RESETHAND makes each handler run once; the re-raise in the handler then meets the
      // default action.
      action.sa_flags = SA_RESETHAND;
      sigemptyset(&action.sa_mask);
      const int sig = signals()[installed];
      // The old action of each signal is kept for restore_handlers.
      if (::sigaction(sig, &action, &g_hidden_entry.previous[sig]) != 0) {
        const int error = errno;
        restore_handlers(installed);
        fail(error);
      }
    }
    // Armed before the change, so that no signal can come between them unhandled.
    g_hidden_entry.armed = true;
    // Only ECHO is cleared; every other local mode, line buffering included, stays as it was.
    attributes.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &attributes) != 0) {
      const int error = errno;
      // Disarmed before the handlers go, so no signal restores attributes that were never changed.
      g_hidden_entry.armed = false;
      restore_handlers(installed);
      fail(error);
    }
  }
  // Attributes come back before disarming, so a signal arriving in between still finds the
  // terminal restored.
  ~HiddenEntry() {
    // A failure to restore is not reported: the answer was read.
    ::tcsetattr(STDIN_FILENO, TCSANOW, &g_hidden_entry.saved);
    g_hidden_entry.armed = false;
    restore_handlers(signals().size());
  }
  HiddenEntry(const HiddenEntry&) = delete;
  HiddenEntry& operator=(const HiddenEntry&) = delete;

 private:
  // The order of this list is also the order restore_handlers counts by.
  static const std::vector<int>& signals() { return base::ending_signals(); }
  static void restore_handlers(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
      ::sigaction(signals()[i], &g_hidden_entry.previous[signals()[i]], nullptr);
  }
  // The system error is thrown and caught so that it is the current exception when the context
  // message is put over it.
  [[noreturn]] static void fail(int error) {
    try {
      base::throw_os_error(error);
    } catch (...) {
      remote_error::context(remote_error::kCouldNotProtectCodeEntry);
    }
  }
};

// Without a given folder, the configuration's rule decides.
path runtime_dir_or_rule(const std::optional<path>& given) {
  return given ? *given : config::connector_runtime_dir();
}

using async::attempt;

// Shows what registration grants, then asks for the word REGISTER. The answer is trimmed but
// compared case-sensitively, so "register" declines. Nothing is sent to the server before that
// answer.
awaitable<void> register_mac(const cli::account::Register& command, const AccountApi& api,
                             const Login& login, const path& runtime_dir,
                             DisplayLanguage language) {
  err(fill(
      pick(
          language,
          {.ko = "이 Mac을 등록하면 연결 프로그램이 실행되는 동안 계정 {}에서 tolvo 창 목록과 원격 "
                 "허용된 zep 세션을 확인하고 명령과 승인을 보낼 수 있습니다.\n",
           .en = "Registering this Mac grants account {} access to the tolvo pane list and "
                 "remote-enabled zep sessions, including session commands and approvals, while "
                 "the connector runs.\n"}),
      login.account.email));
  std::string shown = fill(
      pick(language, {.ko = "Mac: {}. 계정 서버: {}\n", .en = "Mac: {}. Account server: {}\n"}),
      command.name);
  shown = fill(shown, origin_text(api.origin));
  err(shown);
  const std::string answer = read_prompt_line(
      pick(language, {.ko = "이 계정의 Mac 접근을 허용하려면 REGISTER를 입력하세요: ",
                      .en = "Type REGISTER to allow this account to access this Mac: "}),
      false);
  if (answer != "REGISTER") {
    throw remote_error::msg(
        pick(language, {.ko = "Mac 등록이 거부되었습니다", .en = "Mac registration declined"}));
  }
  // The Mac is registered on the server here. From this point on, a failure to save the config
  // leaves a registration that has to be rolled back.
  const Registered registered = decode_reply<Registered>(
      co_await call_api(api, std::string(kMacsPath), login.token, register_body(command.name)));
  AccountConfig account = registration_config(command.name, api, login, registered, runtime_dir,
                                              command.login.dev_loopback);
  // The save error is held rather than thrown, so that the connector token is wiped on both paths
  // before anything else happens.
  std::exception_ptr saved;
  try {
    config::save_account_config(account, command.config);
  } catch (...) {
    saved = std::current_exception();
  }
  forget(account.connector_token);
  if (saved) {
    // Only an id that parses as a UUID is put into the revoke path; otherwise no rollback is
    // tried. A rollback failure is only reported, and the save error is what the caller receives.
    if (base::parse_uuid(registered.mac.id)) {
      std::exception_ptr rollback = co_await attempt([&]() -> awaitable<void> {
        decode_reply<json::Value>(
            co_await call_api(api, revoke_path(registered.mac.id), login.token, empty_body()));
      });
      if (rollback) {
        err(pick(language,
                 {.ko = "완료되지 않은 등록을 철회하지 못했습니다. 계정의 Mac 목록에서 이 Mac을 "
                        "삭제하세요.\n",
                  .en = "Could not revoke the unfinished registration. Remove this Mac from the "
                        "account's Mac list.\n"}));
      }
    }
    std::rethrow_exception(saved);
  }
  // Printed to standard output, while the prompts and notices above go to standard error.
  std::string lines =
      fill(pick(language, {.ko = "{} 계정에 Mac이 등록되었습니다. 비공개 연결 설정을 만들었으며 "
                                 "계정 로그인 토큰은 저장하지 않았습니다.\n",
                           .en = "Mac registered for {}. Private connector config created. No "
                                 "account login token was saved.\n"}),
           login.account.email);
  lines += pick(language, {.ko = "실행: tolvo-remote account run --config FILE\n",
                           .en = "Start: tolvo-remote account run --config FILE\n"});
  lines +=
      pick(language,
           {.ko = "Mac 로그인 후 자동 실행: tolvo-remote account service install --config FILE\n",
            .en = "Enable after Mac login: tolvo-remote account service install --config FILE\n"});
  out(lines);
}

// The name and runtime folder are checked before prompt_email_code, so rejecting either never
// starts a sign-in.
awaitable<void> run_register(const cli::account::Register& command, DisplayLanguage language) {
  if (!config::is_valid_label(command.name, config::kMaxMacNameChars)) {
    throw remote_error::msg("Mac name must contain 1–60 printable characters");
  }
  const path runtime_dir = runtime_dir_or_rule(command.runtime_dir);
  if (!config::is_absolute(runtime_dir)) {
    throw remote_error::msg("runtime directory must be absolute");
  }
  const std::string email = normalise_email(command.login.email);
  const AccountApi api = build_http_client(command.login.origin, email, command.login.dev_loopback);
  config::check_new_config_path(command.config);
  Login login = co_await prompt_email_code(api, email, language);
  // The registration's failure is captured so that the temporary login is revoked first and the
  // failure rethrown after.
  std::exception_ptr result = co_await attempt([&]() -> awaitable<void> {
    co_await register_mac(command, api, login, runtime_dir, language);
  });
  co_await revoke_temporary_login_cli(api, std::move(login));
  if (result) std::rethrow_exception(result);
}

// More than 20 Macs fails the whole list. Entries are checked while they are printed, so lines
// before a bad entry are already out when it throws.
awaitable<void> list_macs(const AccountApi& api, const Login& login, DisplayLanguage language) {
  const Macs macs =
      decode_reply<Macs>(co_await call_api(api, std::string(kMacsPath), login.token, std::nullopt));
  if (macs.macs.size() > 20) throw remote_error::msg("invalid Mac list");
  out(fill(pick(language, {.ko = "계정: {}\n", .en = "Account: {}\n"}), login.account.email));
  for (const Mac& mac : macs.macs) {
    if (!base::parse_uuid(mac.id) || !config::is_valid_label(mac.name, config::kMaxMacNameChars)) {
      throw remote_error::msg("invalid Mac list entry");
    }
    // One line per Mac: id, online or offline, name, separated by tabs.
    out(mac.id + "\t" + (mac.online ? "online" : "offline") + "\t" + mac.name + "\n");
  }
}

// The same sign-in, work, revoke and rethrow order as run_register.
awaitable<void> run_macs(const cli::account::Macs& command, DisplayLanguage language) {
  const std::string email = normalise_email(command.login.email);
  const AccountApi api = build_http_client(command.login.origin, email, command.login.dev_loopback);
  Login login = co_await prompt_email_code(api, email, language);
  std::exception_ptr result =
      co_await attempt([&]() -> awaitable<void> { co_await list_macs(api, login, language); });
  co_await revoke_temporary_login_cli(api, std::move(login));
  if (result) std::rethrow_exception(result);
}

// One relay session; its failure is not shown (the disconnect notice stands for it).
awaitable<void> one_account_session(AccountConfig account, account_runtime::StatusRecord status,
                                    BlockingPool* pool, DisplayLanguage language,
                                    history::SearchTable* searches) {
  // The options hold plain pointers to the pool and search table that run_account_run's caller
  // owns; they must outlive every session.
  account_runtime::AccountOptions options;
  options.pool = pool;
  options.language = language;
  options.searches = searches;
  // Only std::exception is swallowed; anything else leaves the session loop.
  try {
    co_await account_runtime::run_account_relay(std::move(account), std::move(status),
                                                std::move(options));
  } catch (const std::exception&) {
  }
}

awaitable<void> run_account_run(const cli::account::Run& command, BlockingPool& blocking,
                                DisplayLanguage language, history::SearchTable& searches) {
  const AccountConfig account = config::load_account_config(command.config);
  // The lock lives as long as `lock`, that is for the whole run, so a second connector on the same
  // config is refused at the check below.
  const base::UniqueFd lock = config::open_account_config_file(command.config);
  if (!platform::try_lock_exclusive(lock.get())) {
    throw remote_error::msg("an account connector is already running for this config");
  }
  std::error_code ec;
  // The canonical path names the status file and is the file whose device and inode are recorded.
  const path canonical = std::filesystem::canonical(command.config, ec);
  if (ec) throw remote_error::msg("could not resolve account config");
  struct stat st {};
  {
    const base::UniqueFd file = config::open_account_config_file(canonical);
    if (::fstat(file.get(), &st) != 0) base::throw_last_os_error();
  }
  Observation observation;
  observation.host_id = account.host_id;
  observation.config = canonical;
  observation.runtime = account.runtime_dir;
  observation.device = static_cast<std::uint64_t>(st.st_dev);
  observation.inode = static_cast<std::uint64_t>(st.st_ino);
  observation.pid = static_cast<std::uint32_t>(::getpid());
  // A fresh instance id for each run, beside the process id.
  observation.instance = base::uuid_v4();
  const account_runtime::StatusRecord status{observation, config::status_path(canonical)};
  config::write_connector_status(status.observation, status.file, false);

  BlockingPool* pool = &blocking;
  history::SearchTable* table = &searches;
  // Each session gets its own copies of the account and status; the pool and table are shared
  // through the pointers.
  std::function<awaitable<void>()> session = [account, status, pool, language, table] {
    return one_account_session(account, status, pool, language, table);
  };
  // A failure to rewrite the status here is ignored, so the disconnect notice is still printed.
  std::function<awaitable<void>()> after_end = [status]() -> awaitable<void> {
    try {
      config::write_connector_status(status.observation, status.file, false);
    } catch (const std::exception&) {
    }
    err(kDisconnected);
    co_return;
  };
  std::function<awaitable<void>()> until = async::wait_for_ctrl_c;
  co_await main::repeat_sessions(std::move(session), std::move(after_end), kReconnectPause,
                                 std::move(until));
  // Unlike the rewrite in after_end, a failure of this final write reaches the caller.
  config::write_connector_status(status.observation, status.file, false);
}

awaitable<void> run_service(const cli::account::Service& command) {
  using service::ServiceOperation;
  // Runs the operation and prints both flags, for example "Installed: true. Loaded: false.".
  auto report = [](const path& config, ServiceOperation operation) {
    const service::ServiceState state = service::run_service_operation(config, operation);
    out(std::string("Installed: ") + (state.installed ? "true" : "false") +
        ". Loaded: " + (state.loaded ? "true" : "false") + ".\n");
  };
  std::visit(
      base::Overloaded{
          [&](const cli::account::service::Install& c) {
            report(c.config, ServiceOperation::kInstall);
          },
          [&](const cli::account::service::Status& c) {
            report(c.config, ServiceOperation::kInspect);
          },
          [&](const cli::account::service::Uninstall& c) {
            report(c.config, ServiceOperation::kUninstall);
          },
          [&](const cli::account::service::Print& c) { out(service::render_unit(c.config)); },
      },
      command.command);
  // With no co_await in the body, this co_return is what makes the function a coroutine that
  // returns an awaitable.
  co_return;
}

}  // namespace

std::string read_prompt_line(std::string_view prompt, bool hidden) {
  std::string line;
  {
    // Echo is turned off only when hidden input is asked for and standard input is a terminal. The
    // scope closes before any check below, so echo is back before an error is thrown or the
    // newline printed.
    std::optional<HiddenEntry> hidden_entry;
    if (hidden && ::isatty(STDIN_FILENO)) hidden_entry.emplace();
    err(prompt);
    // Byte by byte, so that the next prompt finds the next line where this one left it.
    while (line.size() < kMaxAnswerBytes + 1) {
      char c = 0;
      const ssize_t n = ::read(STDIN_FILENO, &c, 1);
      // An interrupted read is retried; a closed standard input reads like end of input.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EBADF) break;
      if (n < 0) base::throw_last_os_error();
      if (n == 0) break;
      line += c;
      if (c == '\n') break;
    }
  }
  // End of input before any byte gives an empty line and so the same error as an overlong one.
  if (line.empty() || line.size() > kMaxAnswerBytes) {
    forget(line);
    throw remote_error::msg("input missing or too long");
  }
  // The user's Enter was not echoed, so a newline is printed in its place.
  if (hidden) err("\n");
  if (!base::is_valid_utf8(line)) {
    forget(line);
    throw remote_error::msg(remote_error::kInvalidTextInput);
  }
  // The trim removes the newline kept from the loop; the untrimmed buffer is then wiped.
  std::string answer(base::trim_unicode_whitespace(line));
  forget(line);
  return answer;
}

// Requests the code, reads it hidden and verifies it. The code is wiped whether verification
// succeeds or throws, because the failure is held until after forget.
awaitable<Login> prompt_email_code(const AccountApi& api, std::string email,
                                   DisplayLanguage language) {
  const Challenge challenge = co_await request_code(api, std::move(email));
  err(pick(language,
           {.ko = "이메일의 숫자 8자리 인증번호를 입력하세요. 인증번호는 저장되지 않습니다.\n",
            .en = "Enter the eight-digit code from your email. The code is never saved.\n"}));
  std::string code =
      read_prompt_line(pick(language, {.ko = "이메일 인증번호: ", .en = "Email code: "}), true);
  std::exception_ptr failure;
  std::optional<Login> login;
  try {
    login = co_await verify_code(api, challenge, code);
  } catch (...) {
    failure = std::current_exception();
  }
  forget(code);
  if (failure) std::rethrow_exception(failure);
  // A login is present here, since every path without one has rethrown.
  co_return std::move(*login);
}

// Takes the login by value, so the caller's copy is moved in and its token is wiped here. A failed
// logout is only reported.
awaitable<void> revoke_temporary_login_cli(const AccountApi& api, Login login) {
  std::exception_ptr failure =
      co_await attempt([&]() -> awaitable<void> { co_await logout(api, login); });
  forget(login.token);
  if (failure) {
    err("Temporary sign-in could not be revoked on the server. No account login token was "
        "saved locally.\n");
  }
}

// A command that matches none of these returns without doing anything.
awaitable<void> run_account_command(const cli::Account& account, BlockingPool& blocking,
                                    DisplayLanguage language, history::SearchTable& searches) {
  if (auto* c = std::get_if<cli::account::Register>(&account.command)) {
    co_await run_register(*c, language);
  } else if (auto* m = std::get_if<cli::account::Macs>(&account.command)) {
    co_await run_macs(*m, language);
  } else if (auto* r = std::get_if<cli::account::Run>(&account.command)) {
    co_await run_account_run(*r, blocking, language, searches);
  } else if (auto* s = std::get_if<cli::account::Service>(&account.command)) {
    co_await run_service(*s);
  } else if (auto* manage = std::get_if<cli::account::Manage>(&account.command)) {
    co_await manage::run_manage(manage->config, manage->runtime_dir, manage->dev_loopback);
  }
}

}  // namespace tolvo::remote::account

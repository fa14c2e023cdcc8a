#include "remote/main/main.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/text.hpp"
#include "remote/core/async.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/core/tls.hpp"
#include "remote/history/search.hpp"
#include "remote/main/account_commands.hpp"
#include "remote/main/language.hpp"
#include "remote/main/relay_commands.hpp"
#include "remote/main/transcript_commands.hpp"
#include "remote/saved_transcript/transcript.hpp"

namespace tolvo::remote::main {

namespace asio = boost::asio;

namespace {

asio::awaitable<void> one_second() {
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::seconds(1));
  co_await timer.async_wait(asio::use_awaitable);
}

void print(std::string_view line) {
  base::write_fully(STDOUT_FILENO, line);
}

// One line of standard input, without its line end; the end of input ends it too.
std::string read_answer_line() {
  std::string line;
  char c = 0;
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) base::throw_last_os_error();
    if (n == 0 || c == '\n') break;
    line += c;
  }
  if (!base::is_valid_utf8(line)) throw remote_error::msg("stream did not contain valid UTF-8");
  return line;
}

// `run` and `account run` stop in order on a stop signal; every other command ends by itself
// and keeps the signals' default action.
bool waits_for_stop_signal(const cli::Args& args) {
  if (std::holds_alternative<cli::Run>(args.command)) return true;
  const auto* account = std::get_if<cli::Account>(&args.command);
  return account && std::holds_alternative<cli::account::Run>(account->command);
}

}  // namespace

asio::awaitable<void> run_cli(cli::Args args, BlockingPool& blocking,
                              history::SearchTable& searches) {
  // Settled once here and handed to every command that writes a text in it.
  const DisplayLanguage language = decide_language(args.language);
  tls::install_default_provider();
  if (auto* c = std::get_if<cli::SavedTranscript>(&args.command)) {
    print(saved_transcript_line(
        home_directory(), *c,
        [language](const std::filesystem::path& home, std::string_view saved_id,
                   const std::optional<std::string>& cursor) {
          return saved_transcript::read_saved_transcript(home, saved_id, cursor, language);
        }));
  } else if (auto* h = std::get_if<cli::History>(&args.command)) {
    print(co_await history_line(
        home_directory(), *h,
        [language, &searches](const std::filesystem::path& home,
                              const host_request::History& request) {
          return history::search_history(home, request, language, searches);
        },
        one_second));
  } else if (auto* init = std::get_if<cli::Init>(&args.command)) {
    co_await run_init(*init, language);
  } else if (auto* run = std::get_if<cli::Run>(&args.command)) {
    co_await run_run(*run);
  } else if (auto* pair = std::get_if<cli::Pair>(&args.command)) {
    co_await run_pair(
        *pair,
        [&blocking]() -> asio::awaitable<std::string> {
          co_return co_await async::run_blocking(blocking, read_answer_line);
        },
        language);
  } else if (auto* devices = std::get_if<cli::Devices>(&args.command)) {
    co_await run_devices(*devices);
  } else if (auto* revoke = std::get_if<cli::Revoke>(&args.command)) {
    co_await run_revoke(*revoke, language);
  } else if (auto* command = std::get_if<cli::Account>(&args.command)) {
    co_await account::run_account_command(*command, blocking, language, searches);
  } else {
    throw remote_error::msg(std::string(cli::command_name(args.command)) + " is not available yet");
  }
}

int run_program(const std::vector<std::string>& words) {
  auto parsed = cli::parse_command_line(words, std::cout, std::cerr);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  // Before any thread starts, so that no thread but the runtime's own ever takes them.
  if (waits_for_stop_signal(std::get<cli::Args>(parsed))) async::hold_stop_signals();
  // Made before the runtime, so it is torn down after it: by then no job of the blocking pool
  // polls a search any more, and its end stops and joins the searches' threads before the
  // program returns.
  history::SearchTable searches;
  std::optional<async::Runtime> runtime;
  try {
    runtime.emplace();
  } catch (const std::exception&) {
    // Nothing can run without it: a fatal stop, not a command's failure.
    std::fputs("Failed building the Runtime\n", stderr);
    std::abort();
  }
  try {
    runtime->run(
        run_cli(std::move(std::get<cli::Args>(parsed)), runtime->blocking_pool(), searches));
  } catch (const std::exception& e) {
    const std::string line = remote_error::failure_line(e);
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return 1;
  }
  return 0;
}

}  // namespace tolvo::remote::main

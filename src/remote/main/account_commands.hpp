#pragma once

// The `account` subcommand as a terminal user meets it: sign in by e-mail code and register
// this Mac (`register`), list the account's Macs (`macs`), keep the account connector online
// in the foreground (`run`), drive its login service (`service`), and hand over to the set-up
// helper that the terminal client drives (`manage`).
//
// Results go to standard output; prompts, instructions and warnings to standard error. The
// temporary sign-in is given back on every path after it was obtained and is never written
// anywhere; the e-mail code is read with echo off on a terminal and not kept.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "remote/account/client.hpp"
#include "remote/core/blocking_pool.hpp"
#include "remote/core/language.hpp"
#include "remote/history/content_search.hpp"
#include "remote/main/cli.hpp"

namespace tolvo::remote::account {

// Longest answer to a prompt, its line end included.
inline constexpr std::size_t kMaxAnswerBytes = 255;

inline constexpr std::string_view kDisconnected =
    "Account connector disconnected. Reconnecting shortly; no commands are replayed.\n";
inline constexpr std::chrono::seconds kReconnectPause{2};

// Asks on standard error and reads one answer from standard input, trimmed; `hidden` turns the
// terminal's echo off while the user types.
std::string read_prompt_line(std::string_view prompt, bool hidden);

// Asks for the e-mail code, its texts in `language`.
boost::asio::awaitable<Login> prompt_email_code(const AccountApi& api, std::string email,
                                                DisplayLanguage language);

// Gives the sign-in back; a failure is only a warning on standard error.
boost::asio::awaitable<void> revoke_temporary_login_cli(const AccountApi& api, Login login);

// The texts in `language` where they have a Korean twin; `account run` names its tasks and
// titles its conversations in it too, and runs its content searches in `searches`.
boost::asio::awaitable<void> run_account_command(const cli::Account& account,
                                                 BlockingPool& blocking, DisplayLanguage language,
                                                 history::SearchTable& searches);

}  // namespace tolvo::remote::account

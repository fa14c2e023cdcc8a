#pragma once

// The private connector's commands: `init` imports a relay's setup file, `run` serves the
// relay and the admin socket until interrupted, and `pair`, `devices` and `revoke` talk to a
// running connector through its admin socket.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/unique_fd.hpp"
#include "remote/core/language.hpp"
#include "remote/main/cli.hpp"
#include "remote/runtime/private_relay.hpp"

namespace tolvo::remote::main {

namespace asio = boost::asio;

// What the user reads after a relay session ended (English in both languages).
inline constexpr std::string_view kReconnecting =
    "Relay disconnected; local zep continues. Reconnecting shortly.\n";

// Runs `session` again and again until `until` completes (its failure is rethrown): after each
// end of a session, `after_end`, then a pause of `pause` during which the stop is still
// watched. A session still running when the stop comes is cancelled.
asio::awaitable<void> repeat_sessions(std::function<asio::awaitable<void>()> session,
                                      std::function<asio::awaitable<void>()> after_end,
                                      std::chrono::steady_clock::duration pause,
                                      std::function<asio::awaitable<void>()> until);

// The whole `run` once the admin socket is claimed: the admin server on `listener`, and one
// relay session after another with the reconnect pause between them, until `until` completes
// (its failure is the command's). Everything it started has ended when it returns; a
// revocation not saved yet is tried once more, and told when it still fails.
asio::awaitable<void> serve_private_connector(std::shared_ptr<runtime::SharedState> shared,
                                              base::UniqueFd listener,
                                              std::function<asio::awaitable<void>()> until);

// Each writes its texts in `language` where they have a Korean twin.
asio::awaitable<void> run_init(const cli::Init& init, DisplayLanguage language);
asio::awaitable<void> run_run(const cli::Run& run);
// `answer` reads the user's line on the blocking pool.
asio::awaitable<void> run_pair(const cli::Pair& pair,
                               std::function<asio::awaitable<std::string>()> answer,
                               DisplayLanguage language);
asio::awaitable<void> run_devices(const cli::Devices& devices);
asio::awaitable<void> run_revoke(const cli::Revoke& revoke, DisplayLanguage language);

// The invitation drawn as text: level M, the smallest standard version, a quiet zone of four
// light modules, two module rows per line. Throws the encoder's text when the text does not fit.
std::string draw_qr(std::string_view text);

}  // namespace tolvo::remote::main

#pragma once

// `tolvo-remote account manage`: the set-up helper that the terminal client drives over JSON
// lines. One request line in (at most 16384 bytes with its line feed, ids strictly
// increasing), one reply line out with the outcome and a complete snapshot of the set-up
// state, so the client tracks nothing itself. The helper writes nothing else while it runs; it
// ends with status 0 when its input ends and 1 after a protocol failure, giving back any
// temporary sign-in first.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "platform/login_service.hpp"
#include "remote/account/client.hpp"
#include "remote/manage/records.hpp"

namespace tolvo::remote::manage {

using std::filesystem::path;

inline constexpr std::size_t kMaxRequestLine = 16384;  // its line feed included
inline constexpr std::uint64_t kStatusFreshMs = 45000;
inline constexpr std::size_t kMaxListedMacs = 20;

// The state of one helper process; never saved. The login token lives only in `login`.
struct SetupSession {
  path config;
  path runtime_dir;
  bool dev_loopback = false;
  std::optional<account::AccountApi> connection;
  std::optional<std::string> email;
  std::optional<account::Challenge> challenge;
  std::optional<account::Login> login;
  bool local_test = false;
  std::optional<std::string> warning;
  platform::SystemctlRunner systemctl = platform::run_systemctl;
};

// One line from the reader thread, or the marker of a bad frame.
struct Frame {
  bool bad = false;
  std::string bytes;
};

// The one-slot channel between the reader thread (blocking sends) and the helper loop.
class FrameChannel;

// The text joined to a warning: the notice alone, or after one space.
void append_warning(std::optional<std::string>& warning, std::string_view notice);

// Gives the temporary sign-in back, if one is held; a failure only leaves a notice.
boost::asio::awaitable<void> revoke_temporary_login(SetupSession& session);

// Carries out one action on the session.
boost::asio::awaitable<void> run_action(SetupSession& session, const Action& action);

// The set-up state as the reply shows it; never fails.
Snapshot build_snapshot(const SetupSession& session);

// "online", "offline" or "unknown" for the registered configuration at `config`.
std::string connector_state(const AccountConfig& account, const path& config);

// The whole helper: checks the paths, starts the reader thread "remote-setup-input" on
// standard input, serves until the input ends or the protocol fails, stops and joins the
// reader (even one still waiting for input), and gives back the temporary sign-in.
boost::asio::awaitable<void> run_manage(path config, std::optional<path> runtime_dir,
                                        bool dev_loopback);

}  // namespace tolvo::remote::manage

#pragma once

// The account connector's side of the account service's relay. One call of run_account_relay
// is one relay session: it serves every call the relay routes (the account service keeps the
// list of the owner's phones), within its limits, with handle_host_request, and keeps the
// connector status file current. Unlike the private loop it keeps no device list and answers
// no pairing: any frame but a call ends the session.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "remote/config/records.hpp"
#include "remote/core/blocking_pool.hpp"
#include "remote/relay/session.hpp"
#include "remote/runtime/host_requests.hpp"

namespace tolvo::remote::account_runtime {

namespace asio = boost::asio;

inline constexpr std::string_view kAccountStreamPath = "/api/v2/connector-stream";
inline constexpr std::size_t kMaxCallTasks = 64;
inline constexpr std::size_t kCallsPerDevice = 16;

// The status record of a running `account run` and the file it is written to.
struct StatusRecord {
  Observation observation;
  std::filesystem::path file;
};

// Answers one admitted call.
using CallHandler =
    std::function<asio::awaitable<HostReply>(HostCall call, local::HostContext context)>;

struct AccountOptions {
  relay::Timings timings;
  local::SessionTimeouts sessions;
  // How long a read of the daemon's view (the catalog, a creation's view) may take.
  std::chrono::steady_clock::duration daemon_view = creation::kDaemonViewTimeout;
  BlockingPool* pool = nullptr;     // the runtime's blocking pool
  creation::ConversationScan scan;  // saved conversations (the cached scan when empty)
  DisplayLanguage language = DisplayLanguage::kEnglish;  // of titles and task names
  history::SearchTable* searches = nullptr;              // the program's, outliving every session
  CallHandler handler;                                   // handle_host_request when empty
};

// One session with the account relay. Returns when the relay closed the session with a close
// message after readiness; every other end throws (the configuration's and the origin's
// checks, the connection's errors, "account relay readiness mismatch", "relay closed before
// ready", "account relay heartbeat expired", "account request too large", "invalid account
// relay frame", "unsupported account relay message", "unsupported account relay frame",
// "invalid account routing identity", "local task unavailable", "account response too
// large", "account relay disconnected", the status file's errors). The connector token
// travels only in the upgrade's `authorization` header, over wss (or ws to a literal loopback
// address in development). The status file says `online` true from readiness on and is
// rewritten on every received message; the caller writes it offline afterwards.
asio::awaitable<void> run_account_relay(AccountConfig config, std::optional<StatusRecord> status,
                                        AccountOptions options = {});

}  // namespace tolvo::remote::account_runtime

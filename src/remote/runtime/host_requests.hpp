#pragma once

// The account relay's answer to one phone call. It serves every request kind: the session
// kinds through the live-session bridge, saved transcripts and history through their readers on
// the blocking pool, and projects, task creation and creation status through the daemon's own
// socket. It adds what only the account relay offers: the daemon's pane catalog beside the live
// session list, and the saved conversation behind a resumed task in a session's snapshot.
//
// Failures never reach the phone as text: each kind answers one fixed code and message.

#include <chrono>
#include <filesystem>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "remote/core/blocking_pool.hpp"
#include "remote/creation/task.hpp"
#include "remote/history/content_search.hpp"
#include "remote/local/live_sessions.hpp"
#include "remote/records/host_call.hpp"

namespace tolvo::remote::local {

// What the dispatcher is given besides the call.
struct HostContext {
  std::filesystem::path runtime_dir;
  std::optional<std::filesystem::path> mux_socket;  // the account configuration's
  std::optional<std::filesystem::path> home;        // HOME, when it is an absolute path
  BlockingPool* pool = nullptr;                     // the runtime's blocking pool
  creation::ConversationScan scan;                  // saved conversations (cached scan if empty)
  DisplayLanguage language = DisplayLanguage::kEnglish;  // of conversation titles and task names
  history::SearchTable* searches = nullptr;  // the program's content searches; none: unavailable
  SessionTimeouts sessions;
  std::chrono::steady_clock::duration daemon_view = creation::kDaemonViewTimeout;
  std::chrono::steady_clock::duration spawn = std::chrono::seconds(5);
  std::chrono::steady_clock::duration status_list = std::chrono::seconds(4);
};

// {"invalid_request", "요청 정보를 확인해 주세요."} for the call.
HostReply invalid_request_reply(std::string id);

// Never fails: every failure is a reply with its fixed code and message.
boost::asio::awaitable<HostReply> handle_host_request(HostCall call, HostContext context);

}  // namespace tolvo::remote::local

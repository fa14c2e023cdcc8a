#pragma once

// Task creation from the phone: the `zep` installation check, the daemon's `spawn_agent`
// command for a new task in a project or for a resumed saved conversation, and the status of a
// creation as the phone follows it. Every creation id is recorded in the creation store before
// the daemon is asked, so a repeated request answers the recorded creation's status and never
// spawns again.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/generic.hpp"
#include "remote/core/blocking_pool.hpp"
#include "remote/core/language.hpp"
#include "remote/creation/projects.hpp"
#include "remote/creation/records.hpp"
#include "remote/history/scan.hpp"
#include "remote/local/daemon_view.hpp"
#include "remote/local/live_sessions.hpp"
#include "remote/records/host_request.hpp"

namespace tolvo::remote::creation {

inline constexpr std::size_t kSpawnAnswerLines = 128;
inline constexpr std::size_t kResumedTitleLimit = 128;  // the daemon's limit for task titles
inline constexpr std::string_view kAlreadyOpenMessage =
    "이미 열린 대화입니다. 작업 목록의 열린 작업에서 계속하세요.";

using ConversationScan = std::function<history::SessionScan(const std::filesystem::path& home)>;

// What every creation request works with.
struct CreationContext {
  std::filesystem::path runtime_dir;
  std::filesystem::path mux_socket;
  std::filesystem::path home;
  BlockingPool* pool = nullptr;  // the saved-conversation lookup and the store
  ConversationScan scan;         // the saved conversations (cached scan when empty)
  DisplayLanguage language = DisplayLanguage::kEnglish;  // of the tasks it names
  local::SessionTimeouts sessions;
  std::chrono::steady_clock::duration daemon_view = kDaemonViewTimeout;
  std::chrono::steady_clock::duration spawn = std::chrono::seconds(5);
  std::chrono::steady_clock::duration status_list = std::chrono::seconds(4);
};

// {"creationId", "status"}
json::Value status_json(std::string_view creation_id, std::string_view status);

// The canonical path of "~/.local/bin/zep": a regular file of the effective user, executable by
// its owner, writable by neither group nor others. Throws the system error when it cannot be
// resolved or read, else "zep installation unavailable".
std::filesystem::path zep_executable(const std::filesystem::path& home);

// The conversation "resume-" + 64 hexadecimal digits among the saved ones (`scan`, else the
// cached scan in `language`). Throws "invalid saved session ID", the scan's error, or "saved
// conversation changed". Blocks.
history::SessionEntry find_saved_conversation(const std::filesystem::path& home,
                                              std::string_view project_id,
                                              const ConversationScan& scan,
                                              DisplayLanguage language);

// The daemon command {"type":"command","command":{"type":"spawn_agent","spec":…}} for a new
// task in `project`, its title and its TOLVO_LANGUAGE in `language`.
json::Value build_spawn_request(std::string_view creation_id, const ProjectEntry& project,
                                const std::filesystem::path& zep, DisplayLanguage language);

// `projects`: the zep check, then the list against the view.
json::Value projects(const CreationContext& context, const DaemonView& view);

// `create_task` with the view already fetched: the status reply, or an error before anything
// was recorded (the caller answers "rejected" then).
boost::asio::awaitable<json::Value> create_task(host_request::CreateTask request,
                                                const CreationContext& context, DaemonView& view);

// `creation_status`: an id the store does not know gets a rejected tombstone first.
boost::asio::awaitable<json::Value> creation_status_request(host_request::CreationStatus request,
                                                            const CreationContext& context,
                                                            const DaemonView& view);

// The status of a recorded creation against the daemon's view; "ready" once the live session
// of its pane is listed. Throws when the live list fails or passes its deadline.
boost::asio::awaitable<json::Value> creation_status(const Intent& intent,
                                                    const CreationContext& context,
                                                    const DaemonView& view);

}  // namespace tolvo::remote::creation

#pragma once

// The remote settings screen's link to its set-up helper: `tolvo-remote account manage`, run
// beside the client as a child that answers each request line with one response line. The main
// loop drives it once per pass and never blocks on it: a "remote-setup-pipe" thread owns the
// child's pipes and does the writing and reading, one request at a time; a released child and
// its pipe thread go to a "remote-setup-reaper" thread, which gives the child time to end on its
// own and then kills it. The reapers belong to the launch options (see HelperReapers).
//
//   std::optional<RemoteSetupHelper> helper;
//   remote_settings::service_setup_helper(helper, options, *app.remote_settings, korean, now);
//   remote_settings::release_helper(helper, options);  // screen closed, or the loop ended

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/process.hpp"
#include "base/unique_fd.hpp"
#include "proto/setup.hpp"
#include "ui/link/channel.hpp"
#include "ui/link/threads.hpp"
#include "ui/overlays/remote_settings.hpp"

namespace tolvo::ui {

// The reaper threads of released helpers. Letting it go stops each reaper and waits for it: a
// child still running is then let go, to end on its own once its input has closed, as it would
// when the client exits.
class HelperReapers {
 public:
  // Keeps a reaper that sets `done` as its last step; reapers already done are joined here.
  void add(Worker reaper, std::shared_ptr<const std::atomic<bool>> done);

 private:
  struct Reaper {
    Worker thread;
    std::shared_ptr<const std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::vector<Reaper> reapers_;
};

// Where and how the helper is started, from the command line; the limits are fixed in the
// program and shorter only in tests.
struct SetupLaunchOptions {
  std::optional<std::filesystem::path> remote_config;
  std::optional<std::filesystem::path> remote_runtime_dir;
  bool remote_dev_loopback = false;
  // The folder holding tolvo-remote; none: the folder of this executable.
  std::optional<std::filesystem::path> program_folder;
  // An answer must come within this; a released helper must end within it.
  std::chrono::milliseconds response_limit{std::chrono::seconds(100)};
  std::chrono::milliseconds reaper_limit{std::chrono::seconds(100)};
  // Shared by copies of these options; the last copy to go stops and joins them.
  std::shared_ptr<HelperReapers> reapers = std::make_shared<HelperReapers>();
};

// A request for the pipe thread, and what it hands back: the decoded answer, or a failure
// text already in the helper's language.
struct SetupRequestMessage {
  std::uint64_t id = 0;
  RemoteSetupAction action;
};
using SetupResult = std::variant<proto::setup::Response, std::string>;

struct InFlightRequest {
  std::uint64_t id = 0;
  std::chrono::steady_clock::time_point sent;
};

struct RemoteSetupHelper {
  Receiver<SetupResult> results;
  Sender<SetupRequestMessage> requests;
  std::optional<base::Child> child;
  std::optional<InFlightRequest> in_flight;
  Worker pipe;  // the "remote-setup-pipe" thread
};

namespace remote_settings {

inline constexpr std::size_t kMaxRequestBytes = 16384;   // the JSON text, newline not counted
inline constexpr std::size_t kMaxResponseBytes = 16384;  // the line with its newline
inline constexpr std::size_t kReadChunk = 8192;

// The helper's command line after the program: --language ko|en, account, manage, --config
// with the path, then --runtime-dir and --dev-loopback when asked for. Or the failure text
// when a path is unusable ("Home directory unavailable. …", "Remote configuration path must
// be absolute.", "zep runtime path must be absolute.").
std::variant<std::vector<std::string>, std::string> helper_args(const SetupLaunchOptions& options,
                                                                bool korean);

// Starts the helper and its pipe thread, both in the client's language (`korean`). The helper
// program must be a regular file named tolvo-remote beside this executable. The failure texts
// are in that language too.
std::variant<RemoteSetupHelper, std::string> launch_helper(const SetupLaunchOptions& options,
                                                           bool korean);

// The request line: {"id":N,"action":{"type":…,…}} and a line feed. Throws json::Error.
std::string request_line(std::uint64_t id, const RemoteSetupAction& action);

// Reads one answer line from `fd` into `buffer` (bytes after its line feed stay there for the
// next one): the decoded answer, or the failure text ("Could not read setup response.",
// "Invalid setup response. Reopen the window to check."). A stop asked for on `stop` while it
// waits gives the first text.
SetupResult read_answer(int fd, std::string& buffer, bool korean, std::stop_token stop = {});

// The pipe thread's body: for each request, in order, writes its line and reads one answer,
// then hands the result over; ends when the request channel closes, the result cannot be
// delivered or a stop is asked for, closing both pipes so that the helper sees the end of its
// input.
void read_response(Receiver<SetupRequestMessage> requests, Sender<SetupResult> results,
                   base::UniqueFd helper_input, base::UniqueFd helper_output, bool korean,
                   std::stop_token stop = {});

// The reaper thread's body: waits up to `limit` for the child to end, kills it after that, and
// reaps it. A stop asked for first lets the child go instead.
void reap_helper(base::Child child, std::chrono::milliseconds limit, std::stop_token stop = {});

// Lets the helper go: its request channel closes (an idle pipe thread ends and closes the
// pipes; one waiting for an answer ends when the child does), and the child with its pipe
// thread goes to a reaper of `options.reapers`. Nothing without a helper.
void release_helper(std::optional<RemoteSetupHelper>& helper, const SetupLaunchOptions& options);

// One pass of the screen's link: takes an answer or a failure of the request in flight (or
// times it out), then hands a queued request to the helper, starting one when none runs. Every
// failure ends as the screen's notice; failures of a request in flight also release the helper
// and carry "{} Reopen settings to check whether the change was applied.".
void service_setup_helper(std::optional<RemoteSetupHelper>& helper,
                          const SetupLaunchOptions& options, RemoteSettingsState& screen,
                          bool korean, std::chrono::steady_clock::time_point now);

}  // namespace remote_settings
}  // namespace tolvo::ui

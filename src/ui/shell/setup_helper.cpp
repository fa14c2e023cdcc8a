/*
 * Runs the remote settings helper program as a child process and talks to it over two pipes: one
 * JSON request line goes out and one response line comes back. launch_helper finds and spawns the
 * program with the arguments from helper_args, then starts a pipe thread running read_response,
 * which takes requests from a channel, writes and answers each through exchange and read_answer,
 * and sends each result back on a second channel. service_setup_helper is the main thread's side:
 * it collects a finished result, enforces the response limit, and sends the screen's queued
 * request, launching the helper when none runs, with at most one request in flight. release_helper
 * drops both channels and gives the child and the pipe thread to a reaper thread, which
 * HelperReapers keeps.
 */
#include "ui/shell/setup_helper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "base/json/codec.hpp"
#include "base/os_error.hpp"
#include "platform/process_info.hpp"
#include "platform/stop_wake.hpp"
#include "proto/setup_json.hpp"
#include "ui/config/i18n.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/link/threads.hpp"
#include "ui/shell/child_input.hpp"

namespace tolvo::ui::remote_settings {

namespace {

using Clock = std::chrono::steady_clock;

using i18n::pick;

// Copies the text picked for the language, so a failure can be returned as the string alternative
// of a result.
std::string text_of(bool korean, base::Text text) {
  return std::string(pick(korean, text));
}

constexpr base::Text kUnreadableResponse = {.ko = "설정 응답을 읽지 못했습니다.",
                                            .en = "Could not read setup response."};

std::string invalid_answer(bool korean) {
  return std::string(
      pick(korean, {.ko = "설정 응답 형식이 잘못됐습니다. 창을 다시 열어 확인하세요.",
                    .en = "Invalid setup response. Reopen the window to check."}));
}

// An absolute path is judged by its first character; an empty path counts as not absolute.
bool starts_at_root(const std::filesystem::path& path) {
  return !path.empty() && path.native().front() == '/';
}

// stat follows symbolic links, so a link to a regular file passes, while a directory or a missing
// file fails.
bool regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The only snapshot stages read_answer accepts; any other stage makes the whole response an
// invalid answer.
bool known_stage(std::string_view stage) {
  return stage == "unauthenticated" || stage == "code" || stage == "verified" ||
         stage == "registered";
}

// The only connector states read_answer accepts; any other value is refused the same way.
bool known_connector(std::string_view connector) {
  return connector == "online" || connector == "offline" || connector == "unknown";
}

// The text wrapped in the suffix every failure of a request in flight carries.
std::string reopen_notice(bool korean, std::string_view failure) {
  // Used for the failures of a request already sent, found by service_setup_helper's result
  // checks; start failures are shown without this suffix.
  return i18n::format(korean,
                      {.ko = "{} 설정창을 다시 열어 작업 적용 여부를 확인하세요.",
                       .en = "{} Reopen settings to check whether the change was applied."},
                      failure);
}

// Waits for the next request without a deadline; none once the channel is closed or a stop is
// asked for.
std::optional<SetupRequestMessage> next_request(Receiver<SetupRequestMessage>& requests,
                                                const std::stop_token& stop) {
  using Status = Receiver<SetupRequestMessage>::Status;
  // The callback nudges the receiver, so a blocked receive returns once a stop is asked for and
  // the loop condition ends the wait; a nudge that is neither a value nor a close just loops.
  std::stop_callback wake(stop, [&requests] { requests.nudge(); });
  while (!stop.stop_requested()) {
    auto received = requests.receive();
    if (received.status == Status::kValue) return std::move(received.value);
    if (received.status == Status::kClosed) return std::nullopt;
  }
  return std::nullopt;
}

// The result of one request, written and answered.
SetupResult exchange(const SetupRequestMessage& request, int input, int output, std::string& buffer,
                     bool korean, const std::stop_token& stop) {
  std::string line;
  try {
    line = request_line(request.id, request.action);
  } catch (const std::exception&) {
    return text_of(korean, {.ko = "설정 요청을 준비하지 못했습니다.",
                            .en = "Could not prepare setup request."});
  }
  // request_line always ends the line with a line feed, so size minus one is the JSON's own
  // length, measured against kMaxRequestBytes.
  if (line.size() - 1 > kMaxRequestBytes) {
    return std::string(
        pick(korean, {.ko = "설정 요청이 너무 큽니다.", .en = "Setup request is too large."}));
  }
  // Any nonzero result, whether a failed write or a stop, is reported as no connection, and no
  // answer is read.
  if (write_until_stop(input, line, stop) != 0) {
    return std::string(pick(korean, {.ko = "설정 프로그램에 연결할 수 없습니다.",
                                     .en = "Cannot connect to the setup helper."}));
  }
  // The buffer lives across exchanges in read_response, so bytes after one answer's line feed are
  // kept for the next answer.
  return read_answer(output, buffer, korean, stop);
}

}  // namespace

std::variant<std::vector<std::string>, std::string> helper_args(const SetupLaunchOptions& options,
                                                                bool korean) {
  std::filesystem::path config;
  // An explicit --remote-config wins; otherwise HOME=/home/u gives
  // /home/u/.tolvo-remote/account.json, and a relative HOME is refused by the check below.
  if (options.remote_config) {
    config = *options.remote_config;
  } else if (const char* home = std::getenv("HOME")) {
    config = std::filesystem::path(home) / ".tolvo-remote" / "account.json";
  } else {
    return std::string(
        pick(korean, {.ko = "홈 경로가 없습니다. --remote-config로 절대 경로를 지정하세요.",
                      .en = "Home directory unavailable. Set an absolute path with "
                            "--remote-config."}));
  }
  if (!starts_at_root(config))
    return text_of(korean, {.ko = "원격 설정 파일은 절대 경로여야 합니다.",
                            .en = "Remote configuration path must be absolute."});
  // The helper's argument order: language, the account manage subcommand, then the configuration
  // path; the optional flags are appended after it.
  std::vector<std::string> args = {"--language", korean ? "ko" : "en", "account",
                                   "manage",     "--config",           config.string()};
  if (options.remote_runtime_dir) {
    // The runtime directory must be absolute as well; a relative one refuses the whole launch.
    if (!starts_at_root(*options.remote_runtime_dir))
      return text_of(korean, {.ko = "zep runtime 경로는 절대 경로여야 합니다.",
                              .en = "zep runtime path must be absolute."});
    args.push_back("--runtime-dir");
    args.push_back(options.remote_runtime_dir->string());
  }
  if (options.remote_dev_loopback) args.push_back("--dev-loopback");
  return args;
}

std::variant<RemoteSetupHelper, std::string> launch_helper(const SetupLaunchOptions& options,
                                                           bool korean) {
  std::filesystem::path folder;
  // The program is looked for in the given folder, else in the folder of the running executable.
  if (options.program_folder) {
    folder = *options.program_folder;
  } else {
    std::filesystem::path executable;
    try {
      executable = platform::executable_path();
    } catch (const std::exception&) {
      return text_of(korean, {.ko = "tolvo 설치 경로를 찾을 수 없습니다.",
                              .en = "Cannot find the tolvo installation path."});
    }
    if (!executable.has_parent_path())
      return text_of(korean, {.ko = "tolvo 설치 폴더 없음", .en = "No tolvo installation folder"});
    folder = executable.parent_path();
  }
  const std::filesystem::path program = folder / "tolvo-remote";
  if (!regular_file(program)) {
    return text_of(korean, {.ko = "연결 프로그램이 없습니다. script/install.zsh로 함께 설치하세요.",
                            .en = "Connector missing. Reinstall the complete tolvo package."});
  }
  auto args = helper_args(options, korean);
  if (auto* failure = std::get_if<std::string>(&args)) return std::move(*failure);

  int in_fds[2];
  int out_fds[2];
  // O_CLOEXEC keeps these ends out of programs started later, and each end goes into a UniqueFd at
  // once, so any early return closes it.
  if (::pipe2(in_fds, O_CLOEXEC) != 0)
    return text_of(korean, {.ko = "설정 입력 파이프 없음", .en = "Setup input pipe unavailable"});
  base::UniqueFd child_in(in_fds[0]);
  base::UniqueFd input(in_fds[1]);
  if (::pipe2(out_fds, O_CLOEXEC) != 0)
    return text_of(korean,
                   {.ko = "설정 응답 파이프 없음", .en = "Setup response pipe unavailable"});
  base::UniqueFd output(out_fds[0]);
  base::UniqueFd child_out(out_fds[1]);

  std::optional<base::Child> child;
  try {
    base::Command command;
    command.program = program.string();
    command.args = std::move(std::get<std::vector<std::string>>(args));
    base::SpawnOptions spawn;
    spawn.in = base::Stdio::fd(child_in.get());
    spawn.out = base::Stdio::fd(child_out.get());
    child.emplace(base::Child::spawn(command, spawn));
  } catch (const std::exception&) {
    return text_of(korean, {.ko = "연결 설정 프로그램을 실행할 수 없습니다.",
                            .en = "Could not start the connection setup helper."});
  }
  // The parent closes the child's ends once it has spawned, so when the helper exits, read_answer
  // sees end of file (a zero read) rather than waiting on a writer the parent itself holds.
  child_in.reset();
  child_out.reset();

  auto [request_tx, request_rx] = make_channel<SetupRequestMessage>();
  auto [result_tx, result_rx] = make_channel<SetupResult>();
  Worker pipe = start_worker(
      "remote-setup-pipe",
      [requests = std::move(request_rx), results = std::move(result_tx), in = std::move(input),
       out = std::move(output), korean](std::stop_token stop) mutable {
        read_response(std::move(requests), std::move(results), std::move(in), std::move(out),
                      korean, std::move(stop));
      });
  // Without a pipe thread no request could reach the helper, so its process group is killed and
  // waited for before the failure is returned.
  if (!pipe.joinable()) {
    child->signal_group(SIGKILL);
    child->wait();
    return text_of(korean, {.ko = "연결 설정 작업을 시작할 수 없습니다.",
                            .en = "Could not start connection setup."});
  }
  // The helper starts with no request in flight.
  return RemoteSetupHelper{std::move(result_rx), std::move(request_tx), std::move(child),
                           std::nullopt, std::move(pipe)};
}

std::string request_line(std::uint64_t id, const RemoteSetupAction& action) {
  std::string line = json::to_json(proto::setup::Request{id, action});
  line += '\n';
  return line;
}

SetupResult read_answer(int fd, std::string& buffer, bool korean, std::stop_token stop) {
  char chunk[kReadChunk];
  // Scanning starts from bytes left over by an earlier answer, which may already hold a whole
  // line.
  std::size_t newline = buffer.find('\n');
  std::optional<platform::StopWake> wake;
  try {
    wake.emplace();
  } catch (const base::OsError&) {
    return text_of(korean, kUnreadableResponse);
  }
  // A line and its line feed take at most kMaxResponseBytes; one byte more tells a longer line.
  while (newline == std::string::npos && buffer.size() <= kMaxResponseBytes) {
    if (wake->wait(fd, POLLIN, stop) != platform::Wait::kReady) {
      return text_of(korean, kUnreadableResponse);
    }
    // An interrupted read retries; any other read error is unreadable; end of file means the
    // helper ended mid-answer.
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return text_of(korean, kUnreadableResponse);
    if (n == 0) return invalid_answer(korean);
    // Only the newly appended bytes are searched, since the older ones are known to hold no line
    // feed.
    const std::size_t searched = buffer.size();
    buffer.append(chunk, static_cast<std::size_t>(n));
    newline = buffer.find('\n', searched);
  }
  // With a limit of 100, a 100-byte line plus its feed gives newline + 1 = 101 and is refused, and
  // so is a buffer that passed the limit with no line feed.
  if (newline == std::string::npos || newline + 1 > kMaxResponseBytes)
    return invalid_answer(korean);
  const std::string line = buffer.substr(0, newline + 1);
  // Only this line leaves the buffer; bytes after its feed stay for the next call.
  buffer.erase(0, newline + 1);
  try {
    auto response = json::from_json<proto::setup::Response>(line);
    if (!known_stage(response.snapshot.stage) || !known_connector(response.snapshot.connector)) {
      return invalid_answer(korean);
    }
    return response;
  } catch (const std::exception&) {
    return invalid_answer(korean);
  }
}

void read_response(Receiver<SetupRequestMessage> requests, Sender<SetupResult> results,
                   base::UniqueFd helper_input, base::UniqueFd helper_output, bool korean,
                   std::stop_token stop) {
  std::string buffer;
  buffer.reserve(kReadChunk);
  // Ends when the request channel closes, a stop is asked for, or the result receiver is gone.
  while (auto request = next_request(requests, stop)) {
    SetupResult result =
        exchange(*request, helper_input.get(), helper_output.get(), buffer, korean, stop);
    // A result finished after a stop was asked for is dropped rather than sent.
    if (stop.stop_requested() || !results.send(std::move(result))) break;
  }
  // The pipes close here, ending the helper's input.
}

void reap_helper(base::Child child, std::chrono::milliseconds limit, std::stop_token stop) {
  try {
    const platform::StopWake wake;
    const auto deadline = Clock::now() + limit;
    bool ended = false;
    // Waits for the child's exit until the deadline; a child still running then gets SIGKILL sent
    // to its process group.
    while (!ended && Clock::now() < deadline) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Without an exit descriptor the child's end is looked for every 10 ms.
      const int wait_ms =
          static_cast<int>(child.exit_fd() >= 0 ? left : std::min<decltype(left)>(left, 10));
      const platform::Wait waited = wake.wait(child.exit_fd(), POLLIN, stop, wait_ms);
      if (waited == platform::Wait::kFailed) break;
      if (waited == platform::Wait::kStopped) {
        // The client is ending: the child is let go, as when the client exits while it runs.
        child.release();
        return;
      }
      // The wait may end with nothing ready, so the exit is checked each time round.
      ended = child.poll_exit().has_value();
    }
    if (!ended) child.signal_group(SIGKILL);
  } catch (const std::exception&) {
    // The status cannot be asked for: go straight to the final wait.
  }
  try {
    // Always reached after the kill or the exit, so the child's status is collected unless the
    // wait itself fails.
    child.wait();
  } catch (const std::exception&) {
    child.release();  // nothing more can be done for it
  }
}

void release_helper(std::optional<RemoteSetupHelper>& helper, const SetupLaunchOptions& options) {
  if (!helper) return;
  // Moving out and resetting first leaves the caller's helper empty on every path below.
  RemoteSetupHelper released = std::move(*helper);
  helper.reset();
  // Dropping both channel ends stops the pipe thread, which closes the helper's input.
  { Sender<SetupRequestMessage> requests = std::move(released.requests); }
  { Receiver<SetupResult> results = std::move(released.results); }
  if (!released.child) return;
  // Shared pointers let the reaper thread own the child and the pipe thread after this function
  // returns.
  auto child = std::make_shared<base::Child>(std::move(*released.child));
  // A pipe thread waiting for an answer ends when the child does; the reaper waits for both.
  auto pipe = std::make_shared<Worker>(std::move(released.pipe));
  const std::chrono::milliseconds limit = options.reaper_limit;
  auto done = std::make_shared<std::atomic<bool>>(false);
  Worker reaper =
      start_worker("remote-setup-reaper", [child, pipe, limit, done](std::stop_token stop) {
        reap_helper(std::move(*child), limit, stop);
        // Whatever still holds the child's output open, the pipe thread is not to wait for it.
        pipe->request_stop();
        // The pipe thread is joined only after the child is reaped and the pipe thread asked to
        // stop, so a thread blocked on an answer can wake.
        if (pipe->joinable()) pipe->join();
        done->store(true);
      });
  if (!reaper.joinable()) {
    child->release();  // left to end on its own
    return;
  }
  // The reaper and its done flag are only recorded when the options carry a registry.
  if (options.reapers) options.reapers->add(std::move(reaper), std::move(done));
}

void service_setup_helper(std::optional<RemoteSetupHelper>& helper,
                          const SetupLaunchOptions& options, RemoteSettingsState& screen,
                          bool korean, Clock::time_point now) {
  using Status = Receiver<SetupResult>::Status;
  std::optional<std::string> failure;
  // Results are only looked for while a request is in flight; an empty channel with time left
  // changes nothing.
  if (helper && helper->in_flight) {
    auto received = helper->results.try_receive();
    if (received.status == Status::kValue) {
      const std::uint64_t in_flight = helper->in_flight->id;
      helper->in_flight.reset();
      if (auto* text = std::get_if<std::string>(&*received.value)) {
        failure = std::move(*text);
      } else {
        auto& response = std::get<proto::setup::Response>(*received.value);
        // An answer whose id differs from the request in flight is treated as a failure, not
        // applied.
        if (response.id != in_flight) {
          failure =
              text_of(korean, {.ko = "설정 응답이 일치하지 않습니다. 다시 열어 확인하세요.",
                               .en = "Setup response does not match. Reopen the window to check."});
        } else {
          apply_response(screen, response, korean);
        }
      }
    } else if (received.status == Status::kClosed) {
      helper->in_flight.reset();
      failure = std::string(pick(
          korean, {.ko = "설정 프로그램이 종료됐습니다. 작업 적용 여부를 새로고침으로 확인하세요.",
                   .en = "Setup helper exited. Refresh to check whether the change was applied."}));
    } else if (now - helper->in_flight->sent >= options.response_limit) {
      if (helper->child) helper->child->signal_group(SIGKILL);
      helper->in_flight.reset();
      failure = text_of(korean,
                        {.ko = "설정 응답 시간 초과. 작업 적용 여부를 다시 확인하세요.",
                         .en = "Setup response timed out. Check whether the change was applied."});
    }
  }
  // Any failure releases the helper, so the next queued request launches a new one.
  if (failure) {
    release_helper(helper, options);
    finish_with_notice(screen, reopen_notice(korean, *failure));
  }

  // The queued request is taken off the screen before the checks, so a refused request is not
  // retried on the next pass.
  if (!screen.queued_request) return;
  RemoteQueuedRequest queued = std::move(*screen.queued_request);
  screen.queued_request.reset();
  std::optional<std::string> start_failure;
  if (!helper) {
    auto launched = launch_helper(options, korean);
    if (auto* text = std::get_if<std::string>(&launched)) {
      start_failure = std::move(*text);
    } else {
      helper = std::move(std::get<RemoteSetupHelper>(launched));
    }
  } else if (helper->in_flight) {
    start_failure = text_of(korean, {.ko = "앞선 설정 작업이 진행 중입니다.",
                                     .en = "A previous setup operation is still running."});
  } else if (!helper->requests.receiver_alive()) {
    start_failure = text_of(
        korean, {.ko = "연결 설정 프로그램 종료됨", .en = "Connection setup helper exited"});
  }
  if (!start_failure) {
    if (helper->requests.send(SetupRequestMessage{queued.id, std::move(queued.action)})) {
      // The recorded send time is what the response limit above is measured from.
      helper->in_flight = InFlightRequest{queued.id, now};
    } else {
      start_failure = std::string(
          pick(korean, {.ko = "설정 요청을 전달하지 못했습니다. 창을 다시 열어 확인하세요.",
                        .en = "Could not send setup request. Reopen the window to check."}));
    }
  }
  if (start_failure) finish_with_notice(screen, *start_failure);
}

}  // namespace tolvo::ui::remote_settings

namespace tolvo::ui {

void HelperReapers::add(Worker reaper, std::shared_ptr<const std::atomic<bool>> done) {
  std::lock_guard lock(mutex_);
  // Finished reapers are pruned under the lock before each add, so the list holds only reapers
  // that were still running at the last add, plus the new one.
  std::erase_if(reapers_, [](const Reaper& r) { return r.done->load(); });
  reapers_.push_back(Reaper{std::move(reaper), std::move(done)});
}

}  // namespace tolvo::ui

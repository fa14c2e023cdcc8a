#include "ui/shell/zoxide.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <variant>

#include "base/files.hpp"
#include "base/os_error.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "platform/stop_wake.hpp"
#include "ui/config/agent_profile.hpp"
#include "ui/link/channel.hpp"
#include "ui/link/threads.hpp"

namespace tolvo::ui::zoxide {

namespace {

// Up to `most` bytes of the pipe, to its end; none once a stop is asked for. Throws
// base::OsError when a read fails.
std::optional<std::string> read_until_stop(int fd, std::size_t most, const std::stop_token& stop) {
  const platform::StopWake wake;
  std::string out;
  char chunk[8192];
  while (out.size() < most) {
    const platform::Wait waited = wake.wait(fd, POLLIN, stop);
    if (waited == platform::Wait::kStopped) return std::nullopt;
    if (waited == platform::Wait::kFailed) base::throw_last_os_error();
    const ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, most - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) base::throw_last_os_error();
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace

std::vector<std::string> parse_folders(std::string_view output) {
  return zoxide_paths(base::to_utf8_lossy(output), kZoxideCandidatesMax);
}

std::vector<std::string> query_folders(const QueryOptions& options) {
  using Clock = std::chrono::steady_clock;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  base::UniqueFd read_end(fds[0]);
  base::UniqueFd write_end(fds[1]);

  std::optional<base::Child> child;
  try {
    base::Command command;
    command.program = options.program;
    command.args = {"query", "--list"};
    base::SpawnOptions spawn;
    spawn.out = base::Stdio::fd(write_end.get());
    child.emplace(base::Child::spawn(command, spawn));
  } catch (const std::exception&) {
    return {};  // not installed, most often
  }
  write_end.reset();

  // The reader owns the pipe so that a full pipe never blocks the child; it ends at the end of
  // the output, at the limit, or when this function returns without waiting for it any longer
  // (a grandchild may hold the pipe open).
  using Output = std::variant<std::string, std::monostate>;
  auto [sender, receiver] = make_channel<Output>();
  Worker reader = start_worker("zoxide-read", [fd = std::move(read_end), tx = std::move(sender)](
                                                  std::stop_token stop) mutable {
    try {
      if (auto bytes = read_until_stop(fd.get(), kMaxOutputBytes, stop)) tx.send(std::move(*bytes));
    } catch (const std::exception&) {
      tx.send(std::monostate{});
    }
  });
  // The child's group is killed and reaped as it goes.
  if (!reader.joinable()) return {};

  std::optional<base::ExitStatus> status;
  try {
    status = child->wait_exit_until(Clock::now() + options.child_limit);
  } catch (const std::exception&) {
    status.reset();
  }
  if (!status) {
    // Its whole group, so that nothing it started keeps the reader's pipe open.
    child->signal_group(SIGKILL);
    child->wait();
    return {};
  }
  child->wait();
  if (!status->success()) return {};
  auto received = receiver.receive_until(Clock::now() + options.result_limit);
  if (!received.value) return {};
  const auto* bytes = std::get_if<std::string>(&*received.value);
  if (bytes == nullptr) return {};
  return parse_folders(*bytes);
}

}  // namespace tolvo::ui::zoxide

#include "ui/shell/zoxide.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "base/files.hpp"
#include "base/process.hpp"
#include "base/text.hpp"
#include "ui/config/agent_profile.hpp"
#include "ui/link/channel.hpp"

namespace tolvo::ui::zoxide {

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

  // The reader owns the pipe so that a full pipe never blocks the child; it is never joined and
  // ends at the end of the output or at the limit. Its result is dropped when nobody waits.
  using Output = std::variant<std::string, std::monostate>;
  auto [sender, receiver] = make_channel<Output>();
  try {
    std::thread([fd = std::move(read_end), tx = std::move(sender)]() mutable {
      try {
        tx.send(base::read_up_to(fd.get(), kMaxOutputBytes));
      } catch (const std::exception&) {
        tx.send(std::monostate{});
      }
    }).detach();
  } catch (const std::system_error&) {
    return {};  // the child's group is killed and reaped as it goes
  }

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

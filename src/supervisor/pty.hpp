#pragma once

// The pseudo-terminal layer of the panes: a master side of a given size, a child started on
// the slave side as the leader of a new session with the slave as its controlling terminal,
// and what the daemon asks of both afterwards (resize, foreground process group, poll, kill,
// wait).

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.hpp"

namespace tolvo::pty {

// The master side. The daemon never keeps a descriptor of the slave side: the child opens it
// by path, so the master reports the end of output once the child and everything it left on
// the terminal have closed it.
class Master {
 public:
  // Opens a new pair of rows by cols. Throws base::OsError.
  static Master open(std::uint16_t rows, std::uint16_t cols);

  int fd() const { return fd_.get(); }
  const std::string& slave_path() const { return slave_path_; }

  // Throws base::OsError when the terminal refuses the size.
  void resize(std::uint16_t rows, std::uint16_t cols) const;
  // The terminal's foreground process group; nothing when it has none or it cannot be read.
  std::optional<pid_t> foreground_process_group() const;
  // Another descriptor of the master side (close-on-exec). Throws base::OsError.
  base::UniqueFd clone() const;

 private:
  Master(base::UniqueFd fd, std::string slave_path)
      : fd_(std::move(fd)), slave_path_(std::move(slave_path)) {}
  base::UniqueFd fd_;
  std::string slave_path_;
};

// What runs on the slave side. `path` is what is executed, `argv` what the program sees (its
// first entry is the program as the user named it); `env` holds "NAME=value" entries.
struct ChildSpec {
  std::string path;
  std::vector<std::string> argv;
  std::vector<std::string> env;
  std::string cwd;
};

// A child on a pseudo-terminal: the leader of its own session (its pid is also its process
// group and session id). An exit is observed without reaping, so the pid stays reserved (and
// cannot name someone else's process) until wait() or the destructor reaps it. Not for
// concurrent use; the pane keeps it under a mutex.
class Child {
 public:
  // Starts the child with its standard streams and controlling terminal on the master's slave
  // side. Every descriptor but 0, 1 and 2 is closed in the child, and signal dispositions and
  // the mask are at their defaults. Throws base::SpawnError.
  static Child spawn(const Master& master, const ChildSpec& spec);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills whatever is left of the child's session and reaps the child unless it was reaped.
  ~Child();

  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }

  // The exit code when the child has ended (128 plus the signal for a child ended by a
  // signal); nothing while it runs. Does not reap. Throws base::OsError.
  std::optional<std::uint32_t> poll_exit();
  // Sends SIGKILL to the child and to every process of its session. Throws base::OsError when
  // the child itself cannot be signalled.
  void kill();
  // Sends SIGKILL to the child and its process group only; the rest of its session is
  // kill_session's. Throws base::OsError when the child itself cannot be signalled.
  void kill_leader();
  // Waits for the end, reaps the child and returns its exit code. Throws base::OsError.
  std::uint32_t wait();

 private:
  explicit Child(pid_t pid) : pid_(pid) {}

  pid_t pid_ = -1;
  std::optional<std::uint32_t> exit_code_;
  bool reaped_ = false;
};

// Waits until the child `pid` has ended, without reaping it. The caller makes sure that nobody
// reaps it meanwhile (so the id cannot name another process). Throws base::OsError.
void wait_for_exit(pid_t pid);

// Sends SIGKILL to every process whose session id is `sid`, and to their process groups,
// until none is left alive (bounded number of rounds). Errors are ignored.
void kill_session(pid_t sid);

// The exit code of a waitid result (si_code, si_status): the exit status of a normal exit, 128 plus
// the signal number for a child ended by a signal.
std::uint32_t exit_code_of(int code, int status);

}  // namespace tolvo::pty

#pragma once

// The pseudo-terminal layer of the panes: a master side of a given size, and what the daemon
// asks of it and of the session of the child started on its slave side (base::Child, a new
// session with the slave as controlling terminal) afterwards: resize, foreground process
// group, waiting for the child's end, ending the whole session.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/unique_fd.hpp"

namespace tolvo::supervisor::pty {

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

// Waits until the child `pid` has ended, without reaping it: on its exit descriptor (a pidfd)
// when it has one, else in waitid. The caller makes sure that nobody reaps it meanwhile (so
// the id and the descriptor cannot name another process). Throws base::OsError.
void wait_for_exit(pid_t pid, int exit_fd);

// Sends SIGKILL to every process whose session id is `sid`, and to their process groups,
// until none is left alive (bounded number of rounds). Errors are ignored.
void kill_session(pid_t sid);

// Whether a process other than `sid` itself, and not ended, is still of the session `sid`; true
// also when that cannot be read. A session with none left gets no new member: only a member can
// make one.
bool session_has_others(pid_t sid);

}  // namespace tolvo::supervisor::pty

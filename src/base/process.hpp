#pragma once

#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace tolvo::base {

// A child that could not be started: program not found (ENOENT, also for an empty program),
// not executable (EACCES), a working folder that does not exist, and the like.
class SpawnError : public OsError {
 public:
  using OsError::OsError;
  bool not_found() const noexcept { return code() == ENOENT; }
};

// The child's environment: the caller's own (inherit) or nothing, less `unset`, with `set`
// applied in order (replacing a variable of the same name).
struct Environment {
  bool inherit = true;
  std::vector<std::pair<std::string, std::string>> set;
  std::vector<std::string> unset;
};

// What to run. No shell is involved: `args` reach the program as they are.
struct Command {
  // A path (anything holding "/", relative to the child's working folder), or a name looked up
  // in the PATH of the child's own environment, skipping empty and relative entries.
  std::string program;
  std::vector<std::string> args;  // after argv[0], which is `program`
  Environment env;
  std::optional<std::filesystem::path> cwd;  // nothing: the caller's working folder
};

// How a child ended: exactly one of the two is present.
struct ExitStatus {
  std::optional<int> code;    // the exit status of a normal exit
  std::optional<int> signal;  // the signal that ended it
  bool success() const { return code.has_value() && *code == 0; }
};

// How an exit status is usually worded: "exit status: 3", "signal: 9".
std::string exit_status_text(const ExitStatus& status);

// Where a standard descriptor of the child comes from.
class Stdio {
 public:
  static Stdio null() { return Stdio(Kind::kNull, -1); }
  static Stdio inherit() { return Stdio(Kind::kInherit, -1); }
  // A descriptor of the caller (not taken over; the child gets a copy).
  static Stdio fd(int fd) { return Stdio(Kind::kFd, fd); }

  enum class Kind { kNull, kInherit, kFd };
  Kind kind() const { return kind_; }
  int descriptor() const { return fd_; }

 private:
  Stdio(Kind kind, int fd) : kind_(kind), fd_(fd) {}
  Kind kind_;
  int fd_;
};

enum class Grouping {
  kNewGroup,    // a process group of its own (its id is the child's pid)
  kNewSession,  // a session of its own, and so a process group of its own
};

struct SpawnOptions {
  Stdio in = Stdio::null();
  Stdio out = Stdio::null();
  Stdio err = Stdio::null();
  Grouping grouping = Grouping::kNewGroup;
  // Opened in the child (after it has become a session leader; needs kNewSession) as its
  // standard input, output and error, which makes it the session's controlling terminal.
  std::optional<std::filesystem::path> terminal;
  // The child's whole process group is killed when this process ends, however it ends (kill -9
  // included). A small watcher process stands between: it leads the group, starts the child
  // in it, ends with the child's status (a signal's end re-raised), and kills the group when
  // the system tells it that its parent died. The handle's pid and group are the watcher's, and
  // it tells a watcher killed before the child ended (watcher_lost). A thread that ends before
  // the child does is no parent's death: the child goes on. Only with kNewGroup and without
  // `terminal`.
  bool end_with_parent = false;
};

// A started child, leader of its own process group. In the child every descriptor other than
// 0, 1 and 2 is closed and every signal disposition and the signal mask are back at their
// defaults. Destroying a handle whose child has not been reaped kills the whole group and reaps
// the child, so no failure path leaves it running. Not for concurrent use from several threads.
class Child {
 public:
  // Throws SpawnError when the child cannot be started.
  static Child spawn(const Command& command, const SpawnOptions& options = {});

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // The process group id (the same number as the pid).
  pid_t process_group() const { return pid_; }

  // A descriptor that polls readable once the child has ended; -1 when the system offers none.
  int exit_fd() const { return pidfd_.get(); }

  // Has it ended? Does not wait. An ended child is left unreaped (a zombie) until wait(), so its
  // pid and group id cannot be handed to another process while this handle may still signal
  // the group.
  std::optional<ExitStatus> poll_exit();

  // Waits for the end, up to the deadline; nothing when it has not ended by then. Not reaped.
  std::optional<ExitStatus> wait_exit_until(std::chrono::steady_clock::time_point deadline);

  // Waits for the end and reaps the child. Later calls give the same status.
  ExitStatus wait();

  bool reaped() const { return reaped_; }

  // For a child started with end_with_parent: whether its watcher ended without passing on the
  // child's end (someone killed it). The child's status is then unknown and what is left of its
  // group runs unwatched. False until the watcher has ended, and for other children.
  bool watcher_lost();

  // Sends a signal to the whole process group. False when it reached nobody, or when the child
  // has been reaped (the group id may then belong to someone else).
  bool signal_group(int sig);

  // Stops the group: SIGTERM, up to `grace` for the child to end, then SIGKILL to whatever is
  // left of the group; reaps the child and returns how it ended.
  ExitStatus terminate(std::chrono::milliseconds grace);

  // Lets the child go for good: the handle forgets it, so it is neither signalled nor waited
  // for by this handle, and it keeps running after the caller has ended (a daemon the caller
  // started). Returns its pid.
  pid_t release() noexcept;

 private:
  Child(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}
  static Child spawn_watched(const std::string& path, char* const* argv, char* const* envp,
                             const Command& command, const SpawnOptions& options);
  // Through the watcher program; nothing when there is none to start.
  static std::optional<Child> spawn_watcher_program(const std::string& path, char* const* argv,
                                                    char* const* envp, const Command& command,
                                                    const SpawnOptions& options);
  void kill_and_reap() noexcept;

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  UniqueFd end_report_;  // a watcher's report of the child's end
  std::optional<ExitStatus> status_;
  std::optional<bool> watcher_lost_;
  bool reaped_ = false;
};

struct RunOptions {
  // Bytes for the child's standard input, which then ends; nothing: the null device.
  std::optional<std::string> input;
  // Counted from the moment the child was started.
  std::chrono::milliseconds timeout{5000};
  // Largest number of bytes captured from standard output and standard error together; what
  // comes after is read and dropped, so the child never blocks on a full pipe.
  std::size_t output_cap = 1024 * 1024;
  // After SIGTERM to the group, how long to wait before SIGKILL.
  std::chrono::milliseconds grace{1000};
  // A request to stop ends the run the way the deadline does.
  std::stop_token stop;
  // Also after a normal end, whatever is left of the child's process group is killed before
  // the child is reaped, so that nothing it started outlives the run.
  bool kill_group_at_end = false;
  // The child's group ends with this process, however it ends (SpawnOptions::end_with_parent).
  bool end_with_parent = false;
};

struct ProcessResult {
  ExitStatus status;
  std::string out;
  std::string err;
  bool timed_out = false;  // the deadline passed before the child ended and both pipes closed
  bool cancelled = false;  // stopped through RunOptions::stop
  // The watcher (RunOptions::end_with_parent) ended before the child: `status` is the
  // watcher's, and the group was stopped as at the deadline.
  bool watcher_lost = false;
  bool truncated = false;  // more output came than the cap allowed
  // Bytes read from each stream, kept or not (saturating).
  std::uint64_t out_bytes = 0;
  std::uint64_t err_bytes = 0;
};

// Runs a child to its end in its own process group, capturing standard output and standard
// error. The run ends when the child has exited and both pipes are closed (a descendant holding
// them keeps it going). When the deadline passes first (or a stop is requested, or the child's
// watcher is lost), the group gets SIGTERM, then SIGKILL after the grace period, and the child
// is reaped. Throws SpawnError when
// the child cannot be started and OsError for other system failures; the child never outlives a
// throw. Safe to call from several threads at once.
ProcessResult run_process(const Command& command, const RunOptions& options);

// Opens /dev/null in place of each of the standard descriptors 0, 1 and 2 that is closed, so
// that the program's own writes to standard output or error can never land in a socket or a
// file it opened later. Aborts when /dev/null cannot be opened. Call first thing in main.
void open_missing_standard_descriptors();

}  // namespace tolvo::base

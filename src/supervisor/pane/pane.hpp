#pragma once

// A pane: a program on a pseudo-terminal owned by the daemon, its output fed through the
// pane's terminal emulator and sent to every client as rendered screens.
//
// Each pane has a reader thread (reads the terminal in 8192-byte chunks into a channel of 16
// chunks) and an output thread (batches for at most 16 ms or 64 KiB, feeds the screen model
// under the pane's screen lock, writes the emulator's replies back, renders the screen once
// and sends one pane_output event per batch). Input goes through the pane's own bounded queue,
// so a program that does not read its input never blocks the caller; input that finds the
// queue full waits in line for room without holding any thread.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "proto/session_snapshot.hpp"
#include "proto/terminal_snapshot.hpp"
#include "supervisor/core/events.hpp"
#include "supervisor/pane/launch_spec.hpp"
#include "supervisor/pane/table.hpp"
#include "vt/terminal.hpp"

namespace tolvo::supervisor::pane {

// How a pane's child ended. A child ended by a signal reports 128 plus the signal number.
struct PaneExit {
  std::uint64_t exited_at_ms = 0;
  std::uint32_t exit_code = 0;
  friend bool operator==(const PaneExit&, const PaneExit&) = default;
};

// A pane's screen model and the lock it is read and fed under, shared by the handle and the
// pane's output thread.
struct PaneScreen {
  explicit PaneScreen(vt::Terminal t) : terminal(std::move(t)) {}
  ~PaneScreen();
  PaneScreen(const PaneScreen&) = delete;
  PaneScreen& operator=(const PaneScreen&) = delete;
  std::mutex mutex;
  vt::Terminal terminal;
};

inline constexpr std::size_t kMaxTextLines = 1000;
inline constexpr std::size_t kMaxTextBytes = 262144;
inline constexpr std::size_t kMaxViewportOffset = 10000;
// Input waiting for a program that does not read it; a write that would pass this fails or
// waits in line (queue_input).
inline constexpr std::size_t kInputQueueBytes = 1024 * 1024;

class PaneHandle;
namespace detail {
class InputQueue;
}

// Input for a pane that found the pane's input queue full: it waits in line behind input that
// waited before it and goes in whole as soon as the program has read enough, or fails once the
// pane's terminal is gone. Nothing holds a thread or a lock while it waits.
class InputWait {
 public:
  enum class State { kWaiting, kQueued, kFailed, kWithdrawn };

  explicit InputWait(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  InputWait(const InputWait&) = delete;
  InputWait& operator=(const InputWait&) = delete;

  State state() const;
  // Runs `f` once the wait is over (at once when it is over already), on the thread that ends
  // it; `f` must not block.
  void on_done(std::function<void()> f);
  // Blocks until the wait is over; returns how it ended.
  State wait();
  // Gives up waiting: the bytes are never written. False when the wait was over already.
  bool withdraw();
  // Throws "failed to write PTY input" (the system error as cause) when the wait failed.
  void check() const;

 private:
  friend class detail::InputQueue;
  // Ends the wait (mutex_ held); returns what on_done was given, to run outside every lock.
  std::function<void()> finish_locked(State state, int error);

  mutable std::mutex mutex_;
  std::condition_variable done_;
  State state_ = State::kWaiting;
  int error_ = 0;
  std::vector<std::uint8_t> bytes_;
  std::function<void()> on_done_;
};

// The runtime side of a live pane, shared by reference counting; it lives as long as its last
// holder. Removing it from the pane table stops nothing; the last holder letting it go kills
// what is left of the child's session, reaps the child and joins the pane's threads.
class PaneHandle {
 public:
  virtual ~PaneHandle() = default;

  virtual const std::string& id() const = 0;
  virtual std::uint64_t started_at_ms() const = 0;
  // 0 until the pane has produced output.
  virtual std::uint64_t last_output_at_ms() const = 0;
  virtual std::chrono::steady_clock::time_point last_output_instant() const = 0;
  // Set once the reader has seen the end of the terminal's output and the output thread has
  // processed everything before it.
  virtual bool output_closed() const = 0;

  // The recorded exit, none until someone has seen the child end.
  virtual std::optional<PaneExit> exit() const = 0;
  // Polls the child without waiting; records and returns its exit when it has ended (the exit
  // recorded first stays). An ended child is reaped as soon as nothing else of its session runs
  // (child_pid() is then none); until then it holds the id of the session and of its group,
  // which closing the pane ends. Throws "failed to poll PTY child".
  virtual std::optional<PaneExit> poll_exit() = 0;
  // True the first time it is called after an exit was recorded (the exit is reported once);
  // never for a pane ended through terminate_child.
  virtual bool take_exit_report() = 0;

  // The child's process id while it is known.
  virtual std::optional<pid_t> child_pid() const = 0;
  // The terminal's foreground process group, when it can be read.
  virtual std::optional<pid_t> foreground_process_group() const = 0;

  // The screen as the pane last rendered it (after its last output batch or resize), in the
  // JSON form every line that carries it splices in; never renders, never waits for the
  // screen lock. A later render is a new text: the one handed out never changes.
  virtual std::shared_ptr<const std::string> rendered_screen_json() const = 0;
  // The same read back into the record (a parse each call: for readers that need the fields).
  std::shared_ptr<const proto::TerminalSnapshot> rendered_screen() const;

  // Runs f with the pane's screen model under the pane's screen lock.
  template <class F>
  auto with_screen(F&& f) {
    std::lock_guard lock(screen_->mutex);
    return f(screen_->terminal);
  }

 protected:
  explicit PaneHandle(std::shared_ptr<PaneScreen> screen) : screen_(std::move(screen)) {}
  std::shared_ptr<PaneScreen> screen_;
};

// Starts the program of a launch description on a new pseudo-terminal with its reader and output
// threads. Errors: "failed to open PTY", "failed to spawn PTY child", "failed to clone PTY reader",
// "failed to take PTY writer", "failed to start pane threads" (the system error nested as
// cause), with nothing left running.
//
// The output thread sends on `events` until the handle's last holder lets it go; the channel
// must outlive the handle. Dropping the last holder kills what is left of the child's session,
// reaps the child and stops the threads.
std::shared_ptr<PaneHandle> spawn_pane(PaneLaunchSpec spec, supervisor::EventChannel& events);

// Writes bytes to the pane's input (queued, never blocking). "unknown pane",
// "failed to write PTY input" (also when the queue has no room for them now), "failed to flush
// PTY input". No bytes only flushes.
void write_input(const PaneTable& table, const std::string& pane_id,
                 std::span<const std::uint8_t> bytes);
// Queues bytes for the pane's input and returns nothing, or, when the queue has no room for
// them now (or input waits before them), puts them in line and returns the wait. Input of one
// caller goes in in the order of its calls. "unknown pane", "failed to write PTY input" (the
// terminal is gone). No bytes are queued at once.
std::shared_ptr<InputWait> queue_input(const PaneTable& table, const std::string& pane_id,
                                       std::vector<std::uint8_t> bytes);
// A client of the daemon, by the number its connection was given; sizes are remembered per
// client. kNoClient asks on behalf of none: its sizes apply and are not remembered.
using ClientId = std::uint64_t;
inline constexpr ClientId kNoClient = 0;

// Resizes the pseudo-terminal and the screen model, and remembers the size as the one `client`
// asked for. "unknown pane".
//
// Clients of different sizes may show the same pane; each sends its size when its own layout
// changes. The pane has the size of the client that last asked for one or typed into it
// (claim_size), and once that client is gone (forget_client), of the latest remaining one.
void resize(const PaneTable& table, const std::string& pane_id, std::uint16_t rows,
            std::uint16_t cols, ClientId client = kNoClient);
// The client types into the pane: the size it last asked for applies, when the pane has
// another. An unknown pane or a client that asked for no size changes nothing; a size the
// terminal refuses is logged, not thrown.
void claim_size(const PaneTable& table, const std::string& pane_id, ClientId client);
// The client has gone: every pane it gave its size takes the size of the latest remaining
// client that asked for one (none left: the pane keeps its size). Never throws.
void forget_client(const PaneTable& table, ClientId client);

struct Viewport {
  proto::TerminalSnapshot screen;
  std::uint32_t scrollback_offset = 0;  // the offset actually applied
};
// "unknown pane: {}".
Viewport read_viewport(const PaneTable& table, const std::string& pane_id,
                       std::uint32_t scrollback_offset);

struct PaneText {
  std::string contents;
  std::uint32_t available_lines = 0;
  std::uint16_t returned_lines = 0;
  bool truncated = false;
};
// The last `lines` lines of screen and scrollback, within 256 KiB. Errors in this order:
// "unknown pane: {}", "scrollback line count must be greater than zero",
// "scrollback line count exceeds the 1000 line limit".
PaneText read_text(const PaneTable& table, const std::string& pane_id, std::uint16_t lines);

// Ends the pane's child (kill, wait, reap) unless an exit is recorded; returns the exit. The
// pane's end is then never reported as an exit of its own (take_exit_report is false).
// "failed to poll PTY child", "failed to terminate PTY child", "failed to reap PTY child".
PaneExit terminate_child(PaneHandle& handle);

// True when a process group other than the child holds the terminal, false when the child
// does, none when either cannot be read.
std::optional<bool> foreground_job_running(const PaneHandle& handle);

}  // namespace tolvo::supervisor::pane

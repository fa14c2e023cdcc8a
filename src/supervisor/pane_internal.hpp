#pragma once

// The parts of a pane that its threads share with its handle. The threads hold these, never
// the handle, so a handle can go while its threads still run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"
#include "supervisor/events.hpp"
#include "supervisor/pane.hpp"
#include "supervisor/pty.hpp"

namespace tolvo::pane::detail {

inline constexpr std::size_t kReadBufferBytes = 8192;
inline constexpr std::size_t kChunkChannelCapacity = 16;
inline constexpr std::chrono::milliseconds kBatchWindow{16};
inline constexpr std::size_t kBatchBytes = 65536;

using Chunk = std::vector<std::uint8_t>;

// The bounded first-in first-out channel from the reader thread to the output thread.
class ChunkChannel {
 public:
  explicit ChunkChannel(std::size_t capacity) : capacity_(capacity) {}

  // Waits while the channel is full; false (chunk dropped) once the receiver is gone.
  bool send(Chunk chunk);
  // The sender is done; the receiver still gets what is queued.
  void close_sender();
  // The receiver is done; a waiting sender is released.
  void close_receiver();

  enum class Status { kChunk, kTimeout, kClosed };
  // Waits without limit (deadline none) or until the deadline for a chunk. kClosed once the
  // sender is done and nothing is left.
  Status receive(Chunk& out, std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<Chunk> chunks_;
  std::size_t capacity_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// Bytes on their way to the program's input: queued by write_input and by the terminal's
// replies, written by the pane's reader thread whenever the terminal has room, so nothing that
// queues ever waits for the program.
class InputQueue {
 public:
  InputQueue();

  enum class Push { kQueued, kFull, kFailed };
  // Queues all of the bytes or none. kFailed: an earlier write failed or the terminal is gone
  // (error() tells why).
  Push push(std::span<const std::uint8_t> bytes);
  int error() const;

  // Reader-thread side.
  int wake_fd() const { return wake_.get(); }
  void drain_wake();
  bool has_pending() const;
  // Writes what the descriptor takes without waiting. A failure other than "would block" is
  // kept and ends the queue.
  void write_some(int fd);
  // The terminal is gone: later pushes fail with `error`.
  void close(int error);
  // Wakes the reader thread (for a new push, or to make it look at its stop flag).
  void wake();

 private:
  mutable std::mutex mutex_;
  std::string pending_;
  std::size_t offset_ = 0;
  int error_ = 0;
  base::UniqueFd wake_;
};

// Everything a pane's threads share with its handle.
struct PaneShared {
  PaneShared(std::string id, vt::Terminal terminal, supervisor::EventChannel& events)
      : pane_id(std::move(id)),
        screen(std::make_shared<PaneScreen>(std::move(terminal))),
        events(&events) {}

  const std::string pane_id;
  std::shared_ptr<PaneScreen> screen;

  mutable std::mutex last_output_mutex;
  std::chrono::steady_clock::time_point last_output_instant = std::chrono::steady_clock::now();
  std::atomic<std::uint64_t> last_output_at_ms{0};
  std::atomic<bool> output_closed{false};

  // Cleared when the handle goes, so that the threads never send on a channel that may be
  // gone by then.
  std::mutex events_mutex;
  supervisor::EventChannel* events;

  ChunkChannel chunks{kChunkChannelCapacity};
  InputQueue input;
  // Set when the handle goes: the reader thread stops reading.
  std::atomic<bool> stop{false};
};

// Thread bodies.
void pty_reader_thread(std::shared_ptr<PaneShared> shared, base::UniqueFd fd);
void pty_output_thread(std::shared_ptr<PaneShared> shared);

// ---- Launch helpers --------------------------------------------------------------------------

// The child's environment as "NAME=value" entries: the daemon's own, SHELL from the user
// database, NO_COLOR removed, TERM defaulted, then the launch's own entries in order.
std::vector<std::string> child_environment(const PaneLaunchSpec& spec);
// The child's working folder: the launch's cwd when it is an existing folder, else home.
std::string child_working_dir(const PaneLaunchSpec& spec, const std::vector<std::string>& env);
// The file to execute for `program`. Throws base::SpawnError (ENOENT, EACCES).
std::string resolve_program(const std::string& program, const std::string& working_dir,
                            const std::vector<std::string>& env);

}  // namespace tolvo::pane::detail

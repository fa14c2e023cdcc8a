#pragma once

// The parts of a pane that its threads share with its handle. The threads hold these, never
// the handle, so a handle can go while its threads still run.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/unique_fd.hpp"
#include "supervisor/core/events.hpp"
#include "supervisor/pane/pane.hpp"
#include "vt/snapshot.hpp"

namespace tolvo::supervisor::pane::detail {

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
  // sender is done and nothing is left. `sent_at`, when given, gets the time the chunk was
  // sent: the moment its bytes were read, not the later one at which this thread woke for it.
  Status receive(Chunk& out, std::optional<std::chrono::steady_clock::time_point> deadline,
                 std::chrono::steady_clock::time_point* sent_at = nullptr);

  // Adds chunks, in order, to `batch` until it holds at least `limit` bytes, the deadline
  // passes or the sender is done; a batch passes the limit by less than one chunk. Chunks
  // sent before the deadline are all added (up to the limit). The receiver is woken only when
  // the batch can close or the channel is full, not for every chunk. kClosed when the sender
  // is done and nothing is left, else kTimeout once the deadline has passed, else kChunk.
  Status fill(Chunk& batch, std::size_t limit, std::chrono::steady_clock::time_point deadline);

 private:
  // Under mutex_: moves queued chunks into `batch` while it is below `limit`.
  void take_locked(Chunk& batch, std::size_t limit);

  std::mutex mutex_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  struct Queued {
    Chunk bytes;
    std::chrono::steady_clock::time_point sent_at;
  };
  std::deque<Queued> chunks_;
  std::size_t capacity_;
  std::size_t queued_bytes_ = 0;
  // What would make the waiting receiver go on: this many queued bytes (0: nobody waits).
  std::size_t wanted_bytes_ = 0;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// Bytes on their way to the program's input: queued by write_input and by the terminal's
// replies, written by the pane's reader thread whenever the terminal has room, so nothing that
// queues ever waits for the program. Input that finds no room can wait in line for it
// (enqueue): waiting input goes in whole, first come first in, as soon as it fits.
class InputQueue {
 public:
  InputQueue();

  enum class Push { kQueued, kFull, kFailed };
  // Queues all of the bytes or none, never waiting. kFailed: an earlier write failed or the
  // terminal is gone (error() tells why). Unless `ahead_of_waiting`, input waiting for room
  // goes first (kFull).
  Push push(std::span<const std::uint8_t> bytes, bool ahead_of_waiting = false);
  // Queues the bytes, or puts them in line for room; the result tells which.
  std::shared_ptr<InputWait> enqueue(std::vector<std::uint8_t> bytes);
  int error() const;

  // Reader-thread side.
  // The terminal's descriptor (non-blocking), given before the reader starts: input that
  // nothing is queued ahead of is written at once by whoever sends it, without waking the
  // reader thread first. close() forgets it before the reader lets it go.
  void attach(int fd);
  int wake_fd() const { return wake_.get(); }
  void drain_wake();
  bool has_pending() const;
  // Writes what the descriptor takes without waiting, then lets in what waited for the room.
  // A failure other than "would block" is kept and ends the queue.
  void write_some(int fd);
  // The terminal is gone: later pushes, and input still waiting, fail with `error`.
  void close(int error);
  // Wakes the reader thread (for a new push, or to make it look at its stop flag).
  void wake();

 private:
  // Whether `size` more bytes fit now. Input larger than the queue fits an empty queue.
  bool fits(std::size_t size) const;
  void append(std::span<const std::uint8_t> bytes);
  // Under mutex_: moves waiting input that fits into the queue, in order; adds what the ended
  // waits were given to run. True when bytes were added.
  bool admit_waiting(std::vector<std::function<void()>>& ended);
  // Under mutex_: ends every wait with error_.
  void fail_waiting(std::vector<std::function<void()>>& ended);
  // Under mutex_, with nothing queued: writes what the terminal takes of `bytes` now, without
  // waiting; the count written. A failed write writes nothing more and is left to the reader
  // thread's own write of the rest, which reports it.
  std::size_t write_now(std::span<const std::uint8_t> bytes);

  mutable std::mutex mutex_;
  std::string pending_;
  std::size_t offset_ = 0;
  int error_ = 0;
  std::deque<std::shared_ptr<InputWait>> waiting_;
  int fd_ = -1;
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

  // The screen as last rendered (after the last batch, or a resize), for readers that must
  // not render it again. Renders are numbered under the screen lock; a later number wins.
  std::uint64_t screen_generation = 0;  // under screen->mutex
  std::mutex rendered_mutex;
  // Kept as its JSON only: snapshots, greetings and output events splice the text in, and a
  // pane's screen is not held a second time as a record.
  std::shared_ptr<const std::string> rendered;
  std::uint64_t rendered_generation = 0;
  std::size_t rendered_size = 0;  // under screen->mutex: the size of the last render
  void store_rendered(std::uint64_t generation, std::shared_ptr<const std::string> snapshot) {
    std::lock_guard lock(rendered_mutex);
    if (generation < rendered_generation) return;
    rendered_generation = generation;
    rendered = std::move(snapshot);
  }
  // Renders the screen as it is now and numbers the render; the caller holds screen->mutex
  // and stores the render with store_rendered once it has let the lock go.
  std::shared_ptr<const std::string> render_locked(std::uint64_t& generation) {
    generation = ++screen_generation;
    auto json = vt::terminal_snapshot_json(screen->terminal, rendered_size + rendered_size / 8);
    rendered_size = json->size();
    return json;
  }

  ChunkChannel chunks{kChunkChannelCapacity};
  InputQueue input;
  // Set when the handle goes: the reader thread stops reading.
  std::atomic<bool> stop{false};
};

// Thread bodies.
void pty_reader_thread(std::shared_ptr<PaneShared> shared, base::UniqueFd fd);
void pty_output_thread(std::shared_ptr<PaneShared> shared);

// ---- Launch helpers --------------------------------------------------------------------------

using Variables = std::vector<std::pair<std::string, std::string>>;
// The child's whole environment: the daemon's own, SHELL from the user database, NO_COLOR
// removed, TERM defaulted, then the launch's own entries in order.
Variables child_environment(const PaneLaunchSpec& spec);
// The child's working folder: the launch's cwd when it is an existing folder, else home.
std::string child_working_dir(const PaneLaunchSpec& spec, const Variables& env);

}  // namespace tolvo::supervisor::pane::detail

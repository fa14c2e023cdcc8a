#pragma once

// The daemon's broadcast channel of events to every connection: at most 256 items and at most
// kCapacityBytes of them together, and only those some receiver has yet to take; sending never
// waits, a receiver that falls behind what the channel holds loses the oldest items and is told
// how many on its next receive.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/writer.hpp"
#include "proto/server_message.hpp"

namespace tolvo::supervisor {

// Buffers of lines that every receiver is done with, kept for the next lines: a line written
// into memory the daemon already has costs no page faults, and for a pane that floods its
// output those are most of what a fresh buffer of a few hundred KiB costs. Bounded in count
// and bytes; a buffer larger than kMaxBufferBytes (a huge screen) goes back to the system.
class LineBuffers {
 public:
  static constexpr std::size_t kMinBufferBytes = 64 * 1024;
  static constexpr std::size_t kMaxBuffers = 8;
  static constexpr std::size_t kMaxBufferBytes = 2 * 1024 * 1024;
  static constexpr std::size_t kMaxPooledBytes = 8 * 1024 * 1024;

  struct Buffer {
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
  };
  // The smallest kept buffer of at least `size` bytes (and at most twice that), or none.
  Buffer take(std::size_t size);
  void give(Buffer buffer);
  std::size_t pooled_bytes() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Buffer> free_;
  std::size_t bytes_ = 0;
};

// One broadcast item: the line every connection writes for it (an "event" message and its
// line feed), serialised once for all receivers and shared by them. Only the line is kept: a
// pane's screen in both forms would double what the channel holds. The line stays in the
// buffer it was written into, so that a large one is never copied; that buffer goes back to
// the pool it came from when the last receiver is done with it. A pane's rendered screen is not
// copied into the line at all: it is spliced in where it belongs, shared with the pane.
struct SupervisorEvent {
  SupervisorEvent(LineBuffers::Buffer buffer, std::size_t size,
                  std::weak_ptr<LineBuffers> pool = {}, std::vector<json::Splice> splices = {})
      : own(buffer.bytes.get(), size),
        splices(std::move(splices)),
        storage_(std::move(buffer)),
        pool_(std::move(pool)) {}
  ~SupervisorEvent() {
    if (auto pool = pool_.lock()) pool->give(std::move(storage_));
  }
  SupervisorEvent(const SupervisorEvent&) = delete;
  SupervisorEvent& operator=(const SupervisorEvent&) = delete;

  // The line's own bytes, and the shared texts that go into them.
  const std::string_view own;
  const std::vector<json::Splice> splices;

  // The whole line's size, and the whole line piece by piece.
  std::size_t size() const { return json::spliced_size(own, splices); }
  template <class F>
  void for_each_piece(F&& f) const {
    json::for_each_piece(own, splices, f);
  }
  std::string text() const {
    std::string out;
    out.reserve(size());
    for_each_piece([&out](std::string_view piece) { out.append(piece); });
    return out;
  }

 private:
  LineBuffers::Buffer storage_;
  std::weak_ptr<LineBuffers> pool_;
};

class EventChannel {
 public:
  static constexpr std::size_t kCapacity = 256;
  // A pane the size of the largest screen printing a new colour in every cell makes events of
  // hundreds of KiB each: the count alone would let the channel hold gigabytes.
  static constexpr std::size_t kCapacityBytes = 32 * 1024 * 1024;

  explicit EventChannel(std::size_t capacity = kCapacity,
                        std::size_t capacity_bytes = kCapacityBytes)
      : capacity_(capacity), capacity_bytes_(capacity_bytes) {}
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  class Receiver;

  struct Received {
    enum class Kind { Item, Lagged, Empty, Closed };
    Kind kind = Kind::Empty;
    std::shared_ptr<const SupervisorEvent> item;
    std::uint64_t lost = 0;
  };

  // Sends to every receiver subscribed now; dropped (not even serialised) when there is none.
  // Never waits.
  void send(const proto::Event& event);
  // The same as sending a snapshot_changed event, from the snapshot's JSON text as written;
  // the line shares that text rather than copying it.
  void send_snapshot_changed(const json::SplicedText& snapshot_json);
  // The same as sending a pane_output event, from a screen that stays the caller's.
  void send_pane_output(std::string_view pane_id, std::span<const std::uint8_t> data,
                        const proto::TerminalSnapshot& screen);
  // The same from the screen's JSON text as already written.
  void send_pane_output(std::string_view pane_id, std::span<const std::uint8_t> data,
                        std::string_view screen_json);
  // The same from a screen's JSON text that others hold too: the line shares it, no copy.
  void send_pane_output(std::string_view pane_id, std::span<const std::uint8_t> data,
                        const std::shared_ptr<const std::string>& screen_json);
  std::size_t receiver_count() const;
  // What the held items take, in bytes of their lines (spliced screens counted in full).
  std::size_t held_bytes() const;

  // A receiver that gets every item sent from now on.
  std::unique_ptr<Receiver> subscribe();

  // After close, receivers that have taken everything get Closed.
  void close();

 private:
  friend class Receiver;
  // A writer for a line of about `room` bytes, in a kept buffer when there is one.
  json::Writer line_writer(std::size_t room);
  // Publishes what the writer holds (one line, its line feed included).
  void publish(json::Writer& line);
  // Writes and publishes an event line of `type` whose other fields write_fields() puts in.
  template <class WriteFields>
  void write_event(json::Writer& w, std::string_view type, WriteFields&& write_fields);
  // Writes a pane_output event line around the screen that write_screen() puts in.
  template <class WriteScreen>
  void write_pane_output(json::Writer& w, std::string_view pane_id,
                         std::span<const std::uint8_t> data, WriteScreen&& write_screen);
  // Under mutex_: drops the oldest items while every receiver has taken them.
  void drop_received_locked();

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::size_t capacity_bytes_;
  std::deque<std::shared_ptr<const SupervisorEvent>> items_;
  std::size_t bytes_ = 0;   // sum of the held lines' sizes
  std::uint64_t head_ = 0;  // sequence number of items_.front()
  std::uint64_t tail_ = 0;  // sequence number of the next item
  std::vector<Receiver*> receivers_;
  bool closed_ = false;
  std::shared_ptr<LineBuffers> buffers_ = std::make_shared<LineBuffers>();
};

class EventChannel::Receiver {
 public:
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  Received receive();
  // Called from the sending thread after each send (and on close); must not block.
  void set_waker(std::function<void()> waker);

 private:
  friend class EventChannel;
  explicit Receiver(EventChannel& channel, std::uint64_t next) : channel_(channel), next_(next) {}
  EventChannel& channel_;
  std::uint64_t next_;
  std::function<void()> waker_;
};

}  // namespace tolvo::supervisor

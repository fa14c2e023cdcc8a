#pragma once

// The daemon's broadcast channel of events to every connection: at most 256 items and at most
// kCapacityBytes of them together; sending never waits, a receiver that falls behind what the
// channel holds loses the oldest items and is told how many on its next receive.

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

#include "proto/server_message.hpp"

namespace tolvo::supervisor {

// One broadcast item: the line every connection writes for it (an "event" message and its
// line feed), serialised once for all receivers. Only the line is kept: a pane's screen in
// both forms would double what the channel holds.
struct SupervisorEvent {
  std::string line;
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
  // The same as sending a pane_output event, from a screen that stays the caller's.
  void send_pane_output(std::string_view pane_id, std::span<const std::uint8_t> data,
                        const proto::TerminalSnapshot& screen);
  std::size_t receiver_count() const;
  // What the held items take, in bytes of their lines.
  std::size_t held_bytes() const;

  // A receiver that gets every item sent from now on.
  std::unique_ptr<Receiver> subscribe();

  // After close, receivers that have taken everything get Closed.
  void close();

 private:
  friend class Receiver;
  void publish(std::string line);

  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::size_t capacity_bytes_;
  std::deque<std::shared_ptr<const SupervisorEvent>> items_;
  std::size_t bytes_ = 0;   // sum of the held lines' sizes
  std::uint64_t head_ = 0;  // sequence number of items_.front()
  std::uint64_t tail_ = 0;  // sequence number of the next item
  std::vector<Receiver*> receivers_;
  bool closed_ = false;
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

#pragma once

// The daemon's broadcast channel of events to every connection: 256 slots, sending never
// waits, a receiver that falls more than 256 items behind loses the oldest ones and is told
// how many on its next receive.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "proto/server_message.hpp"

namespace tolvo::supervisor {

// One broadcast item: the event, and its line as every connection writes it (an "event"
// message and its line feed), serialised once for all receivers.
struct SupervisorEvent {
  proto::Event event;
  std::string line;
};

class EventChannel {
 public:
  static constexpr std::size_t kCapacity = 256;

  explicit EventChannel(std::size_t capacity = kCapacity) : capacity_(capacity) {}
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  class Receiver;

  struct Received {
    enum class Kind { Item, Lagged, Empty, Closed };
    Kind kind = Kind::Empty;
    std::shared_ptr<const SupervisorEvent> item;
    std::uint64_t lost = 0;
  };

  // Sends to every receiver subscribed now; dropped when there is none. Never waits.
  void send(proto::Event event);
  std::size_t receiver_count() const;

  // A receiver that gets every item sent from now on.
  std::unique_ptr<Receiver> subscribe();

  // After close, receivers that have taken everything get Closed.
  void close();

 private:
  friend class Receiver;
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::deque<std::shared_ptr<const SupervisorEvent>> items_;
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

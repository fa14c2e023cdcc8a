#pragma once

// An unbounded first-in first-out channel between threads: any number of senders, one
// receiver. Sending never waits. Either side can tell when the other has gone: a send fails
// once the receiver is dropped, and the receiver sees the channel closed once every sender is
// dropped and nothing is left.
//
//   auto [tx, rx] = make_channel<Command>();
//   tx.send(command);                        // false: the receiver is gone
//   auto r = rx.receive_until(deadline);     // a value, a time-out or closed
//
// A channel can also carry a wake descriptor (an eventfd) that becomes readable whenever a
// value is sent, so that a thread waiting in poll() on other descriptors wakes for it.

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace tolvo::ui {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool nudged = false;
  base::UniqueFd wake;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender& operator=(const Sender& other) {
    if (this != &other) *this = Sender(other);
    return *this;
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { release(); }

  // Queues the value; false (value dropped) when the receiver is gone.
  bool send(T value) {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->items.push_back(std::move(value));
    }
    state_->ready.notify_one();
    if (state_->wake) {
      const std::uint64_t one = 1;
      // A full counter or any other failure only costs a wake-up; the value is queued.
      [[maybe_unused]] ssize_t n = ::write(state_->wake.get(), &one, sizeof(one));
    }
    return true;
  }

  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  void release() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  enum class Status { kValue, kEmpty, kTimeout, kClosed };
  struct Received {
    Status status;
    std::optional<T> value;
  };

  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The next value without waiting: kValue, kEmpty, or kClosed once every sender is gone and
  // nothing is left.
  Received try_receive() {
    std::lock_guard lock(state_->mutex);
    return take_locked(Status::kEmpty);
  }

  // Waits until the deadline for the next value: kValue, kTimeout or kClosed.
  Received receive_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(lock, deadline,
                             [&] { return !state_->items.empty() || state_->senders == 0; });
    return take_locked(Status::kTimeout);
  }

  // Waits for the next value with no deadline: kValue, kClosed, or kTimeout when another
  // thread called nudge() (since the last receive that saw it).
  Received receive() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(
        lock, [&] { return !state_->items.empty() || state_->senders == 0 || state_->nudged; });
    state_->nudged = false;
    return take_locked(Status::kTimeout);
  }

  // Makes the receive() under way, or else the next one, return at once. Any thread may call
  // it, so a waiting receiver can be told to look at something other than the channel.
  void nudge() {
    {
      std::lock_guard lock(state_->mutex);
      state_->nudged = true;
    }
    state_->ready.notify_all();
  }

  // The wake descriptor, or -1 when the channel has none.
  int wake_fd() const { return state_->wake ? state_->wake.get() : -1; }
  // Clears the wake descriptor's readiness; call before draining the channel.
  void drain_wake() {
    if (!state_->wake) return;
    std::uint64_t count = 0;
    [[maybe_unused]] ssize_t n = ::read(state_->wake.get(), &count, sizeof(count));
  }

 private:
  Received take_locked(Status when_empty) {
    if (!state_->items.empty()) {
      Received r{Status::kValue, std::move(state_->items.front())};
      state_->items.pop_front();
      return r;
    }
    return {state_->senders == 0 ? Status::kClosed : when_empty, std::nullopt};
  }

  void release() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);
    }
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// A new channel. With `wake`, the receiver's wake_fd() is readable whenever a value was sent
// since the last drain_wake(); throws OsError when the descriptor cannot be made.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(bool wake = false) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  if (wake) {
    state->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->wake) base::throw_last_os_error();
  }
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tolvo::ui

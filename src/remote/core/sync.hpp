#pragma once

// Coordination between the tasks of the connector's single-threaded runtime: a lock that
// suspends its waiters instead of blocking the thread, a bounded queue whose producers never
// wait for room, and a wake-up for a loop that waits on several sources at once. None of these
// is thread-safe: every user runs on the runtime's one thread.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "remote/core/remote_error.hpp"

namespace tolvo::remote::sync {

namespace asio = boost::asio;

// Wakes one waiting task when something it watches changed. A notification while nobody waits
// is not kept: the waiter checks its sources before it waits, with no suspension in between.
class Wakeup {
 public:
  explicit Wakeup(asio::any_io_executor executor) : timer_(std::move(executor)) {}

  void notify() { timer_.cancel(); }

  // Returns on a notification or when `until` is reached.
  asio::awaitable<void> wait(std::chrono::steady_clock::time_point until) {
    timer_.expires_at(until);
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  asio::awaitable<void> wait() { co_await wait(std::chrono::steady_clock::time_point::max()); }

 private:
  asio::steady_timer timer_;
};

// Starts `task` on `executor`; emitting on the returned signal cancels it. The signal stays
// alive until the task is done with it, so the caller may drop its copy at any time. `done`
// runs with the task's outcome.
template <class Done = void (*)(std::exception_ptr)>
std::shared_ptr<asio::cancellation_signal> spawn_cancellable(
    asio::any_io_executor executor, asio::awaitable<void> task,
    Done done = [](std::exception_ptr) {}) {
  auto signal = std::make_shared<asio::cancellation_signal>();
  asio::co_spawn(executor, std::move(task),
                 asio::bind_cancellation_slot(
                     signal->slot(), [signal, executor, done](std::exception_ptr e) mutable {
                       done(e);
                       // Released only after the spawn has let go of the slot.
                       asio::post(executor, [signal] {});
                     }));
  return signal;
}

// A mutual-exclusion lock for tasks: a waiter suspends until the holder unlocks; waiters get
// the lock in the order they asked. Holding it across a suspension is allowed (it is what makes
// it different from std::mutex), though the connector's holders keep their sections short.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  asio::awaitable<Guard> lock() {
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    auto waiter = std::make_shared<asio::steady_timer>(
        co_await asio::this_coro::executor, std::chrono::steady_clock::time_point::max());
    waiters_.push_back(waiter);
    co_await waiter->async_wait(asio::as_tuple(asio::use_awaitable));
    if (!handed_over(waiter)) {
      // Cancelled while waiting: leave the line; the lock was never ours.
      std::erase(waiters_, waiter);
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    co_return Guard(this);
  }

 private:
  bool handed_over(const std::shared_ptr<asio::steady_timer>& waiter) {
    auto it = std::find(handed_.begin(), handed_.end(), waiter);
    if (it == handed_.end()) return false;
    handed_.erase(it);
    return true;
  }
  void unlock() {
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // The lock passes straight to the first waiter: it stays locked meanwhile.
    auto next = waiters_.front();
    waiters_.pop_front();
    handed_.push_back(next);
    next->cancel();
  }

  bool locked_ = false;
  std::deque<std::shared_ptr<asio::steady_timer>> waiters_;
  std::deque<std::shared_ptr<asio::steady_timer>> handed_;
};

// A bounded first-in first-out queue with any number of producers and one consumer. Producers
// only try: a full or closed queue is their failure. The consumer is woken through `wakeup`.
template <class T>
class BoundedQueue {
 public:
  BoundedQueue(std::size_t capacity, Wakeup* wakeup = nullptr)
      : capacity_(capacity), wakeup_(wakeup) {}

  // Throws "channel closed" or "no available capacity"; nothing is queued then.
  void try_send(T item) {
    if (closed_) throw remote_error::msg(remote_error::kChannelClosed);
    if (items_.size() >= capacity_) throw remote_error::msg(remote_error::kNoAvailableCapacity);
    items_.push_back(std::move(item));
    if (wakeup_) wakeup_->notify();
  }
  // As try_send, but a refusal is only reported.
  bool offer(T item) {
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(item));
    if (wakeup_) wakeup_->notify();
    return true;
  }

  // Who is woken by a send; none when the queue is closed.
  void set_wakeup(Wakeup* wakeup) { wakeup_ = closed_ ? nullptr : wakeup; }

  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  std::optional<T> try_receive() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  // Refuses every later send and drops what is queued; wakes the consumer.
  void close() {
    closed_ = true;
    items_.clear();
    if (wakeup_) wakeup_->notify();
    wakeup_ = nullptr;
  }
  bool closed() const { return closed_; }

 private:
  std::size_t capacity_;
  Wakeup* wakeup_;
  std::deque<T> items_;
  bool closed_ = false;
};

}  // namespace tolvo::remote::sync

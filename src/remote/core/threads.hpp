#pragma once

// The connector's one way to start a thread of its own (the blocking pool's threads are the
// runtime's, see blocking_pool.hpp): a Worker, owned by whoever started it. The thread
// is handed a stop token; its owner asks it to stop and joins it (the Worker's destructor does
// both) before anything the thread uses is torn down, so no thread of the connector runs on
// into the end of its owner or of the process. Nothing is detached. It is std::jthread's
// contract (a stop token, stop and join at the end), made on pthreads because std::jthread
// cannot be given a stack size.
//
// A thread that waits on a descriptor it does not own (standard input, say) cannot be woken by
// the token alone: platform::StopWake gives it a wait that a stop request ends.

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string_view>
#include <utility>

namespace tolvo::remote {

class Worker {
 public:
  Worker() noexcept = default;

  // Starts `body(stop_token)` on a new thread named `name` (the system keeps 15 bytes of it)
  // with `stack_size` bytes of stack. An exception that leaves `body` ends the thread only.
  // Throws base::OsError when no thread can be started; `body` is then dropped unrun.
  template <class Body>
  Worker(std::string_view name, std::size_t stack_size, Body body)
      : Worker(Start{}, name, stack_size, std::make_unique<Task<Body>>(std::move(body))) {}

  Worker(Worker&& other) noexcept;
  // Stops and joins the thread this one held, then takes over the other's.
  Worker& operator=(Worker&& other) noexcept;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Requests a stop and joins.
  ~Worker();

  bool joinable() const noexcept { return started_; }
  // Asks the body to end through its stop token; it decides when.
  void request_stop() noexcept;
  // Whether the body has returned, so that a join waits for no work.
  bool finished() const noexcept;
  // Waits until the thread has ended. Does nothing when none is held.
  void join() noexcept;

 private:
  struct Job {
    virtual ~Job() = default;
    virtual void run(std::stop_token stop) = 0;
  };
  template <class Body>
  struct Task final : Job {
    explicit Task(Body b) : body(std::move(b)) {}
    void run(std::stop_token stop) override { body(std::move(stop)); }
    Body body;
  };
  // Everything the thread reads; it stays put while the Worker moves.
  struct Shared {
    std::unique_ptr<Job> job;
    std::stop_source stop;
    std::atomic<bool> finished{false};
    char name[16] = {};
  };

  // Tagged, so that the template above never takes a Job for a body.
  struct Start {};
  Worker(Start, std::string_view name, std::size_t stack_size, std::unique_ptr<Job> job);
  static void* thread_main(void* shared);

  std::unique_ptr<Shared> shared_;
  pthread_t thread_{};
  bool started_ = false;
};

}  // namespace tolvo::remote

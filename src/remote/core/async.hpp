#pragma once

// The connector's asynchronous runtime: one io_context thread runs every task as a coroutine;
// a small thread pool takes the blocking jobs (database and file scans, a prompt's answer).
// Every wait on a peer runs under a deadline; when it passes, the pending operation is
// cancelled with its sockets and never resumed.

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "remote/core/blocking_pool.hpp"
#include "remote/core/remote_error.hpp"

namespace tolvo::remote::async {

namespace asio = boost::asio;
using asio::awaitable;
using Clock = std::chrono::steady_clock;

// The runtime of one connector process.
class Runtime {
 public:
  static constexpr std::size_t kBlockingThreads = 2;

  Runtime();
  ~Runtime();  // stops and joins the pool
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  BlockingPool& blocking_pool() { return pool_; }

  // Runs `main` and everything it starts on the calling thread until all of it is done;
  // rethrows the failure of `main`.
  void run(awaitable<void> main);

 private:
  asio::io_context io_;
  BlockingPool pool_;
};

// Runs `job` on the blocking pool; resumes on the caller's executor with its result or its
// exception. The job travels in a plain function object, never in a coroutine of its own, and
// no closure is made inside a co_await expression: GCC 12 destroys such temporaries twice.
template <class F>
awaitable<std::invoke_result_t<F&>> run_blocking(BlockingPool& pool, F job) {
  using R = std::invoke_result_t<F&>;
  struct Outcome {
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> value;
    std::exception_ptr error;
  };
  auto executor = co_await asio::this_coro::executor;
  auto outcome = std::make_shared<Outcome>();
  auto initiation = [&pool, &job, executor, outcome](auto handler) {
    asio::post(pool,
               [job = std::move(job), executor, outcome, handler = std::move(handler)]() mutable {
                 try {
                   if constexpr (std::is_void_v<R>) {
                     job();
                     outcome->value.emplace(true);
                   } else {
                     outcome->value.emplace(job());
                   }
                 } catch (...) {
                   outcome->error = std::current_exception();
                 }
                 asio::post(executor, std::move(handler));
               });
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(std::move(initiation),
                                                                       asio::use_awaitable);
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

// `op` under a deadline `timeout` from now: its result or its own failure; when the deadline
// passes first, `op` is cancelled (its pending reads, writes and connects end, and it unwinds,
// closing its sockets) and the call fails with "deadline has elapsed". A cancellation from the
// caller cancels `op` as well.
template <class T>
awaitable<T> with_deadline(awaitable<T> op, Clock::duration timeout) {
  auto executor = co_await asio::this_coro::executor;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  auto body = [](awaitable<T> op, auto& out) -> awaitable<void> {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
      out.emplace(true);
    } else {
      out.emplace(co_await std::move(op));
    }
  };
  asio::steady_timer timer(executor, timeout);
  auto [order, failure, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, body(std::move(op), result), asio::deferred),
          timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  if (order[0] == 0) {
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>)
      co_return std::move(*result);
    else
      co_return;
  }
  throw remote_error::msg(remote_error::kDeadlineElapsed);
}

// Runs `body` (a function returning an awaitable) and gives its failure as a value, so that a
// caller can await more work before it rethrows (no co_await may stand in a handler).
template <class F>
awaitable<std::exception_ptr> attempt(F body) {
  try {
    co_await body();
  } catch (...) {
    co_return std::current_exception();
  }
  co_return nullptr;
}

// The stop signals end `run` and `account run` in order: the interrupt (SIGINT), and TERM and
// HUP, which `kill`, service managers and a closed terminal send.
//
// Holds the stop signals back on the calling thread, and so on every thread it starts from then
// on, until `wait_for_ctrl_c` takes them on this thread: one sent while the command still sets
// up waits for it instead of ending the process with its socket or status file left behind.
// Called before any thread starts, by the commands that wait for a stop signal only.
void hold_stop_signals();

// Completes when the process receives a stop signal. The handler is in place from the first
// suspension on, and the signals are let through to the calling thread from then on, so one
// held back until then arrives at once; a failure to install it is thrown as the system error.
// Once it has completed, a further stop signal has its default action again.
awaitable<void> wait_for_ctrl_c();

}  // namespace tolvo::remote::async

#pragma once

// The creation store's file work as the relay's call tasks run it: on the blocking pool, never
// on the runtime's one thread, where a full flush or a listing of a thousand records would hold
// up the relay's tick and heartbeat and every other call. Store jobs run one at a time in the
// process, as they did when they ran in place, so that the capacity and rate limits count what
// the job before left and two reservations never count the same folder at once.

#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

#include "remote/core/async.hpp"
#include "remote/core/blocking_pool.hpp"
#include "remote/core/remote_error.hpp"
#include "remote/core/sync.hpp"

namespace tolvo::remote::creation {

// Held from before a store job is handed to the pool until its result is back.
inline sync::AsyncMutex& store_lock() {
  static sync::AsyncMutex lock;
  return lock;
}

// Runs `job` (plain blocking store calls) on `pool` and resumes with its result or its
// exception. Throws "creation store unavailable" without a pool.
template <class F>
boost::asio::awaitable<std::invoke_result_t<F&>> run_store_job(BlockingPool* pool, F job) {
  if (!pool) throw remote_error::msg("creation store unavailable");
  const sync::AsyncMutex::Guard guard = co_await store_lock().lock();
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    co_await async::run_blocking(*pool, std::move(job));
  } else {
    co_return co_await async::run_blocking(*pool, std::move(job));
  }
}

}  // namespace tolvo::remote::creation

/*
 * Tears down Runs and keeps track of its worker threads. The destructor stops every registered run
 * and then joins every worker. spawn_worker joins workers whose done flag is set before adding a
 * new one, and each thread sets that flag once its body returns.
 */
#include "supervisor/verify/runs.hpp"

#include <vector>

namespace tolvo::supervisor::verify {

Runs::~Runs() {
  // Copies of a stop_source share its stop state, so stopping the copies after mutex_ is released
  // stops the registered runs without holding the registry lock.
  std::vector<std::stop_source> sources;
  {
    supervisor::Lock lock(mutex_);
    for (auto& [task, source] : registry_)
      sources.push_back(source);
  }
  for (auto& source : sources)
    source.request_stop();
  // Holding workers_mutex_ while joining keeps spawn_worker from adding a worker during the join.
  std::lock_guard lock(workers_mutex_);
  for (auto& worker : workers_)
    worker.thread.join();
}

void Runs::join_finished() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    // The acquire load pairs with the release store after body() returns, so a worker seen as done
    // has finished its body and its join returns promptly.
    if (it->done->load(std::memory_order_acquire)) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void Runs::spawn_worker(std::function<void()> body) {
  std::lock_guard lock(workers_mutex_);
  join_finished();
  auto done = std::make_shared<std::atomic<bool>>(false);
  supervisor::Thread thread("verify-run", [body = std::move(body), done] {
    body();
    done->store(true, std::memory_order_release);
  });
  workers_.push_back(Worker{std::move(thread), std::move(done)});
}

}  // namespace tolvo::supervisor::verify

/*
 * Runs the daemon's background loops, each on a std::jthread whose stop token is tied to the root
 * cancellation signal, so that either raising that signal or stopping and destroying the loop ends
 * it. The pane monitor turns its stop token into a cancellation signal for
 * working_directory::monitor_panes. The save retry sleeps under persistence_lock until
 * failed_saves is above zero, waits out a backoff and saves again.
 */
#include "supervisor/background.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "supervisor/cancellation.hpp"
#include "supervisor/persistence.hpp"
#include "supervisor/working_directory.hpp"

namespace tolvo::background {

namespace {

constexpr std::chrono::milliseconds kFirstSaveRetry{500};
constexpr std::chrono::milliseconds kLongestSaveRetry{30000};

void monitor_panes(Supervisor& sup, const std::stop_token& stop) {
  supervisor::CancellationSignal cancel;
  // raise_on_stop is declared after cancel, so it is deregistered before cancel goes and cannot
  // raise a destroyed signal.
  std::stop_callback raise_on_stop(stop, [&cancel] { cancel.raise(); });
  working_directory::monitor_panes(sup, cancel);
}

void retry_saves(Supervisor& sup, const std::stop_token& stop) {
  std::chrono::milliseconds delay = kFirstSaveRetry;
  std::unique_lock lock(sup.persistence_lock);
  for (;;) {
    // A false return means a stop was requested before any save failed.
    if (!sup.save_failed.wait(lock, stop, [&] { return sup.failed_saves > 0; })) return;
    // Another failure meanwhile does not bring the retry forward; a success ends the streak.
    auto due = std::chrono::steady_clock::now() + delay;
    // True when a save elsewhere succeeded before the due time: the streak is over, the delay
    // starts again at 500 ms, and the loop waits for the next failure.
    if (sup.save_failed.wait_until(lock, stop, due, [&] { return sup.failed_saves == 0; })) {
      delay = kFirstSaveRetry;
      continue;
    }
    if (stop.stop_requested()) return;
    // persistence_lock is not held during the save; it is taken again to read the outcome in
    // failed_saves.
    lock.unlock();
    persistence::persist_session_or_retry(sup);
    lock.lock();
    // Delays on continued failure run 500, 1000, 2000, 4000, 8000, 16000 ms, then 30000 ms,
    // because 32000 is capped, and stay there.
    delay = sup.failed_saves > 0 ? std::min(delay * 2, kLongestSaveRetry) : kFirstSaveRetry;
  }
}

}  // namespace

Loop::Loop(Supervisor& sup, std::function<void(std::stop_token)> body)
    : sup_(sup), thread_(std::move(body)) {
  // The stop source outlives this object in the waker, which may still run while it goes.
  waker_id_ = sup_.root_cancellation.add_waker(
      [source = thread_.get_stop_source()]() mutable { source.request_stop(); });
}

Loop::~Loop() {
  stop();
}

// Calling this twice, as after an explicit stop() and then the destructor, is harmless. join is
// skipped once the thread is not joinable, and erasing an id no longer in the map does nothing.
void Loop::stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  sup_.root_cancellation.remove_waker(waker_id_);
}

PaneMonitor::PaneMonitor(Supervisor& sup)
    : Loop(sup, [&sup](std::stop_token stop) { monitor_panes(sup, stop); }) {}

SaveRetry::SaveRetry(Supervisor& sup)
    : Loop(sup, [&sup](std::stop_token stop) { retry_saves(sup, stop); }) {}

}  // namespace tolvo::background

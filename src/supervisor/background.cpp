#include "supervisor/background.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "supervisor/persistence.hpp"
#include "supervisor/working_directory.hpp"

namespace tolvo::background {

PaneMonitor::PaneMonitor(Supervisor& sup)
    : sup_(sup), stop_(std::make_shared<supervisor::CancellationSignal>()) {
  waker_id_ = sup_.root_cancellation.add_waker([stop = stop_] { stop->raise(); });
  thread_ = std::thread([&sup, stop = stop_] { working_directory::monitor_panes(sup, *stop); });
}

PaneMonitor::~PaneMonitor() {
  stop();
}

void PaneMonitor::stop() {
  stop_->raise();
  if (thread_.joinable()) thread_.join();
  sup_.root_cancellation.remove_waker(waker_id_);
}

namespace {

constexpr std::chrono::milliseconds kFirstSaveRetry{500};
constexpr std::chrono::milliseconds kLongestSaveRetry{30000};

void retry_saves(Supervisor& sup, std::stop_token stop) {
  std::chrono::milliseconds delay = kFirstSaveRetry;
  std::unique_lock lock(sup.persistence_lock);
  for (;;) {
    if (!sup.save_failed.wait(lock, stop, [&] { return sup.failed_saves > 0; })) return;
    // Another failure meanwhile does not bring the retry forward; a success ends the streak.
    auto due = std::chrono::steady_clock::now() + delay;
    if (sup.save_failed.wait_until(lock, stop, due, [&] { return sup.failed_saves == 0; })) {
      delay = kFirstSaveRetry;
      continue;
    }
    if (stop.stop_requested()) return;
    lock.unlock();
    persistence::persist_session_or_retry(sup);
    lock.lock();
    delay = sup.failed_saves > 0 ? std::min(delay * 2, kLongestSaveRetry) : kFirstSaveRetry;
  }
}

}  // namespace

SaveRetry::SaveRetry(Supervisor& sup) : sup_(sup) {
  thread_ = std::jthread([&sup](std::stop_token stop) { retry_saves(sup, std::move(stop)); });
  // The stop source outlives this object in the waker, which may still run while it goes.
  waker_id_ = sup_.root_cancellation.add_waker(
      [source = thread_.get_stop_source()]() mutable { source.request_stop(); });
}

SaveRetry::~SaveRetry() {
  stop();
}

void SaveRetry::stop() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  sup_.root_cancellation.remove_waker(waker_id_);
}

}  // namespace tolvo::background

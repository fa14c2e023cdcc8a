#include "supervisor/background.hpp"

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

}  // namespace tolvo::background

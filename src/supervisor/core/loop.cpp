#include "supervisor/core/loop.hpp"

namespace tolvo::supervisor::background {

Loop::Loop(std::string_view name, supervisor::CancellationSignal& root,
           std::function<void(std::stop_token)> body)
    : root_(root), thread_(name, std::move(body)) {
  // The stop source outlives this object in the waker, which may still run while it goes.
  waker_id_ =
      root_.add_waker([source = thread_.get_stop_source()]() mutable { source.request_stop(); });
}

Loop::~Loop() {
  stop();
}

void Loop::stop() {
  thread_.request_stop();
  thread_.join();
  root_.remove_waker(waker_id_);
}

}  // namespace tolvo::supervisor::background

#include "remote/core/async.hpp"

#include <pthread.h>
#include <signal.h>

#include <boost/asio/signal_set.hpp>

#include "base/os_error.hpp"

namespace tolvo::remote::async {

// One thread runs the io_context: tell Asio so it can leave its locks out.
Runtime::Runtime() : io_(1), pool_(kBlockingThreads) {}

Runtime::~Runtime() {
  pool_.stop();
  pool_.join();
}

void Runtime::run(awaitable<void> main) {
  std::exception_ptr failure;
  asio::co_spawn(io_, std::move(main), [&](std::exception_ptr e) { failure = e; });
  io_.run();
  io_.restart();
  if (failure) std::rethrow_exception(failure);
}

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

sigset_t stop_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals)
    sigaddset(&set, signal);
  return set;
}

}  // namespace

void hold_stop_signals() {
  const sigset_t set = stop_signal_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

awaitable<void> wait_for_ctrl_c() {
  auto executor = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  asio::signal_set signals(executor);
  for (int signal : kStopSignals) {
    signals.add(signal, ec);
    if (ec) base::throw_os_error(ec.value());
  }
  // Only now that the handler is in place: one held back until here arrives at once.
  const sigset_t set = stop_signal_set();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  co_await signals.async_wait(asio::use_awaitable);
}

}  // namespace tolvo::remote::async

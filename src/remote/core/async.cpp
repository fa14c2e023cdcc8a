#include "remote/core/async.hpp"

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

awaitable<void> wait_for_ctrl_c() {
  auto executor = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  asio::signal_set signals(executor);
  signals.add(SIGINT, ec);
  if (ec) base::throw_os_error(ec.value());
  co_await signals.async_wait(asio::use_awaitable);
}

}  // namespace tolvo::remote::async

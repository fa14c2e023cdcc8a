/*
 * Starts threads through pthreads with a fixed stack size. Each new thread gets a heap Start
 * record that it owns from then on. The object keeps the stop source and handle; destruction or
 * move-assignment raises the stop and joins.
 */
#include "supervisor/core/thread.hpp"

#include <string>

#include "base/os_error.hpp"

namespace tolvo::supervisor {

// What the new thread takes over: its name, its body and its stop token.
struct Thread::Start {
  std::string name;
  std::unique_ptr<Body> body;
  std::stop_token stop;
};

void* Thread::entry(void* arg) noexcept {
  // Owning the record here frees the name and body when the thread ends.
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Naming is a courtesy to debuggers; a refused name changes nothing.
  ::pthread_setname_np(::pthread_self(), start->name.c_str());
  // entry is noexcept, so an exception escaping the body calls std::terminate.
  start->body->run(std::move(start->stop));
  return nullptr;
}

void Thread::start(std::string_view name, std::unique_ptr<Body> body) {
  std::stop_source stop;
  auto start = std::make_unique<Start>(
      Start{std::string(name.substr(0, 15)), std::move(body), stop.get_token()});
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) base::throw_os_error(rc);
  int rc = ::pthread_attr_setstacksize(&attr, kThreadStackBytes);
  // A failed stack-size call skips pthread_create, and attr is destroyed on both paths before
  // anything is thrown.
  if (rc == 0) rc = ::pthread_create(&handle_, &attr, &Thread::entry, start.get());
  ::pthread_attr_destroy(&attr);
  // On failure `start` still owns the record, so the body is destroyed without running.
  if (rc != 0) base::throw_os_error(rc);
  // The thread owns it now.
  start.release();
  // The new thread already holds a token of this source, so stop_ raises that token.
  stop_ = std::move(stop);
  joinable_ = true;
}

Thread::~Thread() {
  if (joinable_) {
    request_stop();
    join();
  }
}

// The moved-from object gets no stop state and is not joinable, so its destructor does nothing.
Thread::Thread(Thread&& other) noexcept
    : stop_(std::exchange(other.stop_, std::stop_source(std::nostopstate))),
      handle_(other.handle_),
      joinable_(std::exchange(other.joinable_, false)) {}

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    if (joinable_) {
      request_stop();
      join();
    }
    stop_ = std::exchange(other.stop_, std::stop_source(std::nostopstate));
    handle_ = other.handle_;
    joinable_ = std::exchange(other.joinable_, false);
  }
  return *this;
}

void Thread::join() {
  if (!joinable_) return;
  // If pthread_join fails, joinable_ stays true and the error is thrown.
  if (int rc = ::pthread_join(handle_, nullptr); rc != 0) base::throw_os_error(rc);
  joinable_ = false;
}

}  // namespace tolvo::supervisor

/*
 * Runs a std::function on a named, detached pthread. The caller packs the name and body into a
 * heap Start, pthread_create passes its address to thread_entry, and that thread takes ownership
 * of it and frees it. ThreadAttributes ties a pthread_attr_t to a scope, so every early throw
 * still destroys it.
 */
#include "platform/thread.hpp"

#include <pthread.h>

#include <memory>
#include <string>

#include "base/os_error.hpp"

namespace tolvo::platform {

namespace {

struct Start {
  std::string name;
  std::function<void()> body;
};

void* thread_entry(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Naming is a courtesy to debuggers; a refused name changes nothing.
  ::pthread_setname_np(::pthread_self(), start->name.c_str());
  // Catching everything keeps an exception from escaping the thread function, where std::terminate
  // would end the whole process.
  try {
    start->body();
  } catch (...) {
  }
  return nullptr;
}

class ThreadAttributes {
 public:
  ThreadAttributes() {
    if (int rc = ::pthread_attr_init(&attr_); rc != 0) base::throw_os_error(rc);
  }
  ~ThreadAttributes() { ::pthread_attr_destroy(&attr_); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  pthread_attr_t* get() { return &attr_; }

 private:
  pthread_attr_t attr_;
};

}  // namespace

void start_detached_thread(const char* name, std::size_t stack_size, std::function<void()> body) {
  ThreadAttributes attr;
  if (int rc = ::pthread_attr_setstacksize(attr.get(), stack_size); rc != 0) {
    base::throw_os_error(rc);
  }
  if (int rc = ::pthread_attr_setdetachstate(attr.get(), PTHREAD_CREATE_DETACHED); rc != 0) {
    base::throw_os_error(rc);
  }
  // Cutting the name to 15 bytes keeps it within the system's limit, so pthread_setname_np does
  // not refuse it for its length.
  auto start = std::make_unique<Start>(Start{std::string(name).substr(0, 15), std::move(body)});
  pthread_t thread;
  if (int rc = ::pthread_create(&thread, attr.get(), thread_entry, start.get()); rc != 0) {
    base::throw_os_error(rc);
  }
  // The thread owns it now.
  start.release();
}

}  // namespace tolvo::platform

/*
 * Runs a Job on its own pthread, with a chosen stack size and a name, passing it a stop token. The
 * stop source, finished flag, job and name live in a heap-allocated Shared whose address the
 * thread keeps, so moving a Worker leaves it valid. Destruction and move assignment both request a
 * stop and join first.
 */
#include "remote/core/threads.hpp"

#include <algorithm>

#include "base/os_error.hpp"

namespace tolvo::remote {

Worker::Worker(Start, std::string_view name, std::size_t stack_size, std::unique_ptr<Job> job)
    : shared_(std::make_unique<Shared>()) {
  shared_->job = std::move(job);
  // The name is cut to one byte less than the buffer, leaving room for the terminator.
  std::copy_n(name.data(), std::min(name.size(), sizeof shared_->name - 1), shared_->name);
  pthread_attr_t attributes;
  if (int rc = ::pthread_attr_init(&attributes); rc != 0) base::throw_os_error(rc);
  // Destroys the attributes on every path out, including each throw below.
  struct Release {
    pthread_attr_t* attributes;
    ~Release() { ::pthread_attr_destroy(attributes); }
  } release{&attributes};
  if (int rc = ::pthread_attr_setstacksize(&attributes, stack_size); rc != 0) {
    base::throw_os_error(rc);
  }
  if (int rc = ::pthread_create(&thread_, &attributes, thread_main, shared_.get()); rc != 0) {
    base::throw_os_error(rc);
  }
  // Set only after a successful create, so a failed start leaves `join` with nothing to do.
  started_ = true;
}

void* Worker::thread_main(void* arg) {
  auto* shared = static_cast<Shared*>(arg);
  // Naming is a courtesy to debuggers; a refused name changes nothing.
  ::pthread_setname_np(::pthread_self(), shared->name);
  {
    // The body and what it holds end here, on its own thread, before the join is answered.
    std::unique_ptr<Job> job = std::move(shared->job);
    // Any exception from the job is swallowed; the thread still reports finished.
    try {
      job->run(shared->stop.get_token());
    } catch (...) {
    }
  }
  shared->finished.store(true, std::memory_order_release);
  return nullptr;
}

// The source's `started_` becomes false and its `shared_` empty, so its destructor neither stops
// nor joins the moved thread.
Worker::Worker(Worker&& other) noexcept
    : shared_(std::move(other.shared_)),
      thread_(other.thread_),
      started_(std::exchange(other.started_, false)) {}

Worker& Worker::operator=(Worker&& other) noexcept {
  if (this != &other) {
    request_stop();
    join();
    shared_ = std::move(other.shared_);
    thread_ = other.thread_;
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

Worker::~Worker() {
  request_stop();
  join();
}

void Worker::request_stop() noexcept {
  if (shared_) shared_->stop.request_stop();
}

bool Worker::finished() const noexcept {
  return shared_ && shared_->finished.load(std::memory_order_acquire);
}

void Worker::join() noexcept {
  if (!started_) return;
  ::pthread_join(thread_, nullptr);
  started_ = false;
}

}  // namespace tolvo::remote

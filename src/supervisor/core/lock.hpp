#pragma once

// The daemon's mutexes, annotated so that clang's -Wthread-safety can check which lock guards
// which member and which functions need a lock held (g++ ignores the annotations; the clang
// check runs in CI). A component keeps its Mutex private and hands out its state only under it.

#include <mutex>

#if defined(__clang__)
#define TOLVO_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TOLVO_THREAD_ANNOTATION(x)
#endif

#define TOLVO_CAPABILITY(name) TOLVO_THREAD_ANNOTATION(capability(name))
#define TOLVO_SCOPED_CAPABILITY TOLVO_THREAD_ANNOTATION(scoped_lockable)
#define TOLVO_GUARDED_BY(m) TOLVO_THREAD_ANNOTATION(guarded_by(m))
#define TOLVO_REQUIRES(...) TOLVO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define TOLVO_ACQUIRE(...) TOLVO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define TOLVO_RELEASE(...) TOLVO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TOLVO_EXCLUDES(...) TOLVO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define TOLVO_RETURN_CAPABILITY(m) TOLVO_THREAD_ANNOTATION(lock_returned(m))
#define TOLVO_NO_THREAD_SAFETY_ANALYSIS TOLVO_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace tolvo::supervisor {

class TOLVO_CAPABILITY("mutex") Mutex {
 public:
  void lock() TOLVO_ACQUIRE() { mutex_.lock(); }
  void unlock() TOLVO_RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope; may let it go and take it again (for a condition variable's
// wait, which takes any lock with lock() and unlock()).
class TOLVO_SCOPED_CAPABILITY Lock {
 public:
  explicit Lock(Mutex& mutex) TOLVO_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~Lock() TOLVO_RELEASE() {
    if (held_) mutex_.unlock();
  }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  void lock() TOLVO_ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() TOLVO_RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

}  // namespace tolvo::supervisor

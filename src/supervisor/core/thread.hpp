#pragma once

// The one way the daemon starts a thread. A Thread is owned and joinable, as std::jthread is:
// letting it go asks its body to stop (through the stop token it was given) and waits for it
// to end, so no thread of the daemon outlives what it uses. Each is named for debuggers and
// the system's thread lists, and gets the daemon's stack size. Nothing in the daemon detaches
// a thread.

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <stop_token>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tolvo::supervisor {

// The stack of every thread the daemon starts: the usual default, fixed so that it does not
// follow the stack limit of the shell that started the daemon (raised to gigabytes, every pane
// thread would reserve that much; lowered far enough, a thread would run out).
inline constexpr std::size_t kThreadStackBytes = 8 * 1024 * 1024;

class Thread {
 public:
  Thread() noexcept = default;

  // Starts `body` on a new thread named `name` (the system keeps 15 bytes of it). The body is
  // called with the thread's stop token when it takes one. An exception that leaves the body
  // ends the program, as with std::thread. Throws base::OsError when the thread cannot be
  // started; the body is then dropped without running.
  template <class F>
  Thread(std::string_view name, F body) {
    start(name, std::make_unique<BodyOf<F>>(std::move(body)));
  }

  // Asks the body to stop and waits for the thread to end.
  ~Thread();
  Thread(Thread&& other) noexcept;
  // Stops and joins the thread this held, then takes the other's.
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool joinable() const noexcept { return joinable_; }
  // Waits for the thread to end.
  void join();
  // Raises the thread's stop token; false when it was raised already or there is no thread.
  bool request_stop() noexcept { return stop_.request_stop(); }
  std::stop_source get_stop_source() const noexcept { return stop_; }

 private:
  struct Body {
    virtual ~Body() = default;
    virtual void run(std::stop_token stop) = 0;
  };
  template <class F>
  struct BodyOf final : Body {
    explicit BodyOf(F f) : body(std::move(f)) {}
    void run(std::stop_token stop) override {
      if constexpr (std::is_invocable_v<F&, std::stop_token>) {
        body(std::move(stop));
      } else {
        body();
      }
    }
    F body;
  };
  struct Start;
  static void* entry(void* start) noexcept;

  void start(std::string_view name, std::unique_ptr<Body> body);

  std::stop_source stop_{std::nostopstate};
  pthread_t handle_{};
  bool joinable_ = false;
};

}  // namespace tolvo::supervisor

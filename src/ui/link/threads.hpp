#pragma once

// Starting the client's worker threads: a 2 MiB stack, an optional name as tools show it
// (cut to Linux's 15 bytes), joinable or detached.

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string_view>

namespace tolvo::ui {

inline constexpr std::size_t kThreadStackBytes = std::size_t{2} << 20;

// Starts `body` on a new thread; false when the system refuses (nothing runs then). A joinable
// thread's handle goes to `out`.
bool start_thread(std::string_view name, std::function<void()> body, bool detached,
                  pthread_t* out = nullptr);

}  // namespace tolvo::ui

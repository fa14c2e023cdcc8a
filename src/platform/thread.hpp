#pragma once

#include <cstddef>
#include <functional>

namespace tolvo::platform {

// Starts `body` on a new detached thread with the given stack size and name (the system keeps
// at most 15 bytes of it). Nobody waits for the thread; an exception that leaves `body` ends
// the thread only. Throws base::OsError when the thread cannot be started; `body` is then
// dropped without running.
void start_detached_thread(const char* name, std::size_t stack_size, std::function<void()> body);

}  // namespace tolvo::platform

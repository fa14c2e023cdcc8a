#include "ui/link/threads.hpp"

#include <pthread.h>

#include <string>

namespace tolvo::ui {

namespace {

// Linux keeps 15 bytes of a thread's name.
constexpr std::size_t kThreadNameBytes = 15;

}  // namespace

void name_this_thread(const std::string& name) {
  if (name.empty()) return;
  const std::string cut = name.substr(0, kThreadNameBytes);
  ::pthread_setname_np(::pthread_self(), cut.c_str());
}

}  // namespace tolvo::ui

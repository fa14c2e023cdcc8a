#include "ui/link/threads.hpp"

#include <memory>
#include <string>

namespace tolvo::ui {

namespace {

// Linux keeps 15 bytes of a thread's name.
constexpr std::size_t kThreadNameBytes = 15;

void* thread_entry(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}

}  // namespace

bool start_thread(std::string_view name, std::function<void()> body, bool detached,
                  pthread_t* out) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  ::pthread_attr_setstacksize(&attr, kThreadStackBytes);
  if (detached) ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const int rc = ::pthread_create(&thread, &attr, thread_entry, owned.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  owned.release();  // the thread owns it now
  if (!name.empty()) {
    const std::string cut(name.substr(0, kThreadNameBytes));
    ::pthread_setname_np(thread, cut.c_str());
  }
  if (out != nullptr) *out = thread;
  return true;
}

}  // namespace tolvo::ui

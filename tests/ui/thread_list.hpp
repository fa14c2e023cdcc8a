#pragma once

// The threads of the test's own process, as the system lists them, for tests that check that
// a thread of the client has ended with its owner.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvo::ui {

// Far longer than any wait for a thread's end should take.
inline constexpr std::chrono::seconds kThreadEndDeadline{30};

// The names of this process's threads, as the system lists them.
inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

// Waits until no thread of this process bears one of the names; false at the deadline.
inline bool threads_gone(const std::vector<std::string>& names) {
  const auto deadline = std::chrono::steady_clock::now() + kThreadEndDeadline;
  for (;;) {
    bool found = false;
    for (const std::string& name : thread_names()) {
      for (const std::string& gone : names)
        found = found || name == gone;
    }
    if (!found) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A joined thread leaves the system's list a moment after its join returns.
    std::this_thread::yield();
  }
}

// The ids of this process's threads.
inline std::set<std::string> thread_ids() {
  std::set<std::string> ids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ids.insert(task.path().filename().string());
  return ids;
}

// Waits until every thread of this process is one of `before`; false at the deadline.
inline bool no_threads_but(const std::set<std::string>& before) {
  const auto deadline = std::chrono::steady_clock::now() + kThreadEndDeadline;
  for (;;) {
    const std::set<std::string> now = thread_ids();
    if (std::includes(before.begin(), before.end(), now.begin(), now.end())) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
}

}  // namespace tolvo::ui

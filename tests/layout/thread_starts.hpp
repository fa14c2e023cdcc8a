#pragma once

// Where a program may start a thread. Each program starts its threads one way, through one
// helper that owns and joins them; anywhere else in its code, a thread started by hand (or
// let go with detach) is a thread nobody is sure to wait for at exit.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvo::layout {

namespace fs = std::filesystem;

struct ThreadRule {
  // The program's code: folders and files of the tree.
  std::vector<std::string> code;
  // The files of its one helper, which alone may start a thread by hand.
  std::set<std::string> helper;
};

inline const std::vector<std::pair<std::string, ThreadRule>>& thread_rules() {
  static const std::vector<std::pair<std::string, ThreadRule>> rules = {
      {"tolvod",
       {{"src/supervisor", "apps/tolvod.cpp"},
        {"src/supervisor/core/thread.hpp", "src/supervisor/core/thread.cpp"}}},
      {"tolvo",
       {{"src/ui", "apps/tolvo.cpp"}, {"src/ui/link/threads.hpp", "src/ui/link/threads.cpp"}}},
      // One thread: it waits for its child with every signal blocked.
      {"tolvo-watch", {{"apps/tolvo_watch.cpp"}, {}}},
      {"tolvo-remote",
       {{"src/remote", "apps/tolvo_remote.cpp", "apps/tolvo_remote_core.cpp"},
        {"src/remote/core/threads.hpp", "src/remote/core/threads.cpp",
         "src/remote/core/blocking_pool.hpp"}}},
  };
  return rules;
}

// The ways of starting or letting go of a thread other than the program's helper.
inline const std::regex& hand_started_thread() {
  static const std::regex pattern(
      R"(\bstd::j?thread\b|\b(pthread_)?detach\s*\(|PTHREAD_CREATE_DETACHED|\bpthread_create\b|)"
      R"(\bthread_pool\b|\bstd::async\b|\bstart_detached_thread\b)");
  return pattern;
}

// "file:line: text" for each place of a program's code, outside its helper, that starts a
// thread by hand. Line comments are not code. A part of the code that is missing is a finding
// too.
inline std::vector<std::string> check_thread_starts(const fs::path& tree) {
  std::vector<std::string> out;
  auto read = [&](const fs::path& file, const std::string& program, const ThreadRule& rule) {
    const std::string rel = fs::relative(file, tree).generic_string();
    if (rule.helper.count(rel)) return;
    std::ifstream in(file);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      const std::string code = line.substr(0, line.find("//"));
      std::smatch found;
      if (std::regex_search(code, found, hand_started_thread())) {
        out.push_back(rel + ":" + std::to_string(number) + ": " + found.str() +
                      " outside the one way " + program + " starts a thread");
      }
    }
  };
  for (const auto& [program, rule] : thread_rules()) {
    for (const std::string& part : rule.code) {
      const fs::path path = tree / part;
      if (fs::is_regular_file(path)) {
        read(path, program, rule);
      } else if (!fs::is_directory(path)) {
        // A folder that moved must move here too, or its code would go unread.
        out.push_back(part + ": not in the tree");
      } else {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
          if (entry.is_regular_file()) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const auto& file : files)
          read(file, program, rule);
      }
    }
  }
  return out;
}

}  // namespace tolvo::layout

#pragma once

// Helpers of the connector's tests: the outcome of a read as one text, and small files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "base/json/error.hpp"

namespace tolvo::remote::testing {

// What `f` gives, or the text of its failure: for a JSON failure its message without the
// position, for any other failure the outermost text (the one the connector shows).
template <class F>
std::string outcome(F&& f) {
  try {
    return f();
  } catch (const json::Error& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  }
}

// "ok" when `f` returns, else the text of its failure as `outcome` gives it.
template <class F>
std::string passes(F&& f) {
  return outcome([&] {
    f();
    return std::string("ok");
  });
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Writes a file with exactly `mode`.
inline void put(const std::filesystem::path& p, const std::string& content, mode_t mode = 0600) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
  }
  ::chmod(p.c_str(), mode);
}

inline mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

}  // namespace tolvo::remote::testing

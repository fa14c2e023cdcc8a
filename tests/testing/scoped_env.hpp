#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <utility>

namespace tolvo::testing {

// Sets or clears an environment variable for the length of a scope and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) old_ = old;
    set(value);
  }
  // A null value clears the variable.
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(std::string(name),
                  value ? std::optional<std::string>(value) : std::optional<std::string>()) {}
  ~ScopedEnv() { set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tolvo::testing

#pragma once

#include <string>
#include <system_error>

#include "base/error.hpp"

namespace tolvo::base {

// A failure reported by the operating system. Its message is the system's own text for the
// error number, followed by the number ("No such file or directory (os error 2)"), so that a
// caller can nest it under its own context and still let code test the number.
class OsError : public tolvo::Error {
 public:
  explicit OsError(int code);
  int code() const noexcept { return code_; }
  std::error_code error_code() const noexcept { return {code_, std::system_category()}; }

 private:
  int code_;
};

// The message an OsError with this error number carries.
std::string os_error_text(int code);

// Throws OsError(code).
[[noreturn]] void throw_os_error(int code);

// Throws OsError(errno).
[[noreturn]] void throw_last_os_error();

}  // namespace tolvo::base

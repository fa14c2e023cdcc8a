#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo {

// The error every module throws. A failing step is wrapped with std::throw_with_nested so
// that the outer message says what was being done and the nested one says why it failed.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws Error(message) with the exception currently being handled nested inside it.
// Call only from a catch block.
[[noreturn]] void rethrow_with_context(std::string message);

// The messages of an exception and of every nested cause, outermost first.
std::vector<std::string> error_chain(const std::exception& e);
std::vector<std::string> error_chain(std::exception_ptr e);

// "outer: cause: root" — the one-line form used in logs and protocol replies that carry causes.
std::string error_chain_text(const std::exception& e);

// The multi-line report printed after "Error: " by every program that exits with status 1:
// the message; when there are causes, an empty line, "Caused by:" and one line per cause
// indented by four spaces, numbered "0: ", "1: " … when there are two or more.
std::string error_report(const std::exception& e);

// Prints "Error: " and the report to standard error.
void print_error_report(const std::exception& e);

}  // namespace tolvo

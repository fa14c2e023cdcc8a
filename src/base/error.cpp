/*
 * Turns an exception and the causes nested in it by rethrow_with_context into text. error_chain
 * walks the nesting from the outermost message inward, error_chain_text joins the messages on one
 * line, and error_report with print_error_report builds the multi-line form.
 */
#include "base/error.hpp"

#include <cstdio>

namespace tolvo {

void rethrow_with_context(std::string message) {
  std::throw_with_nested(Error(std::move(message)));
}

namespace {

// Each level adds its own message, then rethrows its nested cause, if there is one, to recurse
// into it. A cause that is not a std::exception ends the chain with "unknown error".
void collect(const std::exception& e, std::vector<std::string>& out) {
  out.emplace_back(e.what());
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& cause) {
    collect(cause, out);
  } catch (...) {
    out.emplace_back("unknown error");
  }
}

}  // namespace

std::vector<std::string> error_chain(const std::exception& e) {
  std::vector<std::string> out;
  collect(e, out);
  return out;
}

std::vector<std::string> error_chain(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return error_chain(ex);
  } catch (...) {
    return {"unknown error"};
  }
  return {};
}

std::string error_chain_text(const std::exception& e) {
  std::string out;
  for (const auto& m : error_chain(e)) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

std::string error_report(const std::exception& e) {
  auto chain = error_chain(e);
  // The chain is never empty because collect always adds e.what(). Example: the messages "a", "b",
  // "c" give "a\n\nCaused by:\n    0: b\n    1: c".
  std::string out = chain.front();
  if (chain.size() == 1) return out;
  out += "\n\nCaused by:";
  if (chain.size() == 2) {
    out += "\n    ";
    out += chain[1];
    return out;
  }
  for (size_t i = 1; i < chain.size(); ++i) {
    out += "\n    ";
    out += std::to_string(i - 1);
    out += ": ";
    out += chain[i];
  }
  return out;
}

void print_error_report(const std::exception& e) {
  std::string text = "Error: " + error_report(e) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace tolvo

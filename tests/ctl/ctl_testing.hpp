#pragma once

// Helpers shared by the control tool's tests.

#include <exception>
#include <functional>
#include <string>

#include "base/error.hpp"

namespace tolvo::ctl {

// The failure of `f` with its causes, as error_chain_text joins them; "no error" when it
// returns.
inline std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return error_chain_text(e);
  }
  return "no error";
}

}  // namespace tolvo::ctl

#pragma once

// What a command shows the user: results on standard output, guidance on standard error, each
// text in the connector's language where it has a Korean twin.

#include <unistd.h>

#include <string_view>

#include "base/files.hpp"
#include "base/text.hpp"
#include "remote/main/language.hpp"

namespace tolvo::remote::main {

inline void out(std::string_view text) {
  base::write_fully(STDOUT_FILENO, text);
}
inline void err(std::string_view text) {
  base::write_fully(STDERR_FILENO, text);
}
inline std::string_view pick(base::Text text) {
  return is_korean() ? text.ko : text.en;
}

}  // namespace tolvo::remote::main

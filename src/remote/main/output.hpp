#pragma once

// What a command shows the user: results on standard output, guidance on standard error (each
// text chosen with pick() in the language the command was given, where it has a Korean twin).

#include <unistd.h>

#include <string_view>

#include "base/files.hpp"

namespace tolvo::remote::main {

inline void out(std::string_view text) {
  base::write_fully(STDOUT_FILENO, text);
}
inline void err(std::string_view text) {
  base::write_fully(STDERR_FILENO, text);
}

}  // namespace tolvo::remote::main

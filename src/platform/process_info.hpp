#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

namespace tolvo::platform {

// The current working folder of a process, or nothing when it cannot be learnt (no such
// process, no permission) or the folder is gone (deleted, or its path now names another folder).
std::optional<std::filesystem::path> process_cwd(pid_t pid);

// The foreground process group of the terminal open on `fd` (either side of a pseudo-terminal),
// or nothing when it has none or `fd` is no terminal.
std::optional<pid_t> foreground_process_group(int fd);

// The path of the running program's own executable. Throws OsError.
std::filesystem::path executable_path();

}  // namespace tolvo::platform

#pragma once

#include <filesystem>
#include <string_view>

namespace tolvo::platform {

// The per-user temporary folder: TMPDIR when it holds an absolute path, else /tmp. An empty or
// relative TMPDIR is ignored so that nothing lands in the current folder by accident.
std::filesystem::path temp_dir();

// `<temp_dir>/<name>` as a private folder: created with mode 0700 when missing, and used only
// when it is a real folder owned by the current user that group and others cannot write
// (the temporary folder is shared with other users here). Throws tolvo::Error naming the path
// otherwise.
std::filesystem::path ensure_private_temp_folder(std::string_view name);

}  // namespace tolvo::platform

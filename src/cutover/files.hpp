#pragma once

// Reading the small files of a cut-over (the Mardo session, acknowledgements, journals): the
// status of the path decides first, then the open file is checked again and read no further
// than the limit, so a pipe swapped in cannot block and a file that grew is not read past it.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tolvo::cutover {

struct CheckedRead {
  std::size_t limit;            // a file of exactly this many bytes is read
  std::string_view not_a_file;  // message for a folder, pipe, device or socket
  std::string_view too_large;   // message for a file larger than the limit
};

// The status of `path`, following links; a failure throws the system's error (base::OsError).
void check_status(const std::filesystem::path& path, const CheckedRead& rules);

// check_status, then the whole file. Read failures are the system's error as it is.
std::string read_checked(const std::filesystem::path& path, const CheckedRead& rules);

// Whether `path` names an existing folder, following links.
bool is_folder(const std::filesystem::path& path);

// Whether the status of `path` can be read, following links.
bool path_exists(const std::filesystem::path& path);

}  // namespace tolvo::cutover

#pragma once

#include <filesystem>
#include <string>

namespace tolvo::proto::identity {

// The build identity of a program file: the SHA-256 of its bytes as 64 lower-case hexadecimal
// digits. The file is read once, front to back, through one 64 KiB buffer, so memory stays the
// same whatever its size; nothing is cached.
//
// A file that cannot be opened or read (missing, unreadable, a folder) throws
// tolvo::base::OsError (a tolvo::Error) whose message is the system's error text and whose
// code() is the error number. A failed read is not retried, whatever the error.
std::string file_sha256(const std::filesystem::path& path);

}  // namespace tolvo::proto::identity

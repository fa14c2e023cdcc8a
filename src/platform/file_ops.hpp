#pragma once

#include <filesystem>

namespace tolvo::platform {

// Renames `from` to `to` only when `to` does not exist (any entry counts, a dangling symbolic
// link included). Uses renameat2(RENAME_NOREPLACE); where the file system or kernel refuses
// that flag, makes a hard link from the old name to the new one (which also fails on an
// existing name) and removes the old name. A taken name throws OsError with EEXIST; other
// failures throw OsError with the system's error.
void rename_noreplace(const std::filesystem::path& from, const std::filesystem::path& to);

// The same on names relative to open folders (AT_FDCWD for the current folder).
void rename_noreplace_at(int from_dir, const char* from, int to_dir, const char* to);

// The fallback by itself, for file systems without the no-replace flag: link, then unlink the
// old name (a failure of that unlink is ignored: the move has happened).
void move_by_link_at(int from_dir, const char* from, int to_dir, const char* to);

// Flushes an open file or folder to stable storage (fsync, repeated when interrupted).
// Throws OsError.
void full_flush(int fd);

// Opens a folder and flushes it, so that names created or renamed in it are durable.
// Throws OsError.
void flush_folder(const std::filesystem::path& folder);

// Takes an exclusive advisory lock on the whole open file without waiting (flock). Returns
// false when another open file description holds a lock on it; other failures throw OsError.
bool try_lock_exclusive(int fd);

// The same for a shared lock, which only an exclusive lock held elsewhere refuses.
bool try_lock_shared(int fd);

}  // namespace tolvo::platform

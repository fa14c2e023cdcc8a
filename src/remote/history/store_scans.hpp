#pragma once

// The three store scans of the saved-conversation scan. Each returns the store's entries with
// a partial flag, or throws tolvo::Error when the store as a whole cannot be read.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/history/entry.hpp"
#include "remote/history/scan.hpp"

namespace tolvo::remote::history {

struct StoreScan {
  std::vector<SessionEntry> entries;
  bool partial = false;
};

StoreScan scan_zep_store(const std::filesystem::path& home, const ScanOptions& options);
StoreScan scan_codex_store(const std::filesystem::path& home, const ScanOptions& options);
StoreScan scan_claude_store(const std::filesystem::path& home, const ScanOptions& options);

// Shared by the store scans.
class Statement;

// Steps through the rows of a query and hands each to `on_row`, at most `limit` of them. The
// row past the limit and a failed step end the rows and mark the store partial; so does a row
// for which `on_row` returns false (it could not be read or made into an entry).
void for_each_row(Statement& rows, std::size_t limit, bool& partial,
                  const std::function<bool()>& on_row);

// The entry of a stored row, or nothing when it cannot be built.
std::optional<SessionEntry> try_build_entry(const std::filesystem::path& home,
                                            const EntrySource& source, const EntryRow& row,
                                            DisplayLanguage language);

// One entry of a folder listing.
struct DirectoryItem {
  std::string name;
  bool is_directory = false;
  bool is_symlink = false;
};

// The entries of an open folder, "." and ".." left out, in the system's order. An entry whose
// type cannot be read is left out. `failed` is set when the listing broke off with an error;
// a listing that cannot be started throws base::OsError.
std::vector<DirectoryItem> list_directory(int dir_fd, bool& failed);

}  // namespace tolvo::remote::history

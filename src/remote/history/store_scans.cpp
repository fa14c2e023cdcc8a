/*
 * Shared helpers of the store scans: stepping through query rows under a row limit while noting
 * partial results, building an entry with a tolvo::Error turned into nothing, and listing an
 * already open folder by descriptor.
 */
#include "remote/history/store_scans.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"
#include "remote/history/sqlite.hpp"

namespace tolvo::remote::history {

void for_each_row(Statement& rows, std::size_t limit, bool& partial,
                  const std::function<bool()>& on_row) {
  // The count is raised before the comparison, so with limit 3 the fourth row that steps
  // successfully sets `partial` and returns without reaching `on_row`; limit 0 marks any row
  // partial.
  for (std::size_t count = 0;;) {
    try {
      if (!rows.step()) return;
    } catch (const SqliteError&) {
      partial = true;
      return;
    }
    if (++count > limit) {
      partial = true;
      return;
    }
    // A refused row does not stop the loop; later rows are still read.
    if (!on_row()) partial = true;
  }
}

std::optional<SessionEntry> try_build_entry(const std::filesystem::path& home,
                                            const EntrySource& source, const EntryRow& row,
                                            DisplayLanguage language) {
  try {
    return build_session_entry(home, source, row, language);
  } catch (const tolvo::Error&) {
    return std::nullopt;
  }
}

std::vector<DirectoryItem> list_directory(int dir_fd, bool& failed) {
  std::vector<DirectoryItem> items;
  // fdopendir takes over the descriptor it gets and closedir closes it, so a duplicate is used and
  // `dir_fd` stays open for the fstatat calls below; the duplicate shares the read position, hence
  // the rewind.
  int fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) base::throw_last_os_error();
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int error = errno;
    ::close(fd);
    base::throw_os_error(error);
  }
  ::rewinddir(dir);
  for (;;) {
    // readdir returns null both at the end and on error, and only a nonzero errno tells them
    // apart.
    errno = 0;
    dirent* ent = ::readdir(dir);
    if (!ent) {
      if (errno != 0) failed = true;
      break;
    }
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = ent->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dir_fd, ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Anything neither folder nor link, a FIFO for one, is reported with both flags false.
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    items.push_back({std::string(name), type == DT_DIR, type == DT_LNK});
  }
  ::closedir(dir);
  return items;
}

}  // namespace tolvo::remote::history

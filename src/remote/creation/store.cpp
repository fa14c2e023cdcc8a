/*
 * Implements the creation store's file operations and the id helpers that name a creation's task
 * and agent. reserve_creation checks for an existing record, checks the folder's privacy, counts
 * entries against the capacity and rate limits, then writes the new record. write_intent later
 * overwrites a record marked rejected. load_store reads the records together with the daemon
 * snapshot to tell whether an earlier creation is still live.
 */
#include "remote/creation/store.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <optional>

#include "base/clock.hpp"
#include "base/digest.hpp"
#include "base/files.hpp"
#include "base/os_error.hpp"
#include "platform/durable_file.hpp"
#include "remote/config/config.hpp"
#include "remote/core/remote_error.hpp"

namespace tolvo::remote::creation {

using std::filesystem::path;

namespace {

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

DirHandle open_listing(const path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) base::throw_last_os_error();
  return DirHandle(dir, ::closedir);
}

// The next name of the listing other than "." and ".."; none at the end.
std::optional<std::string> next_name(DIR* dir) {
  for (;;) {
    // errno is cleared so that a null readdir can be told apart: the end of the listing returns
    // none, and an error throws.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) base::throw_last_os_error();
      return std::nullopt;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") return std::string(name);
  }
}

const Pane* find_pane(const Snapshot& snapshot, std::string_view pane_id) {
  for (const auto& workspace : snapshot.session.workspaces) {
    for (const auto& tab : workspace.tabs) {
      for (const auto& pane : tab.panes) {
        if (pane.id == pane_id) return &pane;
      }
    }
  }
  return nullptr;
}

bool in_spawn_queue(const Snapshot& snapshot, std::string_view agent) {
  for (const auto& queued : snapshot.spawn_queue) {
    if (queued.name == agent) return true;
  }
  return false;
}

}  // namespace

std::string check_creation_id(std::string_view text) {
  std::optional<base::Uuid> uuid = base::parse_uuid(text);
  if (!uuid) throw remote_error::msg("invalid creation ID");
  if (*uuid == base::Uuid{}) throw remote_error::msg("empty creation ID");
  return base::format_uuid(*uuid);
}

std::string task_id(std::string_view canonical_id) {
  return "remote-" + std::string(canonical_id);
}

std::string agent_name(std::string_view canonical_id) {
  std::string digits;
  // Hyphens are dropped, then 24 of the 32 digits are kept: "123e4567-e89b-12d3-a456-426614174000"
  // gives "phone-123e4567e89b12d3a4564266".
  for (char c : canonical_id) {
    if (c != '-') digits += c;
  }
  return "phone-" + digits.substr(0, 24);
}

path store_dir(const path& runtime_dir) {
  return runtime_dir / kStoreFolder;
}

path record_path(const path& store, std::string_view id) {
  return store / (std::string(id) + ".json");
}

Intent read_intent(const path& record) {
  base::UniqueFd fd = config::open_account_config_file(record);
  // Reading one byte beyond the limit tells a file of exactly the limit from a larger one.
  const std::string bytes = base::read_up_to(fd.get(), config::kMaxAccountConfigBytes + 1);
  if (bytes.size() > config::kMaxAccountConfigBytes) {
    throw remote_error::msg("account config too large");
  }
  return wire::parse_intent(bytes);
}

bool reserve_creation(const path& store, const Intent& intent) {
  const path record = record_path(store, intent.creation_id);
  struct stat st {};
  if (::stat(record.c_str(), &st) == 0) {
    // The same id, project and instance means a repeat of this request. The rejected flag is not
    // compared, so a rejected repeat also returns false.
    const Intent existing = read_intent(record);
    if (existing.creation_id == intent.creation_id && existing.project_id == intent.project_id &&
        existing.instance == intent.instance) {
      return false;
    }
    throw remote_error::msg("creation ID conflict");
  }
  config::check_private_resource(store, true);

  DirHandle dir = open_listing(store);
  std::size_t entries = 0;
  std::size_t recent = 0;
  const std::uint64_t now = base::now_ms();
  // Every name counts, record or not, including those fstatat cannot read. The scan stops after
  // kStoreCapacity plus one names, so a crowded folder is never read to its end.
  while (entries <= kStoreCapacity) {
    std::optional<std::string> name = next_name(dir.get());
    if (!name) break;
    ++entries;
    struct stat entry {};
    if (::fstatat(::dirfd(dir.get()), name->c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::int64_t modified_ms =
        static_cast<std::int64_t>(entry.st_mtim.tv_sec) * 1000 + entry.st_mtim.tv_nsec / 1000000;
    const std::int64_t age = static_cast<std::int64_t>(now) - modified_ms;
    // A modification time in the future gives a negative age and is not counted as recent.
    if (age >= 0 && static_cast<std::uint64_t>(age) < kRecentWindowMs) ++recent;
  }
  // With the limits as set, a folder of 1024 entries refuses, and so does one with 10 entries
  // touched within the last 60 seconds.
  if (entries >= kStoreCapacity) throw remote_error::msg("creation history capacity reached");
  if (recent >= kRecentLimit) throw remote_error::msg("creation rate limit reached");

  // Written whole and flushed under a temporary name, then moved into place without replacing
  // anything: a crash never leaves an empty record that would spoil its creation id, and a
  // concurrent writer of the same id fails instead of overwriting.
  platform::write_new_file(record, wire::serialize_intent(intent));
  return true;
}

void write_intent(const path& store, Intent intent) {
  // Whatever `intent` says, the record written is marked rejected.
  intent.rejected = true;
  platform::replace_file(record_path(store, intent.creation_id), wire::serialize_intent(intent));
}

bool task_pane_running(const Snapshot& snapshot, std::string_view task) {
  for (const auto& t : snapshot.tasks) {
    if (t.id != task) continue;
    if (!t.pane_id) return false;
    const Pane* pane = find_pane(snapshot, *t.pane_id);
    // A pane without runtime information counts as running; only a process status of "exited" ends
    // it. A task without a pane, or no matching task at all, gives false.
    return pane && (!pane->runtime || pane->runtime->process_status != "exited");
  }
  return false;
}

bool load_store(const path& store, const Intent& intent, const Snapshot& snapshot) {
  DirHandle dir = open_listing(store);
  while (std::optional<std::string> name = next_name(dir.get())) {
    // Needs more than ".json" itself, so a name that is only ".json" is passed over.
    if (name->size() <= 5 || !name->ends_with(".json")) continue;
    const Intent other = read_intent(store / *name);
    // Passed over: this creation's own record, records of other projects or daemon instances, and
    // records already rejected.
    if (other.creation_id == intent.creation_id || other.project_id != intent.project_id ||
        other.instance != intent.instance || other.rejected) {
      continue;
    }
    if (task_pane_running(snapshot, task_id(other.creation_id)) ||
        in_spawn_queue(snapshot, agent_name(other.creation_id))) {
      return true;
    }
  }
  return false;
}

}  // namespace tolvo::remote::creation

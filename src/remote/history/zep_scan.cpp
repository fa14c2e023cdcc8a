#include <algorithm>

#include "base/error.hpp"
#include "platform/file_ops.hpp"
#include "remote/history/sqlite.hpp"
#include "remote/history/store_scans.hpp"
#include "remote/history/stores.hpp"

namespace tolvo::remote::history {

namespace fs = std::filesystem;

namespace {

// The title is the session's name, else the text of its first user message, else empty.
constexpr std::string_view kZepListQuery =
    "SELECT s.id,s.cwd,s.provider,coalesce(nullif(s.name,''),(SELECT "
    "json_extract(e.payload,'$.text') FROM entries e WHERE e.session_id=s.id AND "
    "e.kind='message' AND CASE WHEN json_valid(e.payload) THEN "
    "json_extract(e.payload,'$.role') END='user' ORDER BY e.seq LIMIT 1),''),s.updated_at "
    "FROM sessions s ORDER BY s.updated_at DESC,s.id LIMIT 100001";

constexpr std::string_view kInUseReason = "Mac에서 사용 중인 대화입니다. 열린 작업에서 계속하세요.";

// A conversation that zep has open holds a lock on its lease file; a shared lock that cannot
// be had, or a lease that fails a trust check, marks the conversation as in use. Only an error
// of the existence test itself fails the store.
void check_lease(const fs::path& leases, SessionEntry& entry) {
  std::string name = entry.session_id + ".lock";
  if (!path_exists(leases / name)) return;
  try {
    base::UniqueFd dir = open_trusted_directory(leases);
    base::UniqueFd lease = open_trusted_file_at(dir.get(), name.c_str(), kLeaseFileLimit);
    // Closing the descriptor releases the lock at once.
    if (platform::try_lock_shared(lease.get())) return;
  } catch (const tolvo::Error&) {
  }
  entry.resumable = false;
  entry.unavailable_reason = std::string(kInUseReason);
}

}  // namespace

StoreScan scan_zep_store(const fs::path& home, const ScanOptions& options) {
  const fs::path database = options.locations.zep_native / "sessions.sqlite3";
  if (!path_exists(database)) return {};
  Database db = open_history_database(database);
  Statement rows(db, kZepListQuery);
  const fs::path leases = options.locations.zep_native / "leases";

  StoreScan out;
  for_each_row(rows, options.limit, out.partial, [&] {
    auto id = rows.text(0);
    auto cwd = rows.text(1);
    auto provider = rows.text(2);
    auto title = rows.text(3);
    auto updated_at = rows.integer(4);
    if (!id || !cwd || !provider || !title || !updated_at) return false;
    auto entry = try_build_entry(
        home, {"native", *provider, *id},
        {*cwd, *title, static_cast<std::uint64_t>(std::max<std::int64_t>(*updated_at, 0))},
        options.language);
    if (!entry) return false;
    entry->source_path = database;
    check_lease(leases, *entry);
    out.entries.push_back(std::move(*entry));
    return true;
  });
  return out;
}

}  // namespace tolvo::remote::history

/*
 * Lists saved Codex threads from a state database in the Codex home. scan_codex_store finds
 * candidate databases with state_database_number and opens the first one after
 * sort_state_databases. It runs a query that thread_query builds from the columns that database
 * actually has, and turns each row into an entry. Before listing a thread it reads the thread's
 * rollout file: check_rollout applies tests like those of the SQL filter, plus the originator, to
 * the rollout's session_meta line. A rollout that cannot be opened leaves the entry listed but not
 * resumable.
 */
#include <fcntl.h>

#include <algorithm>
#include <limits>

#include "base/error.hpp"
#include "base/json/value.hpp"
#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "remote/history/json_lines.hpp"
#include "remote/history/order.hpp"
#include "remote/history/sqlite.hpp"
#include "remote/history/store_scans.hpp"
#include "remote/history/stores.hpp"

namespace tolvo::remote::history {

namespace fs = std::filesystem;

namespace {

// Bytes of a rollout read while looking for its session_meta line. A rollout without one within
// this budget keeps its thread listed.
constexpr std::uint64_t kRolloutBudget = 8388608;

constexpr std::string_view kMissingRolloutReason = "저장된 Codex 대화 파일을 찾을 수 없습니다.";

// Conditions that mark a thread an agent started on its own, each used only when the column
// it reads exists. Fixed text: the layout read from the store only picks among them.
constexpr std::string_view kSubagentSourceCondition =
    "CASE WHEN json_valid(t.source) THEN json_type(t.source,'$.subagent') IS NOT NULL OR "
    "json_type(t.source,'$.subAgent') IS NOT NULL OR lower(CAST(json_extract(t.source,'$') "
    "AS TEXT)) GLOB 'subagent*' ELSE lower(trim(coalesce(t.source,''))) GLOB 'subagent*' END";
constexpr std::string_view kExecSourceCondition =
    "CASE WHEN json_valid(t.source) THEN lower(CAST(json_extract(t.source,'$') AS TEXT)) = "
    "'exec' ELSE lower(trim(coalesce(t.source,''))) = 'exec' END";
constexpr std::string_view kThreadSourceCondition =
    "lower(trim(coalesce(t.thread_source,''))) IN ('subagent','sub_agent')";
constexpr std::string_view kSpawnEdgeCondition =
    "EXISTS(SELECT 1 FROM thread_spawn_edges edge WHERE edge.child_thread_id=t.id)";

std::vector<std::string> column_names(const Database& db, std::string_view pragma) {
  Statement rows(db, pragma);
  std::vector<std::string> names;
  while (rows.step()) {
    auto name = rows.text(1);
    if (!name) throw tolvo::Error("unreadable table layout");
    names.emplace_back(*name);
  }
  return names;
}

bool has(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Builds the thread query for this database's layout. With a "source" column and a spawn-edge
// table, the filter reads NOT coalesce((subagent test) OR (exec test) OR (edge test),0). coalesce
// turns a NULL result into 0, so a row whose tests are undecided stays listed. With no known
// column the filter is the constant 1, and every thread is kept.
std::string thread_query(const Database& db) {
  auto threads = column_names(db, "PRAGMA table_info(threads)");
  auto edges = column_names(db, "PRAGMA table_info(thread_spawn_edges)");
  std::vector<std::string_view> conditions;
  if (has(threads, "source")) {
    conditions.push_back(kSubagentSourceCondition);
    conditions.push_back(kExecSourceCondition);
  }
  if (has(threads, "thread_source")) conditions.push_back(kThreadSourceCondition);
  if (has(edges, "child_thread_id")) conditions.push_back(kSpawnEdgeCondition);

  std::string filter;
  if (conditions.empty()) {
    filter = "1";
  } else {
    filter = "NOT coalesce((";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      if (i > 0) filter += ") OR (";
      filter += conditions[i];
    }
    filter += "),0)";
  }
  // Newest first by updated_at, with ties broken by id, so the row order is stable from one scan
  // to the next.
  return "SELECT t.id,t.cwd,t.title,t.updated_at,t.rollout_path FROM threads t WHERE " + filter +
         " ORDER BY t.updated_at DESC,t.id LIMIT 100001";
}

// What the first "session_meta" line of a rollout says of the thread's origin.
bool is_automated_meta(json::ValueRef payload) {
  // A source object with a subagent or subAgent key marks an agent's thread. So does a source
  // string that, trimmed and lowercased, starts with "subagent" or equals "exec", a thread_source
  // of subagent or sub_agent, or the codex_exec originator.
  auto source = member(payload, "source");
  if (source && source->is_object() &&
      (member(*source, "subagent") || member(*source, "subAgent"))) {
    return true;
  }
  std::string text = base::ascii_lowercase(
      base::trim_unicode_whitespace(source && source->is_string() ? source->as_string() : ""));
  if (text.starts_with("subagent") || text == "exec") return true;
  if (auto thread_source = string_member(payload, "thread_source")) {
    std::string lowered = base::ascii_lowercase(*thread_source);
    if (lowered == "subagent" || lowered == "sub_agent") return true;
  }
  auto originator = string_member(payload, "originator");
  return originator && *originator == "codex_exec";
}

enum class Rollout { kListed, kMissing, kAutomated };

// Reads the rollout up to its first "session_meta" line: a thread whose metadata names it
// and marks it as started by an agent or a command-line run is left out.
Rollout check_rollout(std::string_view rollout_path, std::string_view thread_id) {
  // Only an absolute path is opened; a relative one is treated as missing rather than resolved
  // against any folder.
  if (!rollout_path.starts_with('/')) return Rollout::kMissing;
  base::UniqueFd file;
  try {
    file = open_trusted_file(fs::path(rollout_path), kStoreFileLimit);
  } catch (const tolvo::Error&) {
    return Rollout::kMissing;
  }
  Rollout result = Rollout::kListed;
  json::Document doc;
  try {
    read_lines(file.get(), kRolloutBudget, [&](std::string_view line) {
      auto object = parse_object_line(line, doc);
      if (!object) return LineAction::kContinue;
      auto type = string_member(*object, "type");
      // Only the first session_meta line decides. One without a payload, or one naming another
      // thread, leaves the thread listed.
      if (!type || *type != "session_meta") return LineAction::kContinue;
      auto payload = member(*object, "payload");
      if (!payload) return LineAction::kStop;
      auto meta_id = string_member(*payload, "id");
      // The thread id is taken from "id", or from "session_id" when "id" is absent.
      if (!meta_id) meta_id = string_member(*payload, "session_id");
      if (meta_id && *meta_id == thread_id && is_automated_meta(*payload)) {
        result = Rollout::kAutomated;
      }
      return LineAction::kStop;
    });
  } catch (const tolvo::Error&) {
    // An unreadable rollout leaves the thread listed as built.
  }
  return result;
}

// Converts seconds to milliseconds, giving 0 for zero or negative times and saturating on
// overflow; 5 gives 5000.
std::uint64_t seconds_to_ms(std::int64_t seconds) {
  if (seconds <= 0) return 0;
  auto value = static_cast<std::uint64_t>(seconds);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  return value > kMax / 1000 ? kMax : value * 1000;
}

}  // namespace

StoreScan scan_codex_store(const fs::path& home, const ScanOptions& options) {
  const fs::path& codex_home = options.locations.codex_home;
  if (!path_exists(codex_home)) return {};
  base::UniqueFd dir = open_trusted_directory(codex_home);
  bool failed = false;
  std::vector<StateDatabase> candidates;
  for (auto& item : list_directory(dir.get(), failed)) {
    if (!base::is_valid_utf8(item.name)) continue;
    if (auto number = state_database_number(item.name)) {
      candidates.push_back({*number, codex_home / item.name});
    }
  }
  // Listing errors are checked only after the loop, and here they fail the whole Codex scan
  // instead of marking it partial.
  if (failed) throw tolvo::Error("unreadable Codex home");
  if (candidates.empty()) return {};
  sort_state_databases(candidates);

  Database db = open_history_database(candidates.front().path);
  Statement rows(db, thread_query(db));
  StoreScan out;
  // Rows stop at options.limit, with for_each_row setting out.partial. A row with a null column,
  // or one that try_build_entry does not accept, returns false.
  for_each_row(rows, options.limit, out.partial, [&] {
    auto id = rows.text(0);
    auto cwd = rows.text(1);
    auto title = rows.text(2);
    auto updated_at = rows.integer(3);
    auto rollout = rows.text(4);
    if (!id || !cwd || !title || !updated_at || !rollout) return false;
    auto entry = try_build_entry(home, {"official", "codex", *id},
                                 {*cwd, *title, seconds_to_ms(*updated_at)}, options.language);
    if (!entry) return false;
    // source_path is set before the rollout check, so listed and missing entries both record where
    // their rollout should be.
    entry->source_path = fs::path(*rollout);
    switch (check_rollout(*rollout, *id)) {
      case Rollout::kAutomated:
        return true;  // left out without making the store incomplete
      case Rollout::kMissing:
        // A missing rollout keeps the thread visible but not resumable, with kMissingRolloutReason
        // as the reason.
        entry->resumable = false;
        entry->unavailable_reason = std::string(kMissingRolloutReason);
        break;
      case Rollout::kListed:
        break;
    }
    out.entries.push_back(std::move(*entry));
    return true;
  });
  return out;
}

}  // namespace tolvo::remote::history

/*
 * Holds the comparators and stable sorts behind the connector's fixed list orders: saved
 * conversations, Codex state databases, the starting matches of a content search, live sessions by
 * run ID, and project folders with the removal of duplicate folders.
 */
#include "remote/history/order.hpp"

#include <algorithm>
#include <charconv>

#include "remote/history/path_components.hpp"

namespace tolvo::remote::history {

bool scan_order_before(std::uint64_t updated_a, std::string_view id_a, std::uint64_t updated_b,
                       std::string_view id_b) {
  // Newer first: updated_at 5 sorts before 3; for equal times the saved IDs decide, "resume-a…"
  // before "resume-b…".
  if (updated_a != updated_b) return updated_a > updated_b;
  return id_a < id_b;
}

void sort_scan_order(std::vector<SessionEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(),
                   [](const SessionEntry& a, const SessionEntry& b) {
                     return scan_order_before(a.updated_at, a.id, b.updated_at, b.id);
                   });
}

std::optional<std::uint32_t> state_database_number(std::string_view name) {
  constexpr std::string_view kPrefix = "state_";
  constexpr std::string_view kSuffix = ".sqlite";
  // The "<=" demands at least one character between prefix and suffix, so "state_.sqlite" is
  // rejected.
  if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) ||
      !name.ends_with(kSuffix)) {
    return std::nullopt;
  }
  std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // One leading "+" is removed here because from_chars does not accept it; "state_+007.sqlite"
  // gives 7, and a second "+" fails the digit check.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number above 4294967295 makes from_chars report out of range, so "state_4294967296.sqlite"
  // gives nothing.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

void sort_state_databases(std::vector<StateDatabase>& databases) {
  std::stable_sort(
      databases.begin(), databases.end(),
      [](const StateDatabase& a, const StateDatabase& b) { return a.number > b.number; });
}

std::map<std::string, std::optional<std::string>> candidate_matches(std::vector<std::string> ids) {
  std::stable_sort(ids.begin(), ids.end());
  std::map<std::string, std::optional<std::string>> table;
  // Sorted input lets each insertion go at the end; a repeated ID is not inserted again, so each
  // ID appears once, with no excerpt.
  for (auto& id : ids)
    table.emplace_hint(table.end(), std::move(id), std::nullopt);
  return table;
}

}  // namespace tolvo::remote::history

namespace tolvo::remote::local {

namespace {
std::optional<std::string_view> run_id(const json::Value& session) {
  const json::Value* target = session.find("target");
  const json::Value* id = target ? target->find("zepRunId") : nullptr;
  if (!id || !id->is_string()) return std::nullopt;
  return id->as_string();
}
}  // namespace

// Two sessions without a run ID compare equal, so they keep their gathered order ahead of every
// keyed one.
void sort_sessions_by_target(std::vector<json::Value>& sessions) {
  // Without a key sorts first: an empty optional compares below every text.
  std::stable_sort(
      sessions.begin(), sessions.end(),
      [](const json::Value& a, const json::Value& b) { return run_id(a) < run_id(b); });
}

}  // namespace tolvo::remote::local

namespace tolvo::remote::creation {

namespace {
bool path_before(const std::filesystem::path& a, const std::filesystem::path& b) {
  return history::compare_path_components(a.native(), b.native()) < 0;
}
}  // namespace

void sort_project_paths(std::vector<std::filesystem::path>& paths) {
  std::stable_sort(paths.begin(), paths.end(), path_before);
}

std::vector<std::filesystem::path> project_path_set(std::vector<std::filesystem::path> paths) {
  sort_project_paths(paths);
  std::vector<std::filesystem::path> out;
  for (auto& path : paths) {
    // The list is sorted, so the last kept path can only be before or equal to this one; "not
    // before" therefore means equal components.
    if (!out.empty() && !path_before(out.back(), path)) {
      out.back() = std::move(path);  // equal components: the later one remains
    } else {
      out.push_back(std::move(path));
    }
  }
  return out;
}

}  // namespace tolvo::remote::creation

#pragma once

// The fixed orders of the connector's lists. Every sort is stable: elements whose keys are
// all equal keep the order in which they were gathered. Texts compare by their UTF-8 bytes
// as unsigned values unless a rule says otherwise.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/generic.hpp"
#include "remote/history/entry.hpp"

namespace tolvo::remote::history {

// Scan order of saved conversations: `updated_at` largest first, then `id` ascending.
bool scan_order_before(std::uint64_t updated_a, std::string_view id_a, std::uint64_t updated_b,
                       std::string_view id_b);
void sort_scan_order(std::vector<SessionEntry>& entries);

// A Codex state database "state_N.sqlite" in the Codex home.
struct StateDatabase {
  std::uint32_t number;
  std::filesystem::path path;
};

// N of a name "state_" N ".sqlite": an optional "+" and decimal digits (leading zeros
// allowed) of at most 4294967295. Anything else is no state database.
std::optional<std::uint32_t> state_database_number(std::string_view name);

// State-database order: the largest N first; equal numbers keep their listing order.
void sort_state_databases(std::vector<StateDatabase>& databases);

// Candidate order of a content search's starting matches: keyed by saved ID, ascending, one
// entry per ID, none with an excerpt yet.
std::map<std::string, std::optional<std::string>> candidate_matches(std::vector<std::string> ids);

}  // namespace tolvo::remote::history

namespace tolvo::remote::local {

// Live-session order of a `sessions` reply: by the text of each object's `target`.`zepRunId`
// ascending; objects without that text (not an object, no target, a zepRunId that is missing,
// null or not a string) come first. Stable.
void sort_sessions_by_target(std::vector<json::Value>& sessions);

}  // namespace tolvo::remote::local

namespace tolvo::remote::creation {

// Path order of project folders: component by component (root, then ".", then "..", then
// names in byte order), a path that is a leading part of another first. Stable.
void sort_project_paths(std::vector<std::filesystem::path>& paths);

// The ordered set of project folders gathered in this order: sorted, and of paths with equal
// components the last one gathered remains.
std::vector<std::filesystem::path> project_path_set(std::vector<std::filesystem::path> paths);

}  // namespace tolvo::remote::creation

#pragma once

// The project list: where the phone may start a new task. The folders the daemon's panes work
// in, and the git checkouts one and two levels down in "~/projects", each named by an id that
// is only as durable as the folder (its device and inode) and the daemon instance it was
// computed against. It never fails: a folder that cannot be read, resolved or identified is
// left out.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/generic.hpp"
#include "remote/creation/records.hpp"

namespace tolvo::remote::creation {

inline constexpr std::size_t kMaxProjects = 256;
inline constexpr std::size_t kMaxProjectPanes = 256;
inline constexpr std::size_t kMaxProjectsFolderEntries = 256;
inline constexpr std::size_t kMaxNestedEntries = 128;
inline constexpr std::size_t kProjectLabelLimit = 180;

struct ProjectEntry {
  std::string id;  // "project-" and the SHA-256 of [instance, path, device, inode]
  std::string name;
  std::string location;
  std::filesystem::path path;  // canonical; never sent to the phone
  friend bool operator==(const ProjectEntry&, const ProjectEntry&) = default;
};

// Control and bidirectional-control characters dropped, at most 180 characters kept.
std::string sanitize_label(std::string_view text);

// The projects in path order, at most 256, for the daemon instance `instance_id`.
std::vector<ProjectEntry> list_projects(const Snapshot& snapshot, std::string_view instance_id,
                                        const std::filesystem::path& home);

// {"projects": [{"id","name","location"}, ...]}
json::Value projects_reply(const std::vector<ProjectEntry>& projects);

}  // namespace tolvo::remote::creation

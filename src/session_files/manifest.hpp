#pragma once

// The session manifest: the saved layout of a session (workspaces, tabs, panes with their
// titles and working directories, split trees, what is active and focused) and nothing else.
// The daemon and the control tool read and write it with these functions only, so the text is
// the same byte for byte whoever writes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "proto/enums.hpp"
#include "proto/split_tree.hpp"

namespace tolvo::session_files::persistence {

// The version written; 1 (tabs may lack a split tree) is still read.
inline constexpr std::uint16_t kManifestVersion = 2;
// Largest manifest read at start-up; a file of exactly this size is read.
inline constexpr std::size_t kManifestSizeLimit = 4 * 1024 * 1024;

inline constexpr std::size_t kMaxWorkspaces = 64;
inline constexpr std::size_t kMaxTabs = 128;
inline constexpr std::size_t kMaxPanes = 128;
inline constexpr std::size_t kMaxPaneTitle = 256;

struct PersistedPane {
  std::string id;
  std::string title;
  std::filesystem::path working_dir;
};

struct PersistedTab {
  std::string id;
  std::string name;
  std::vector<PersistedPane> panes;
  proto::PaneLayout layout = proto::PaneLayout::Single;
  std::optional<proto::PaneSplitTree> split_tree;
  std::string focused_pane;
};

struct PersistedWorkspace {
  std::string id;
  std::string name;
  std::string branch;
  std::vector<PersistedTab> tabs;
  std::optional<std::string> active_tab;
};

struct PersistedSession {
  std::string id;
  std::vector<PersistedWorkspace> workspaces;
  std::optional<std::string> active_workspace;
};

struct SessionManifest {
  std::uint16_t version = kManifestVersion;
  PersistedSession session;
};

// Member-by-member equality; working directories compare as paths, component by component,
// so "/a/b/", "/a//b" and "/a/b" are the same directory.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
bool operator==(const PersistedPane& a, const PersistedPane& b);
bool operator==(const PersistedTab& a, const PersistedTab& b);
bool operator==(const PersistedWorkspace& a, const PersistedWorkspace& b);
bool operator==(const PersistedSession& a, const PersistedSession& b);
bool operator==(const SessionManifest& a, const SessionManifest& b);

// The manifest's text: two-space pretty JSON, members in declaration order, an absent active
// workspace or tab as null, an absent split tree left out, a final line feed. Fails with
// "path contains invalid UTF-8 characters" for a working directory that is not UTF-8.
std::string manifest_text(const SessionManifest& manifest);

// Why a manifest text could not be read. Newer versions are told apart because restore must
// leave such a file alone instead of setting it aside.
class ManifestReadError : public tolvo::Error {
 public:
  enum class Kind { kInvalidJson, kNoVersion, kNewerVersion, kInvalidShape, kInvalidTopology };
  ManifestReadError(Kind kind, const std::string& message) : tolvo::Error(message), kind_(kind) {}
  Kind kind() const noexcept { return kind_; }

 private:
  Kind kind_;
};

// Reads a manifest text: one JSON document; the version gate (an integer `version` above 2 is
// refused before anything else is read); the five records with no unknown members (a repeated
// key keeps its last value); then validate_manifest. Throws ManifestReadError whose cause is
// the reader's or the validator's error. `path` names the file in the newer-version message.
SessionManifest parse_manifest(std::string_view text, const std::filesystem::path& path);

// Whether the manifest describes a session the daemon can hold: version, limits, pane counts,
// names, titles, unique ids, active and focused ids, split trees against panes and layouts.
// Stops at the first violation. Throws tolvo::Error with its message.
void validate_manifest(const SessionManifest& manifest);

}  // namespace tolvo::session_files::persistence

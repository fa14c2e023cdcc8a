/*
 * Reads, writes, compares and validates session manifests. parse_manifest takes text through four
 * stages (JSON parse, version gate, decode, validate_manifest) and wraps each stage's failure in a
 * ManifestReadError of its own kind, with the stage's error nested as the cause. manifest_text
 * encodes through the JSON codec, whose path codec refuses working directories that are not UTF-8.
 * The equality operators compare member by member, with working directories going through
 * same_path and path_parts. validate_manifest walks workspaces, tabs and panes once, keeping id
 * sets and running totals across the whole session.
 */
#include "session_files/manifest_json.hpp"

#include <set>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/text.hpp"

namespace tolvo::session_files::persistence {

std::filesystem::path ManifestPathCodec::decode(json::ValueRef v) {
  return std::filesystem::path(json::Codec<std::string>::decode(v));
}

void ManifestPathCodec::encode(json::Writer& w, const std::filesystem::path& path) {
  // JSON text is UTF-8, so native path bytes that are not valid UTF-8 cannot be written as a
  // string.
  if (!base::is_valid_utf8(path.native())) {
    throw tolvo::Error("path contains invalid UTF-8 characters");
  }
  w.string(path.native());
}

namespace {

// The parts of a path that name something: no empty parts (doubled or trailing separators)
// and no "." after the first part.
std::vector<std::string_view> path_parts(std::string_view text, bool& absolute) {
  absolute = !text.empty() && text.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Using <= processes the part after the last slash. For "/a//b/", absolute is true, the empty
  // parts are skipped, and the result is {"a", "b"}.
  while (start <= text.size()) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    std::string_view part = text.substr(start, slash - start);
    // A leading "." of a relative path is kept, so "./a" yields {".", "a"} while "a/./b" yields
    // {"a", "b"}. ".." is kept as a part, so "/a/../b" does not equal "/b".
    if (!part.empty() && !(part == "." && (absolute || !parts.empty()))) parts.push_back(part);
    start = slash + 1;
  }
  return parts;
}

using ManifestError = ManifestReadError;
using ReadKind = ManifestReadError::Kind;

// Called from a catch block: the error being handled becomes the cause.
[[noreturn]] void fail_read(ReadKind kind, const std::string& message) {
  std::throw_with_nested(ManifestError(kind, message));
}

std::size_t count_tree_leaves(const proto::PaneSplitTree& tree) {
  // Assumes that every non-leaf node has both children set.
  if (tree.leaf) return 1;
  return count_tree_leaves(*tree.first) + count_tree_leaves(*tree.second);
}

// The layout a stored split tree demands: a leaf single, a split of two leaves its direction,
// anything bigger grid.
proto::PaneLayout layout_of_tree(const proto::PaneSplitTree& tree) {
  if (tree.leaf) return proto::PaneLayout::Single;
  // A leaf and a split of two leaves give three leaves, so that tree is Grid whatever its
  // direction.
  if (count_tree_leaves(tree) == 2) {
    return tree.direction == proto::SplitDirection::Vertical ? proto::PaneLayout::Vertical
                                                             : proto::PaneLayout::Horizontal;
  }
  return proto::PaneLayout::Grid;
}

std::size_t expected_pane_count(proto::PaneLayout layout) {
  switch (layout) {
    case proto::PaneLayout::Single:
      return 1;
    case proto::PaneLayout::Vertical:
    case proto::PaneLayout::Horizontal:
      return 2;
    case proto::PaneLayout::Grid:
      return 3;
    case proto::PaneLayout::kCount:
      break;
  }
  // kCount gives 0, which no tab can match because pane counts below one are refused first.
  return 0;
}

bool is_blank(std::string_view text) {
  return base::trim_unicode_whitespace(text).empty();
}

std::size_t saturating_add(std::size_t a, std::size_t b) {
  std::size_t sum = a + b;
  // A wrapped sum is smaller than a. Returning the maximum keeps the limit checks failing instead
  // of letting a wrapped total pass them.
  return sum < a ? static_cast<std::size_t>(-1) : sum;
}

}  // namespace

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  bool abs_a = false;
  bool abs_b = false;
  auto parts_a = path_parts(a.native(), abs_a);
  auto parts_b = path_parts(b.native(), abs_b);
  // The absolute flag is compared as well, so "a/b" and "/a/b" differ.
  return abs_a == abs_b && parts_a == parts_b;
}

bool operator==(const PersistedPane& a, const PersistedPane& b) {
  return a.id == b.id && a.title == b.title && same_path(a.working_dir, b.working_dir);
}
bool operator==(const PersistedTab& a, const PersistedTab& b) {
  return a.id == b.id && a.name == b.name && a.panes == b.panes && a.layout == b.layout &&
         a.split_tree == b.split_tree && a.focused_pane == b.focused_pane;
}
bool operator==(const PersistedWorkspace& a, const PersistedWorkspace& b) {
  return a.id == b.id && a.name == b.name && a.branch == b.branch && a.tabs == b.tabs &&
         a.active_tab == b.active_tab;
}
bool operator==(const PersistedSession& a, const PersistedSession& b) {
  return a.id == b.id && a.workspaces == b.workspaces && a.active_workspace == b.active_workspace;
}
bool operator==(const SessionManifest& a, const SessionManifest& b) {
  return a.version == b.version && a.session == b.session;
}

std::string manifest_text(const SessionManifest& manifest) {
  json::Writer w(true, 4096);
  json::Codec<SessionManifest>::encode(w, manifest);
  w.put_newline();
  return w.str();
}

SessionManifest parse_manifest(std::string_view text, const std::filesystem::path& path) {
  json::Document doc;
  try {
    json::parse_into(doc, text);
  } catch (...) {
    // Any parser exception becomes kInvalidJson.
    fail_read(ReadKind::kInvalidJson, "invalid session manifest JSON");
  }

  // The version gate looks at nothing but the top-level `version`, so that a newer format is
  // recognised whatever else it changed.
  json::ValueRef root = doc.root();
  std::optional<json::ValueRef> version;
  if (root.is_object()) {
    // The loop runs to the end, so a repeated "version" key keeps its last value.
    for (auto m : root.members()) {
      if (m.key == "version") version = m.value;
    }
  }
  bool numeric = false;
  if (version) {
    if (version->kind() == json::Kind::Unsigned) {
      numeric = true;
      // Version 3 is refused here as newer. Version 0 passes the gate and fails later in
      // validate_manifest, as kInvalidTopology.
      if (version->as_unsigned() > kManifestVersion) {
        throw ManifestError(ReadKind::kNewerVersion,
                            fmt::format("session manifest {} uses newer version {}; refusing to "
                                        "overwrite it",
                                        base::display_path(path), version->as_unsigned()));
      }
    } else if (version->kind() == json::Kind::Float) {
      // An integer too large for 64 bits is still an integer, and newer than anything.
      std::string_view token = version->raw_token();
      // A token made only of digits, such as "18446744073709551616", is an integer too large for
      // 64 bits. "2.0" or "1e3" are not all digits and fall through to kNoVersion.
      if (!token.empty() && token.find_first_not_of("0123456789") == std::string_view::npos) {
        throw ManifestError(ReadKind::kNewerVersion,
                            fmt::format("session manifest {} uses newer version {}; refusing to "
                                        "overwrite it",
                                        base::display_path(path), token));
      }
    }
  }
  // Reached when the version is absent, the root is not an object, or the version is any kind
  // other than an unsigned integer.
  if (!numeric) {
    throw ManifestError(ReadKind::kNoVersion, "session manifest has no numeric version");
  }

  SessionManifest manifest;
  try {
    // Decoding runs only after the gate, so a newer format is never reported as a shape error.
    manifest = json::Codec<SessionManifest>::decode(root);
  } catch (...) {
    fail_read(ReadKind::kInvalidShape, "invalid session manifest shape");
  }
  try {
    validate_manifest(manifest);
  } catch (...) {
    fail_read(ReadKind::kInvalidTopology, "invalid session manifest topology");
  }
  return manifest;
}

void validate_manifest(const SessionManifest& manifest) {
  // Accepts 1 and 2 only. This also refuses 0, which the gate lets through.
  if (manifest.version != 1 && manifest.version != 2) {
    throw Error(fmt::format("unsupported session manifest version {}", manifest.version));
  }
  const PersistedSession& session = manifest.session;
  if (session.workspaces.size() > kMaxWorkspaces) {
    throw Error(
        fmt::format("session manifest exceeds the {} workspace restore limit", kMaxWorkspaces));
  }
  if (session.active_workspace) {
    bool found = false;
    for (const auto& ws : session.workspaces)
      found = found || ws.id == *session.active_workspace;
    if (!found) {
      throw Error(
          fmt::format("active workspace {} is absent from the session", *session.active_workspace));
    }
  }

  // The sets hold views into the manifest's own strings, which outlive this call. Tab and pane ids
  // must be unique across the whole session, not only within one workspace.
  std::set<std::string_view> workspace_ids;
  std::set<std::string_view> tab_ids;
  std::set<std::string_view> pane_ids;
  std::size_t tab_total = 0;
  std::size_t pane_total = 0;
  for (const auto& ws : session.workspaces) {
    // The tab limit is checked before this workspace's ids and names, so exceeding it is reported
    // first.
    tab_total = saturating_add(tab_total, ws.tabs.size());
    if (tab_total > kMaxTabs) {
      throw Error(fmt::format("session manifest exceeds the {} tab restore limit", kMaxTabs));
    }
    if (!workspace_ids.insert(ws.id).second) {
      throw Error(fmt::format("duplicate workspace id: {}", ws.id));
    }
    // A name made only of Unicode whitespace counts as empty.
    if (is_blank(ws.name)) throw Error("workspace name cannot be empty");
    if (ws.active_tab) {
      bool found = false;
      for (const auto& tab : ws.tabs)
        found = found || tab.id == *ws.active_tab;
      if (!found) {
        throw Error(
            fmt::format("active tab {} is absent from workspace {}", *ws.active_tab, ws.id));
      }
    }
    for (const auto& tab : ws.tabs) {
      if (!tab_ids.insert(tab.id).second) throw Error(fmt::format("duplicate tab id: {}", tab.id));
      if (is_blank(tab.name)) throw Error("tab name cannot be empty");
      if (tab.panes.empty() || tab.panes.size() > 3) {
        throw Error(fmt::format("tab {} must contain between one and three panes", tab.id));
      }
      // For example, Grid needs exactly three panes and Vertical or Horizontal exactly two.
      if (tab.panes.size() != expected_pane_count(tab.layout)) {
        throw Error(fmt::format("tab {} layout does not match its pane count", tab.id));
      }
      std::vector<std::string> ids;
      ids.reserve(tab.panes.size());
      for (const auto& pane : tab.panes)
        ids.push_back(pane.id);
      if (!tab.split_tree) {
        // Only version 1 tabs may lack a split tree.
        if (manifest.version != 1) {
          throw Error(fmt::format("tab {} is missing its split tree", tab.id));
        }
      } else {
        if (!proto::split_tree::matches_panes(*tab.split_tree, ids)) {
          throw Error(fmt::format("tab {} split tree does not match its panes", tab.id));
        }
        // A two-leaf horizontal tree in a tab whose layout is Vertical passes the pane check but
        // fails here.
        if (layout_of_tree(*tab.split_tree) != tab.layout) {
          throw Error(fmt::format("tab {} split tree does not match its legacy layout", tab.id));
        }
      }
      bool focused = false;
      // The focused pane must be one of this tab's own pane ids. A pane in another tab does not
      // count.
      for (const auto& id : ids)
        focused = focused || id == tab.focused_pane;
      if (!focused) {
        throw Error(fmt::format("focused pane {} is absent from tab {}", tab.focused_pane, tab.id));
      }
      for (const auto& pane : tab.panes) {
        // The pane limit counts panes across all workspaces and tabs.
        pane_total = saturating_add(pane_total, 1);
        if (pane_total > kMaxPanes) {
          throw Error(fmt::format("session manifest exceeds the {} pane restore limit", kMaxPanes));
        }
        if (!pane_ids.insert(pane.id).second) {
          throw Error(fmt::format("duplicate pane id: {}", pane.id));
        }
        // Titles are measured in Unicode scalar values, not bytes, so 256 is accepted and 257
        // refused.
        if (base::count_scalar_values(pane.title) > kMaxPaneTitle) {
          throw Error("pane title is too long");
        }
      }
    }
  }
}

}  // namespace tolvo::session_files::persistence

/*
 * Converts a parsed Mardo session into a tolvo session manifest plus a MigrationReport, writing
 * nothing. import_mardo_bytes checks the session's version, workspace list and active index, then
 * an Importer converts the workspaces in order, each tab and pane through convert_tab. The
 * Importer shares one report and two counters across the whole session, so tab and pane ids are
 * numbered session-wide (tab-1, tab-2, ..., pane-1, ...) rather than per workspace. Structural
 * faults throw Error; adjusted layouts, ratios and missing folders only add warnings. The finished
 * manifest is validated and its digest recorded.
 */
#include "cutover/import.hpp"

#include <cmath>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "cutover/files.hpp"
#include "proto/split_tree.hpp"

namespace tolvo::cutover {

namespace {

using session_files::persistence::PersistedPane;
using session_files::persistence::PersistedTab;
using session_files::persistence::PersistedWorkspace;
using session_files::persistence::SessionManifest;

inline constexpr std::uint16_t kMardoVersion = 3;

// Returns the current value, then advances it; at the maximum it stays there instead of wrapping
// to 0.
std::uint64_t next(std::uint64_t& counter) {
  std::uint64_t value = counter;
  if (counter != std::numeric_limits<std::uint64_t>::max()) ++counter;
  return value;
}

// A name of only whitespace counts as no name.
bool has_text(const std::optional<std::string>& name) {
  return name && !base::trim_unicode_whitespace(*name).empty();
}

// Absolute by its text alone, a leading '/'; nothing is resolved or looked up.
bool is_absolute_text(const std::filesystem::path& path) {
  return !path.empty() && path.native().front() == '/';
}

// No file system has such a name: every call would look at the part before the NUL, and a
// daemon restoring the manifest would run the pane there.
bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

// The last component that names something: trailing separators and "." are passed over; a
// path that ends in the root or in ".." has none.
std::optional<std::string> final_name(const std::string& path) {
  // Example "/home/u/proj/": parts "", "home", "u", "proj" and a trailing "" are visited because
  // the loop runs while start is at most the size; last ends as "proj". "/a/.." gives none, and
  // "/" leaves last empty.
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string_view part = std::string_view(path).substr(start, slash - start);
    if (!part.empty() && part != ".") last = part;
    start = slash + 1;
  }
  if (last.empty() || last == ".." || !base::is_valid_utf8(last)) return std::nullopt;
  return std::string(last);
}

// Depth first, first child before second, so leaves come out in layout order and panes are created
// in that order.
void collect_leaves(const MardoLayout& node, std::vector<std::uint64_t>& out) {
  if (!node.split) {
    out.push_back(node.pane);
    return;
  }
  collect_leaves(node.split->first, out);
  collect_leaves(node.split->second, out);
}

struct Importer {
  MigrationReport& report;
  std::uint64_t tab_counter = 1;
  std::uint64_t pane_counter = 1;

  // A missing folder never stops the import; it is only reported.
  void folder_warning(const std::filesystem::path& path, std::string message) {
    if (!is_folder(path)) report.warnings.push_back(std::move(message));
  }

  PersistedTab convert_tab(const MardoWorkspace& ws, const MardoTab& tab, std::uint64_t number) {
    PersistedTab out;
    out.id = fmt::format("tab-{}", next(tab_counter));

    std::vector<std::uint64_t> leaves;
    collect_leaves(tab.layout, leaves);
    // For example, a tab with four leaves throws "has 4 panes; tolvo supports one to three".
    if (leaves.empty() || leaves.size() > 3) {
      throw Error(fmt::format("Mardo workspace {} tab {} has {} panes; tolvo supports one to three",
                              ws.id, number, leaves.size()));
    }
    // Keys are decimal strings because pane records are looked up by the leaf's text.
    std::set<std::string> leaf_keys;
    for (auto leaf : leaves) {
      if (!leaf_keys.insert(std::to_string(leaf)).second) {
        throw Error(
            fmt::format("Mardo workspace {} tab {} repeats a pane in its layout", ws.id, number));
      }
    }

    if (leaves.size() == 1) {
      out.layout = proto::PaneLayout::Single;
    } else if (leaves.size() == 2) {
      // With two leaves the root must be the split holding them.
      const MardoSplit& root = *tab.layout.split;
      // The ratio must be finite and strictly between 0 and 1; 0.0, 1.0 and NaN throw.
      if (!std::isfinite(root.ratio) || root.ratio <= 0.0 || root.ratio >= 1.0) {
        throw Error(
            fmt::format("Mardo workspace {} tab {} has an invalid split ratio", ws.id, number));
      }
      // Within 0.001 of a half passes silently; 0.6 warns "split ratio 0.600 is normalized to
      // 0.500".
      if (std::fabs(root.ratio - 0.5) > 0.001) {
        report.warnings.push_back(
            fmt::format("workspace {} tab {} split ratio {:.3f} is normalized to 0.500", ws.id,
                        number, root.ratio));
      }
      out.layout = root.direction == MardoSplitDirection::Horizontal ? proto::PaneLayout::Horizontal
                                                                     : proto::PaneLayout::Vertical;
    } else {
      // Any three-leaf shape becomes the grid, with a warning.
      report.warnings.push_back(fmt::format(
          "workspace {} tab {} nested layout is normalized to the tolvo three-pane grid", ws.id,
          number));
      out.layout = proto::PaneLayout::Grid;
    }

    // Same count and every record key among the leaves; with the leaf keys unique, the two sets
    // must be equal.
    bool keys_match = tab.panes.size() == leaf_keys.size();
    for (const auto& [key, pane] : tab.panes)
      keys_match = keys_match && leaf_keys.count(key) == 1;
    if (!keys_match) {
      throw Error(fmt::format("Mardo workspace {} tab {} layout panes do not match pane records",
                              ws.id, number));
    }

    std::vector<std::string> ids;
    std::optional<std::string> focused;
    for (auto leaf : leaves) {
      const MardoPane& pane = tab.panes.at(std::to_string(leaf));
      if (!is_absolute_text(pane.cwd)) {
        throw Error(fmt::format("Mardo pane {} has a relative CWD", leaf));
      }
      if (has_nul(pane.cwd)) {
        throw Error(fmt::format("Mardo workspace {} tab {} pane {} CWD contains a NUL byte", ws.id,
                                number, leaf));
      }
      folder_warning(pane.cwd, fmt::format("pane {} CWD does not currently exist: {}", leaf,
                                           base::display_path(pane.cwd)));
      PersistedPane created{fmt::format("pane-{}", next(pane_counter)), "shell", pane.cwd};
      // A focused leaf that is not among the leaves leaves focused empty and throws below.
      if (leaf == tab.focused) focused = created.id;
      ids.push_back(created.id);
      out.panes.push_back(std::move(created));
    }
    if (!focused) {
      throw Error(fmt::format("Mardo workspace {} tab {} focused pane is absent", ws.id, number));
    }
    out.focused_pane = *focused;
    out.name = has_text(tab.custom_name) ? *tab.custom_name : fmt::format("tab {}", number);
    // The split tree is built from the chosen layout and the pane ids in leaf order.
    out.split_tree = proto::split_tree::from_legacy_layout(out.layout, ids);
    report.tabs += 1;
    report.panes += out.panes.size();
    return out;
  }

  PersistedWorkspace convert_workspace(const MardoWorkspace& ws, std::uint64_t position) {
    if (!is_absolute_text(ws.identity_cwd)) {
      throw Error(fmt::format("Mardo workspace {} has a relative identity CWD", ws.id));
    }
    if (has_nul(ws.identity_cwd)) {
      throw Error(fmt::format("Mardo workspace {} identity CWD contains a NUL byte", ws.id));
    }
    folder_warning(ws.identity_cwd,
                   fmt::format("workspace {} identity CWD does not currently exist: {}", ws.id,
                               base::display_path(ws.identity_cwd)));
    // Checked after the identity folder, so a relative or NUL-bearing identity CWD is reported
    // before an empty tab list.
    if (ws.tabs.empty()) throw Error(fmt::format("Mardo workspace {} has no tabs", ws.id));
    if (ws.active_tab >= ws.tabs.size()) {
      throw Error(fmt::format("Mardo workspace {} active tab index is out of range", ws.id));
    }
    PersistedWorkspace out;
    out.id = fmt::format("workspace-{}", position);
    for (std::size_t j = 0; j < ws.tabs.size(); ++j) {
      // Example: without public numbers the third tab (j = 2) is numbered 3.
      std::uint64_t number = j < ws.public_tab_numbers.size() ? ws.public_tab_numbers[j] : j + 1;
      out.tabs.push_back(convert_tab(ws, ws.tabs[j], number));
      if (j == ws.active_tab) out.active_tab = out.tabs.back().id;
    }
    if (has_text(ws.custom_name)) {
      out.name = *ws.custom_name;
    } else if (auto name = final_name(ws.identity_cwd.native())) {
      out.name = *name;
    } else {
      out.name = ws.id;
    }
    // Every imported workspace gets the same branch text, an em dash.
    out.branch = "\u2014";
    return out;
  }
};

}  // namespace

std::string manifest_sha256(const SessionManifest& manifest) {
  // The digest is taken over the manifest's text form, so equal manifests always give equal
  // digests.
  return sha256_hex(session_files::persistence::manifest_text(manifest));
}

ImportResult import_mardo_bytes(const std::filesystem::path& source,
                                const std::filesystem::path& target, const MardoSource& bytes) {
  MardoSession mardo;
  try {
    mardo = parse_mardo_session(bytes.bytes);
  } catch (const std::exception&) {
    rethrow_with_context("invalid Mardo session JSON");
  }
  // Only version 3 is accepted; no other version is converted.
  if (mardo.version != kMardoVersion) {
    throw Error(fmt::format("unsupported Mardo session version {}; expected {}", mardo.version,
                            kMardoVersion));
  }
  if (mardo.workspaces.empty()) throw Error("Mardo session contains no workspaces");
  if (mardo.active >= mardo.workspaces.size()) {
    throw Error("Mardo active workspace index is out of range");
  }

  MigrationReport report;
  report.source = source;
  report.target = target;
  report.source_version = mardo.version;
  report.source_sha256 = bytes.sha256;
  // Only a warning; the manifest always follows the active index.
  if (mardo.selected && *mardo.selected != mardo.active) {
    report.warnings.push_back(
        "Mardo sidebar selection differs from its active workspace; tolvo uses the active "
        "workspace");
  }
  // Workspace ids are numbered from 1 (see position below), so active index 0 names "workspace-1".
  report.active_workspace = fmt::format("workspace-{}", mardo.active + 1);

  SessionManifest manifest;
  manifest.version = session_files::persistence::kManifestVersion;
  manifest.session.id = "mardo-default";
  manifest.session.active_workspace = report.active_workspace;
  Importer importer{report};
  // The views point into mardo, which outlives the loop.
  std::set<std::string_view> seen;
  std::uint64_t position = 0;
  for (const auto& ws : mardo.workspaces) {
    if (!seen.insert(ws.id).second)
      throw Error(fmt::format("duplicate Mardo workspace id {}", ws.id));
    // Advanced before converting, so the first workspace is position 1, matching the active
    // workspace id above.
    ++position;
    manifest.session.workspaces.push_back(importer.convert_workspace(ws, position));
  }
  report.workspaces = manifest.session.workspaces.size();

  // Validation runs before the digest, so a manifest that fails it never gets one.
  session_files::persistence::validate_manifest(manifest);
  report.manifest_sha256 = manifest_sha256(manifest);
  report.not_migrated = {"live child process identifiers and process state",
                         "in-memory PTY bytes and terminal scrollback",
                         "agent conversation state and provider runtime caches",
                         "runtime logs, release notes, and updater state"};
  return {std::move(report), std::move(manifest)};
}

ImportResult import_mardo_session(const std::filesystem::path& source,
                                  const std::filesystem::path& target) {
  // The bytes read here are the ones imported and whose digest the report records.
  return import_mardo_bytes(source, target, read_source_bytes(source));
}

}  // namespace tolvo::cutover

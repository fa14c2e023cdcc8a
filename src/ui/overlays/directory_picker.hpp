#pragma once

// The agent launcher's folder picker: a query over candidate folders drawn from the launcher's
// folder, every pane's folder, the folders zoxide knows and subfolders, with typed paths
// completed against the file system. Enter puts the chosen folder into the launcher's cwd.
//
//   // Tab on the cwd field opens it with completion, Ctrl+P without:
//   directory_picker::open(form, app.snapshot, app.settings.zoxide_folders, /*completion=*/true);
//   directory_picker::handle_key(form, app.status, key, korean);  // keys while it is open

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "proto/session_snapshot.hpp"
#include "tui/geometry.hpp"
#include "tui/input.hpp"

namespace tolvo::ui {

struct DirectoryPickerState;
struct LauncherState;

namespace directory_picker {

inline constexpr std::size_t kQueryLimit = 512;
// Entries examined per folder listing, and candidates kept.
inline constexpr std::size_t kListingLimit = 1024;
inline constexpr std::size_t kCandidateLimit = 1024;

// Opens the picker over the launcher form. Its sources are the form's folder, the folder of
// every pane of `snapshot`, `zoxide_folders` and the form folder's subfolders. With completion,
// a cwd naming no folder yet, or a folder with a trailing "/", becomes the first query.
void open(LauncherState& form, const proto::SessionSnapshot& snapshot,
          const std::vector<std::string>& zoxide_folders, bool completion);

// Recomputes the candidates from the query; selects the first and clears the error.
//  - a query with "/" or starting with "." or "~" is a path: the subfolders of the folder it
//    names (it ends with "/" or is "~"), or of its parent whose names start with its last name
//    in any case, an existing folder it names first;
//  - otherwise its words are searched in the sources, in their order.
// Duplicates (compared by path components) are dropped and the list cut to 1024.
void candidates(DirectoryPickerState& picker);

// Appends the text (controls dropped) to the query up to 512 characters and recomputes.
void type_text(DirectoryPickerState& picker, std::string_view text);

// Takes the selected folder of the form's picker into the form's cwd (and moves the form to the
// slug field) when it still exists; otherwise "Folder no longer exists or is inaccessible", in
// the picker and in `status`, and the picker stays. Nothing while the picker is closed.
void apply(LauncherState& form, std::string& status, bool korean);

// A key while the form's picker is open.
void handle_key(LauncherState& form, std::string& status, const tui::KeyEvent& key, bool korean);

// The text as a folder: trimmed; empty is `base`; "~" and "~/…" are under HOME (when set);
// an absolute path is itself; anything else is joined to `base`.
std::filesystem::path resolve_path(std::string_view text, std::string_view base);

// The folder's subfolders (symbolic links followed, hidden ones too) among its first 1024
// entries in listing order, sorted by their lower-cased last name (stable); an unreadable
// folder has none.
std::vector<std::string> list_subfolders(const std::filesystem::path& folder);

// The folder path as shown: "~" for the home folder (HOME) and "~/…" below it; any other path,
// or any path while HOME is unset or empty, unchanged. Whole path components are compared, so
// a sibling whose name merely starts like the home folder's is not shortened.
std::string display_path(std::string_view path);

// ---- Geometry, shared by drawing and clicks ----

// min(W - 4, 88) x min(H - 2, 19), centred; none below 12 x 9.
std::optional<tui::Rect> popup(tui::Rect screen);
// Candidates start at the box's fourth row, right under the query line, one row each, and end
// one blank row above the count line: height - 7 of them.
inline constexpr std::uint16_t kFirstRowOffset = 3;
std::size_t visible_rows(tui::Rect box);
// The first candidate shown: the list pages so that the selection is on the page.
std::size_t first_visible(const DirectoryPickerState& picker, tui::Rect box);

// A left click on the form's picker: the candidate under it is selected and applied. Nothing
// while the picker is closed.
void click(LauncherState& form, std::string& status, tui::Rect screen, std::uint16_t column,
           std::uint16_t row, bool korean);

}  // namespace directory_picker
}  // namespace tolvo::ui

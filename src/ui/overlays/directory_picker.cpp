/*
 * Turns a picker query into candidate folders, either by completing a typed path against the file
 * system or by matching words against the source folders gathered at open, and writes the chosen
 * folder into the launcher form. open gathers the root and sources once; candidates rebuilds the
 * list and resets the selection after each change of the query; apply checks the folder still
 * exists and commits it. Duplicates are recognized by component_key, so "/a/b" and "/a/b/" count
 * once. handle_key requires the picker to be open.
 */
#include "ui/overlays/directory_picker.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <unordered_set>

#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "tui/layout.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/state/overlays.hpp"
#include "ui/state/text_field.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::directory_picker {

namespace {

namespace fs = std::filesystem;
using Type = tui::KeyCode::Type;

// The error_code overload makes a missing or unreadable path give false rather than throw;
// symbolic links to folders count as folders.
bool folder_exists(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// The lower-cased form used for every comparison here: name prefixes, word search and sort keys.
std::string lower(std::string_view text) {
  return base::to_lowercase(base::to_utf8_lossy(text));
}

// The path's non-empty components, one per NUL-ended piece: equal keys are the same path
// compared component by component ("/a/b/" is "/a/b").
std::string component_key(const fs::path& path) {
  // Example: "/a/b/" iterates as "/", "a", "b", ""; the empty part is skipped, giving "/" NUL "a"
  // NUL "b" NUL. The NUL ends keep "ab"+"c" apart from "a"+"bc", and the root part keeps "/a"
  // apart from "a".
  std::string key;
  for (const fs::path& part : path) {
    if (part.empty()) continue;
    key += part.string();
    key += '\0';
  }
  return key;
}

// The last component ("/a/b/" gives "b"); empty for a root.
std::string last_name(const fs::path& path) {
  std::string name;
  for (const fs::path& part : path) {
    // Skipping the root directory makes "/" give an empty name; the last non-empty part wins.
    if (part.empty() || part == part.root_directory()) continue;
    name = part.string();
  }
  return name;
}

// Splits on Unicode whitespace decoded from UTF-8; example "  foo  bar " gives "foo" and "bar".
std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    while (start < text.size()) {
      const auto step = base::decode_utf8(text, start);
      if (!base::is_unicode_whitespace(step.scalar)) break;
      start += step.length;
    }
    std::size_t end = start;
    while (end < text.size()) {
      const auto step = base::decode_utf8(text, end);
      if (base::is_unicode_whitespace(step.scalar)) break;
      end += step.length;
    }
    if (end > start) words.emplace_back(text.substr(start, end - start));
    // Trailing whitespace leaves end equal to start at the text's end, so the loop stops without
    // adding an empty word.
    pos = end;
  }
  return words;
}

// Example: with HOME=/home/u, "~/pro" resolves to /home/u/pro; without a trailing "/" the
// subfolders of /home/u whose lower-cased names start with "pro" are listed.
std::vector<std::string> path_mode(const DirectoryPickerState& picker, std::string_view q) {
  const fs::path resolved = resolve_path(q, picker.root);
  std::vector<std::string> list;
  if (q.ends_with('/') || q == "~") {
    list = list_subfolders(resolved);
  } else {
    const std::string prefix = lower(last_name(resolved));
    fs::path parent = resolved.parent_path();
    // A path without a parent part falls back to the picker's root.
    if (parent.empty()) parent = picker.root;
    for (std::string& folder : list_subfolders(parent)) {
      if (lower(last_name(folder)).starts_with(prefix)) list.push_back(std::move(folder));
    }
  }
  // An existing folder the query names goes first unless a listed entry has the same components;
  // "." resolves to root/".", whose components differ from any subfolder's, so it is inserted.
  if (folder_exists(resolved)) {
    const std::string key = component_key(resolved);
    const bool listed = std::any_of(list.begin(), list.end(),
                                    [&](const std::string& p) { return component_key(p) == key; });
    if (!listed) list.insert(list.begin(), resolved.string());
  }
  return list;
}

std::vector<std::string> word_mode(const DirectoryPickerState& picker, std::string_view q) {
  // Every word must be a substring of the lower-cased source; with no words every source is kept
  // in its order.
  const std::vector<std::string> words = words_of(lower(q));
  std::vector<std::string> list;
  for (const std::string& source : picker.sources) {
    if (words.empty()) {
      list.push_back(source);
      continue;
    }
    const std::string text = lower(source);
    if (std::all_of(words.begin(), words.end(),
                    [&](const std::string& w) { return text.find(w) != std::string::npos; })) {
      list.push_back(source);
    }
  }
  return list;
}

}  // namespace

std::filesystem::path resolve_path(std::string_view text, std::string_view base) {
  const std::string_view t = base::trim_unicode_whitespace(text);
  // An empty text is base with a trailing separator, which path_mode lists as a folder.
  if (t.empty()) return fs::path(base) / "";
  const char* home = std::getenv("HOME");
  // With HOME unset, or for "~name", the text is not under HOME and falls through to be joined to
  // base.
  if (home != nullptr && (t == "~" || t.starts_with("~/"))) {
    return fs::path(home) / std::string(t == "~" ? std::string_view() : t.substr(2));
  }
  if (t.starts_with('/')) return fs::path(t);
  return fs::path(base) / fs::path(t);
}

std::vector<std::string> list_subfolders(const std::filesystem::path& folder) {
  std::error_code ec;
  // An unreadable folder sets ec and the loop below never runs; an error while advancing stops it
  // with what was found so far.
  fs::directory_iterator it(folder, ec);
  std::vector<std::pair<std::string, std::string>> found;  // (sort key, path)
  std::size_t examined = 0;
  // examined counts every entry, files too, so at most kListingLimit entries are read however few
  // are folders.
  for (; !ec && it != fs::directory_iterator() && examined < kListingLimit; it.increment(ec)) {
    ++examined;
    // Built from the given folder and the entry's name, so results keep the folder's spelling of
    // its path.
    const fs::path path = folder / it->path().filename();
    if (!folder_exists(path)) continue;
    found.emplace_back(lower(it->path().filename().string()), path.string());
  }
  // Stable, so names equal once lower-cased, such as "A" and "a", keep their listing order.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(found.size());
  for (auto& [key, path] : found)
    out.push_back(std::move(path));
  return out;
}

void candidates(DirectoryPickerState& picker) {
  const std::string_view q = base::trim_unicode_whitespace(picker.query);
  // Path mode when the query contains "/" or starts with "." or "~"; "~" alone is a path too.
  const bool path =
      q.find('/') != std::string_view::npos || q.starts_with('.') || q.starts_with('~');
  std::vector<std::string> list = path ? path_mode(picker, q) : word_mode(picker, q);
  std::unordered_set<std::string> seen;
  picker.candidates.clear();
  for (std::string& folder : list) {
    // The limit counts kept candidates, so duplicates do not use it up.
    if (picker.candidates.size() >= kCandidateLimit) break;
    if (!seen.insert(component_key(folder)).second) continue;
    picker.candidates.push_back(std::move(folder));
  }
  // Every rebuild selects the first candidate, so the selection never points past the new list.
  picker.selected = 0;
  picker.error.reset();
}

void open(LauncherState& form, const proto::SessionSnapshot& snapshot,
          const std::vector<std::string>& zoxide_folders, bool completion) {
  const std::string typed = form.cwd;
  const fs::path resolved = resolve_path(typed, form.base_folder);
  const bool exists = folder_exists(resolved);
  DirectoryPickerState picker;
  // Example: an existing cwd "src/" becomes the query and lists its subfolders; an existing "src"
  // without "/" leaves the query empty and every source is listed.
  if (completion && ((!exists && !typed.empty()) || (exists && typed.ends_with('/')))) {
    picker.query = typed;
  }
  // The root is the typed folder when it exists, else the form's base folder.
  picker.root = exists ? resolved.string() : form.base_folder;
  // The root comes first so it leads an empty query's list; sources may repeat, and candidates
  // drops the repeats.
  picker.sources.push_back(picker.root);
  ui_state::for_each_pane(snapshot.session.workspaces, [&](const proto::Pane& pane) {
    picker.sources.push_back(pane.working_dir);
  });
  picker.sources.insert(picker.sources.end(), zoxide_folders.begin(), zoxide_folders.end());
  for (std::string& folder : list_subfolders(picker.root))
    picker.sources.push_back(std::move(folder));
  candidates(picker);
  form.directory_picker = std::move(picker);
}

void type_text(DirectoryPickerState& picker, std::string_view text) {
  text_field_insert(picker.query, text, kQueryLimit);
  candidates(picker);
}

void apply(LauncherState& form, std::string& status, bool korean) {
  if (!form.directory_picker) return;
  DirectoryPickerState& picker = *form.directory_picker;
  if (picker.selected >= picker.candidates.size()) return;
  const std::string& folder = picker.candidates[picker.selected];
  // Checked again here because the folder may have gone after the list was built.
  if (!folder_exists(folder)) {
    std::string message(i18n::pick(korean, {.ko = "폴더가 없어졌거나 접근할 수 없습니다",
                                            .en = "Folder no longer exists or is inaccessible"}));
    picker.error = message;
    status = std::move(message);
    return;
  }
  form.cwd = base::to_utf8_lossy(folder);
  // Focus moves on to the slug field once the folder is taken.
  form.focus = LauncherField::kDaxSlug;
  form.error.reset();
  form.directory_picker.reset();
}

void handle_key(LauncherState& form, std::string& status, const tui::KeyEvent& key, bool korean) {
  // Precondition: the picker is open; the optional is dereferenced unchecked.
  DirectoryPickerState& picker = *form.directory_picker;
  // With no candidates last is 0, so the moves below keep the selection at 0.
  const std::size_t last = picker.candidates.empty() ? 0 : picker.candidates.size() - 1;
  const bool shift = key.modifiers.has(tui::KeyModifiers::kShift);
  switch (key.code.type()) {
    case Type::kBackspace:
      pop_character(picker.query);
      candidates(picker);
      return;
    case Type::kEnter:
      apply(form, status, korean);
      return;
    case Type::kRight:
      if (picker.selected < picker.candidates.size()) {
        // A folder a query named with its "/" is listed with it; one "/" ends the query.
        picker.query = picker.candidates[picker.selected];
        if (!picker.query.ends_with('/')) picker.query += '/';
        candidates(picker);
      }
      return;
    case Type::kUp:
    case Type::kBackTab:
      // Up stops at the first candidate rather than wrapping.
      picker.selected = std::min(picker.selected > 0 ? picker.selected - 1 : 0, last);
      return;
    case Type::kTab:
      if (shift) {
        picker.selected = std::min(picker.selected > 0 ? picker.selected - 1 : 0, last);
      } else {
        picker.selected = std::min(picker.selected + 1, last);
      }
      return;
    case Type::kDown:
      picker.selected = std::min(picker.selected + 1, last);
      return;
    case Type::kEsc:
      form.directory_picker.reset();
      return;
    case Type::kChar:
      if (key.modifiers.bits == tui::KeyModifiers::kCtrl && key.code.character() == U'u') {
        picker.query.clear();
        candidates(picker);
      } else if (auto c = typed_character(key)) {
        std::string typed;
        base::append_utf8(typed, *c);
        type_text(picker, typed);
      }
      return;
    default:
      return;
  }
}

std::string display_path(std::string_view path) {
  // Example: HOME=/home/u turns "/home/u/src" into "~/src" and "/home/u" into "~", while
  // "/home/user2" is unchanged because "u" and "user2" are different components.
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::string(path);
  const fs::path home_path(home);
  const fs::path target{std::string(path)};
  auto t = target.begin();
  for (const auto& component : home_path) {
    if (component.empty()) continue;  // a trailing separator of HOME
    if (t == target.end() || component != *t) return std::string(path);
    ++t;
  }
  const std::string_view home_text(home);
  // A path shorter than HOME, such as "/home/u" with HOME="/home/u/", is the home folder itself.
  if (path.size() < home_text.size()) return "~";
  return std::string("~").append(path.substr(home_text.size()));
}

// Example: a 100 x 30 screen gives 88 x 19, centred; a 14 x 10 screen gives a width of 10, below
// 12, so no box.
std::optional<tui::Rect> popup(tui::Rect screen) {
  const auto width = static_cast<std::uint16_t>(
      screen.width >= 4 ? std::min<unsigned>(screen.width - 4u, 88u) : 0u);
  const auto height = static_cast<std::uint16_t>(
      screen.height >= 2 ? std::min<unsigned>(screen.height - 2u, 19u) : 0u);
  if (width < 12 || height < 9) return std::nullopt;
  return tui::centered(screen, width, height);
}

std::size_t visible_rows(tui::Rect box) {
  // Example: a box 19 rows high shows 12 candidates.
  return box.height > 7 ? box.height - 7u : 0;
}

std::size_t first_visible(const DirectoryPickerState& picker, tui::Rect box) {
  const std::size_t count = visible_rows(box);
  if (count == 0) return 0;
  // Pages, not scrolls: with 12 rows and the selection at 15 the page starts at 12 and shows 12 to
  // 23.
  return picker.selected - picker.selected % count;
}

void click(LauncherState& form, std::string& status, tui::Rect screen, std::uint16_t column,
           std::uint16_t row, bool korean) {
  if (!form.directory_picker) return;
  DirectoryPickerState& picker = *form.directory_picker;
  const auto box = popup(screen);
  if (!box || !box->contains(column, row)) return;
  // Widened to 32 bits so y plus the offset cannot wrap past 65535.
  const std::uint32_t top = std::uint32_t{box->y} + kFirstRowOffset;
  if (row < top) return;
  const std::size_t k = row - top;
  if (k >= visible_rows(*box)) return;
  const std::size_t index = first_visible(picker, *box) + k;
  if (index >= picker.candidates.size()) return;
  picker.selected = index;
  // A click applies at once, so a folder that has gone leaves the picker open with its error.
  apply(form, status, korean);
}

}  // namespace tolvo::ui::directory_picker

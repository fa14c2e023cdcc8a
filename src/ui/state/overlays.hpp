#pragma once

// The overlay and page states of the client record. Each overlay's keys live in its own module
// (command_palette, launcher, directory_picker, agent_list, done_gate, remote_settings); the
// renderer only reads these records.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/config/agent_profile.hpp"
#include "ui/config/i18n.hpp"
#include "ui/config/key_action.hpp"

namespace tolvo::ui {

// The page that fills the canvas area; the numbers are stable (the text viewer is view 3).
enum class ViewMode : std::uint8_t { kCanvas = 0, kInbox = 1, kTaskQueue = 2, kTextViewer = 3 };

// The launcher's folder picker: a query over candidate folders.
struct DirectoryPickerState {
  std::string query{};  // at most 512 characters
  std::size_t selected = 0;
  // The folder relative queries resolve against and whose subfolders are listed.
  std::string root{};
  // What a word query searches, in order: root, every pane's folder, zoxide's folders, and
  // root's subfolders.
  std::vector<std::string> sources{};
  std::vector<std::string> candidates{};  // at most 1024
  std::optional<std::string> error{};
};

// The launcher's fields, in Tab order.
enum class LauncherField : std::uint8_t { kName = 0, kCwd = 1, kDaxSlug = 2 };

// The agent launcher form.
struct LauncherState {
  // A spawn_agent was sent and its reply has not come yet.
  bool waiting_for_spawn = false;
  // Shown in the form: a refusal, the daemon's error, or a lost link.
  std::optional<std::string> error{};
  std::optional<DirectoryPickerState> directory_picker{};
  std::vector<AgentProfile> profiles{};  // copies of the configured profiles
  std::size_t profile_index = 0;
  std::string name{};         // at most 32 characters
  std::string cwd{};          // at most 512 characters, as typed
  std::string base_folder{};  // what a relative cwd is resolved against
  std::string dax_slug{};     // at most 96 characters
  std::optional<std::string> workspace_id{};
  LauncherField focus = LauncherField::kName;
};

// A palette row that focuses a pane.
struct PalettePane {
  std::string pane_id;
  friend bool operator==(const PalettePane&, const PalettePane&) = default;
};

// What a palette row runs: an action, focusing a pane, or choosing the interface language.
using PaletteTarget = std::variant<KeyAction, PalettePane, i18n::LanguagePreference>;

struct CommandPaletteState {
  std::string query;  // at most 256 characters
  // Kept as the row's target, not its position, so that it survives the rebuilt list.
  std::optional<PaletteTarget> selected;
};

// The inbox's reply prompt: the request it answers, under the daemon that numbered it
// (App::daemon_instance when it was opened).
struct ReplyPrompt {
  std::string request_id;
  std::string text;
  std::string daemon_instance{};
};

// The agents list: open with no row selected, or with the pane id of the selected row.
struct AgentListSelection {
  std::optional<std::string> pane_id;
  friend bool operator==(const AgentListSelection&, const AgentListSelection&) = default;
};

}  // namespace tolvo::ui

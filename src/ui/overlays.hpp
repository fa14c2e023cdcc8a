#pragma once

// The overlay and page states of the client record that the link and state code opens,
// closes or reads. Each holds what these paths use; the issues that build the overlays' keys
// and drawing add their own fields here.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvo::ui {

// The page that fills the canvas area; the numbers are stable (the text viewer is view 3).
enum class ViewMode : std::uint8_t { kCanvas = 0, kInbox = 1, kTaskQueue = 2, kTextViewer = 3 };

struct DirectoryPickerState {
  std::string query;
  std::size_t selected = 0;
};

// The agent launcher form.
struct LauncherState {
  // A spawn_agent was sent and its reply has not come yet.
  bool waiting_for_spawn = false;
  // Shown in the form: the daemon's refusal, or a lost link.
  std::optional<std::string> error;
  std::optional<DirectoryPickerState> directory_picker;
};

struct CommandPaletteState {
  std::string query;
  std::size_t selected = 0;
};

// The inbox's reply prompt.
struct ReplyPrompt {
  std::string request_id;
  std::string text;
};

// The agents list: open with no row selected, or with the pane id of the selected row.
struct AgentListSelection {
  std::optional<std::string> pane_id;
  friend bool operator==(const AgentListSelection&, const AgentListSelection&) = default;
};

}  // namespace tolvo::ui

#pragma once

// The client's 27 key actions and the [keys] table of config.toml, apart from the key codes
// themselves (keymap.hpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::ui {

// The number fixes the order in which overrides are applied, the map is iterated and validated,
// and lookups scan it.
enum class KeyAction : std::uint8_t {
  kQuit,
  kNewWorkspace,
  kNewTab,
  kTopTabNext,
  kTopTabPrevious,
  kSidebarNext,
  kSidebarPrevious,
  kPaneLeft,
  kPaneDown,
  kPaneUp,
  kPaneRight,
  kSplitVertical,
  kSplitHorizontal,
  kClosePane,
  kRenameWorkspace,
  kRenameTab,
  kCloseTab,
  kInbox,
  kTasks,
  kToggleSidebar,
  kZoom,
  kHelp,
  kAgentLauncher,
  kAgentList,
  kCommandPalette,
  kOverview,
  kRemoteSettings,
  kCount,
};
inline constexpr std::size_t kKeyActionCount = static_cast<std::size_t>(KeyAction::kCount);

// The [keys] entry names: "prefix", then the action names in action order.
inline constexpr std::array<std::string_view, kKeyActionCount + 1> kKeyEntryNames = {
    "prefix",         "quit",
    "new_workspace",  "new_tab",
    "top_tab_next",   "top_tab_previous",
    "sidebar_next",   "sidebar_previous",
    "pane_left",      "pane_down",
    "pane_up",        "pane_right",
    "split_vertical", "split_horizontal",
    "close_pane",     "rename_workspace",
    "rename_tab",     "close_tab",
    "inbox",          "tasks",
    "toggle_sidebar", "zoom",
    "help",           "agent_launcher",
    "agent_list",     "command_palette",
    "overview",       "remote_settings",
};

// The action's name: its key in [keys] and the name every message uses.
constexpr std::string_view config_name(KeyAction action) {
  return kKeyEntryNames[static_cast<std::size_t>(action) + 1];
}

// The [keys] table as written: each entry absent or a string.
struct KeyOverrides {
  std::optional<std::string> prefix;
  std::array<std::optional<std::string>, kKeyActionCount> actions;
};

}  // namespace tolvo::ui

// The action runner: what each of the 27 key actions does.

#include <fmt/format.h>

#include <array>
#include <utility>

#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/input/input.hpp"
#include "ui/input/pane_commands.hpp"
#include "ui/overlays/command_palette.hpp"
#include "ui/overlays/launcher.hpp"
#include "ui/overlays/remote_settings.hpp"
#include "ui/pages/home.hpp"
#include "ui/state/app.hpp"
#include "ui/state/key_guard.hpp"
#include "ui/state/selection.hpp"
#include "ui/state/text_viewer.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::input {

namespace {

// This is the width, in Unicode scalar values rather than bytes, that the closing help line's
// label is padded to. For example, a label of 10 scalar values gets 8 spaces.
constexpr std::size_t kHelpLabelChars = 18;

// Actions that need an open pane; on the home page they only point at Enter.
constexpr std::array kPaneActions = {
    KeyAction::kNewTab,
    KeyAction::kTopTabNext,
    KeyAction::kTopTabPrevious,
    KeyAction::kSidebarNext,
    KeyAction::kSidebarPrevious,
    KeyAction::kPaneLeft,
    KeyAction::kPaneDown,
    KeyAction::kPaneUp,
    KeyAction::kPaneRight,
    KeyAction::kSplitVertical,
    KeyAction::kSplitHorizontal,
    KeyAction::kClosePane,
    KeyAction::kRenameWorkspace,
    KeyAction::kRenameTab,
    KeyAction::kCloseTab,
    KeyAction::kToggleSidebar,
    KeyAction::kZoom,
};

// This is a linear scan of the 17 pane actions. action_command consults it only while the home
// page is open on the canvas.
bool needs_open_pane(KeyAction action) {
  for (KeyAction a : kPaneActions)
    if (a == action) return true;
  return false;
}

// Each row pairs an action with its label in both languages. help_text picks one language and
// passes the pairs on to HelpBindingLines.
struct HelpRow {
  KeyAction action;
  base::Text text;
};

// The rows are passed on in this order, and the prefix's number-key line is added after them.
// kHelp has no row.
constexpr HelpRow kHelpRows[] = {
    {KeyAction::kNewWorkspace, {.ko = "새 workspace", .en = "New workspace"}},
    {KeyAction::kNewTab, {.ko = "위쪽 새 tab", .en = "New top tab"}},
    {KeyAction::kAgentLauncher, {.ko = "agent 실행", .en = "Launch agent"}},
    {KeyAction::kAgentList, {.ko = "에이전트 전체 목록", .en = "All agents"}},
    {KeyAction::kCommandPalette, {.ko = "명령·작업 검색", .en = "Search commands and tasks"}},
    {KeyAction::kOverview, {.ko = "작업 전체 보기", .en = "Work overview"}},
    {KeyAction::kRemoteSettings, {.ko = "iPhone 원격 연결 설정", .en = "iPhone remote settings"}},
    {KeyAction::kPaneLeft, {.ko = "왼쪽 pane", .en = "Left pane"}},
    {KeyAction::kPaneDown, {.ko = "아래 pane", .en = "Pane below"}},
    {KeyAction::kPaneUp, {.ko = "위 pane", .en = "Pane above"}},
    {KeyAction::kPaneRight, {.ko = "오른쪽 pane", .en = "Right pane"}},
    {KeyAction::kSidebarPrevious, {.ko = "이전 workspace", .en = "Previous workspace"}},
    {KeyAction::kSidebarNext, {.ko = "다음 workspace", .en = "Next workspace"}},
    {KeyAction::kTopTabPrevious, {.ko = "위 탭 이전", .en = "Previous top tab"}},
    {KeyAction::kTopTabNext, {.ko = "위 탭 다음", .en = "Next top tab"}},
    {KeyAction::kSplitVertical, {.ko = "좌우 분할", .en = "Split left / right"}},
    {KeyAction::kSplitHorizontal, {.ko = "상하 분할", .en = "Split top / bottom"}},
    {KeyAction::kClosePane, {.ko = "현재 pane/탭 닫기", .en = "Close current pane / tab"}},
    {KeyAction::kRenameWorkspace, {.ko = "workspace 이름 변경", .en = "Rename workspace"}},
    {KeyAction::kRenameTab, {.ko = "탭 이름 변경", .en = "Rename tab"}},
    {KeyAction::kCloseTab, {.ko = "탭 닫기", .en = "Close tab"}},
    {KeyAction::kInbox, {.ko = "승인 인박스", .en = "Approval inbox"}},
    {KeyAction::kTasks, {.ko = "태스크 큐", .en = "Task queue"}},
    {KeyAction::kToggleSidebar, {.ko = "사이드바 접기/펴기", .en = "Collapse / expand sidebar"}},
    {KeyAction::kZoom, {.ko = "pane 확대", .en = "Zoom pane"}},
    {KeyAction::kQuit, {.ko = "UI 종료", .en = "Quit UI"}},
};

struct DirectionWords {
  Direction direction;
  base::Text word;
};

// Any action other than left, down or up maps to right. Callers must pass only the four pane-focus
// actions, as action_command does.
DirectionWords direction_of(KeyAction action) {
  switch (action) {
    case KeyAction::kPaneLeft:
      return {Direction::kLeft, {.ko = "왼쪽", .en = "left"}};
    case KeyAction::kPaneDown:
      return {Direction::kDown, {.ko = "아래", .en = "down"}};
    case KeyAction::kPaneUp:
      return {Direction::kUp, {.ko = "위", .en = "up"}};
    default:
      return {Direction::kRight, {.ko = "오른쪽", .en = "right"}};
  }
}

// Without workspace support from the daemon, this sets a restart notice and returns no command.
// run_action then starts the key guard, because kNewWorkspace makes a pane.
std::optional<proto::Command> new_workspace(App& app) {
  if (!app.has_capability(proto::Capability::WorkspaceHierarchyV1)) {
    app.status = i18n::pick(app.look.language_korean,
                            {.ko = "workspace 기능은 tolvod 재시작 후 사용할 수 있습니다",
                             .en = "Restart tolvod to use workspaces"});
    return std::nullopt;
  }
  std::optional<std::string> source;
  // The focused pane is sent as the new workspace's source only when the snapshot finds a tab
  // holding it; otherwise the source is empty.
  if (ui_state::find_tab_of_pane(app.snapshot.session.workspaces, app.focused_pane) != nullptr) {
    source = app.focused_pane;
  }
  return proto::Command{proto::command::CreateWorkspace{std::move(source)}};
}

}  // namespace

// The closing line is the prefix key's label plus " 1-9", padded to 18 scalar values. A label
// already 18 or longer gets no padding, and the description's leading space is the only separator.
// Lines are joined with '\n', with none after the last.
std::string help_text(bool korean, const keymap::Keymap& keymap) {
  std::vector<std::pair<KeyAction, std::string>> table;
  for (const HelpRow& row : kHelpRows)
    table.emplace_back(row.action, std::string(i18n::pick(korean, row.text)));
  std::string closing = keymap::key_label(keymap.prefix.key, keymap.prefix.modifiers) + " 1-9";
  const std::size_t chars = base::count_scalar_values(closing);
  if (chars < kHelpLabelChars) closing.append(kHelpLabelChars - chars, ' ');
  closing += i18n::pick(korean, {.ko = " 탭 직접 선택", .en = " Select tab directly"});
  HelpBindingLines lines(keymap, std::move(table), std::move(closing));
  std::string text;
  while (auto line = lines.next()) {
    if (!text.empty()) text += '\n';
    text += *line;
  }
  return text;
}

// A daemon without workspace support gets a bare CreateTab naming no workspace. Otherwise the tab
// goes into the focused pane's workspace.
std::optional<proto::Command> new_tab(App& app) {
  if (!app.has_capability(proto::Capability::WorkspaceHierarchyV1)) {
    return proto::Command{proto::command::CreateTab{}};
  }
  const proto::Workspace* workspace =
      ui_state::focused_workspace(app.snapshot.session.workspaces, app.focused_pane);
  if (workspace == nullptr) {
    // With no workspace this is the hint to create one.
    app.status = ui_state::no_open_tab_notice(app.look.language_korean, app.settings.keymap,
                                              app.snapshot.session.workspaces);
    return std::nullopt;
  }
  return proto::Command{proto::command::CreateTabInWorkspace{workspace->id}};
}

namespace {

// These four actions make a pane. run_action starts the key guard when one of them yields no
// command.
bool makes_pane(KeyAction action) {
  return action == KeyAction::kNewWorkspace || action == KeyAction::kNewTab ||
         action == KeyAction::kSplitVertical || action == KeyAction::kSplitHorizontal;
}

std::optional<proto::Command> action_command(App& app, KeyAction action) {
  const bool korean = app.look.language_korean;
  // The block applies only on the canvas with the home page open. The same actions in other view
  // modes go through to the switch.
  if (app.home.open && app.view_mode == ViewMode::kCanvas && needs_open_pane(action)) {
    app.status = i18n::pick(
        korean, {.ko = "Enter로 작업을 연 뒤 사용하세요", .en = "Open a task with Enter first"});
    return std::nullopt;
  }
  switch (action) {
    case KeyAction::kQuit:
      // This only sets the flag; the main loop reads and clears it.
      app.loop.quit_requested = true;
      return std::nullopt;
    case KeyAction::kNewWorkspace:
      return new_workspace(app);
    case KeyAction::kNewTab:
      return new_tab(app);
    case KeyAction::kTopTabNext:
    case KeyAction::kTopTabPrevious:
      return pane_commands::cycle_top_tab(app.snapshot, app.focused_pane,
                                          action == KeyAction::kTopTabNext);
    case KeyAction::kSidebarNext:
    case KeyAction::kSidebarPrevious:
      return pane_commands::cycle_workspace(app, action == KeyAction::kSidebarNext);
    case KeyAction::kPaneLeft:
    case KeyAction::kPaneDown:
    case KeyAction::kPaneUp:
    case KeyAction::kPaneRight: {
      // The localized direction word is passed to focus_direction with the direction.
      const DirectionWords words = direction_of(action);
      return pane_commands::focus_direction(app, words.direction,
                                            i18n::pick(app.look.language_korean, words.word));
    }
    case KeyAction::kSplitVertical:
      return pane_commands::split_focused(app, proto::SplitDirection::Vertical);
    case KeyAction::kSplitHorizontal:
      return pane_commands::split_focused(app, proto::SplitDirection::Horizontal);
    case KeyAction::kClosePane:
      return app.close_pane_request();
    case KeyAction::kRenameWorkspace:
      app.begin_rename_workspace();
      return std::nullopt;
    case KeyAction::kRenameTab:
      app.begin_rename_tab();
      return std::nullopt;
    case KeyAction::kCloseTab:
      app.begin_close_tab();
      return std::nullopt;
    case KeyAction::kInbox:
      app.view_mode = ViewMode::kInbox;
      return std::nullopt;
    case KeyAction::kTasks:
      app.view_mode = ViewMode::kTaskQueue;
      return std::nullopt;
    case KeyAction::kToggleSidebar:
      // Any sidebar peek and its countdown are cleared before the collapsed state flips.
      app.sidebar.peek.reset();
      app.sidebar.peek_countdown = 0;
      app.sidebar.collapsed = !app.sidebar.collapsed;
      return std::nullopt;
    case KeyAction::kZoom:
      app.sidebar.zoomed = !app.sidebar.zoomed;
      return std::nullopt;
    case KeyAction::kHelp:
      text_viewer::open(app, std::string(i18n::pick(korean, {.ko = "도움말", .en = "Help"})),
                        help_text(app.look.language_korean, app.settings.keymap));
      return std::nullopt;
    case KeyAction::kAgentList:
      app.open_agent_list();
      return std::nullopt;
    case KeyAction::kOverview:
      // The prefix is disarmed and any selection cancelled before the home page opens;
      // selection::cancel may write its own notice to status.
      ui_state::disarm_prefix(app);
      selection::cancel(app.selection, app.status, app.look.language_korean);
      home::open(app);
      return std::nullopt;
    case KeyAction::kRemoteSettings:
      selection::cancel(app.selection, app.status, app.look.language_korean);
      // Opening remote settings drops any pending copy text and always starts from the default
      // state, not from the last one.
      app.loop.pending_copy_text.reset();
      app.remote_settings = remote_settings::default_state();
      return std::nullopt;
    case KeyAction::kAgentLauncher:
      launcher::open(app);
      return std::nullopt;
    case KeyAction::kCommandPalette:
      command_palette::open(app);
      return std::nullopt;
    // kCount only counts the enum's values and is not an action; it falls through to no command.
    case KeyAction::kCount:
      break;
  }
  return std::nullopt;
}

}  // namespace

// The key guard starts only when a pane-making action yields no command. One case is kNewTab
// refused on the home page: the status says why, and the keys typed right after it are held back.
std::optional<proto::Command> run_action(App& app, KeyAction action) {
  std::optional<proto::Command> command = action_command(app, action);
  // The keys after one that makes a pane were typed for that pane. When the client itself
  // declines to ask for it (the status says why), it is a pane that never comes: the rest of
  // the burst reaches nothing until the user pauses.
  if (!command && makes_pane(action)) key_guard::start(app, app.status);
  return command;
}

}  // namespace tolvo::ui::input

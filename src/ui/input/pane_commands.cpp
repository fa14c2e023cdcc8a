#include "ui/input/pane_commands.hpp"

#include <fmt/format.h>

#include "proto/split_tree.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/state/app.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::pane_commands {

namespace {

constexpr std::uint8_t kPeekTicks = 8;

// Shows the pane the focus moved to: on a narrow screen the pane instead of the task list; with
// the sidebar collapsed on a wide one, its workspace drawn at full width for a moment.
void follow_focus(App& app, const std::string& workspace_id, const std::string& pane_id) {
  app.focused_pane = pane_id;
  const bool narrow = app.layout.terminal_width <= 64;
  app.layout.compact_pane_open = narrow;
  if (!narrow && app.sidebar.collapsed) {
    app.sidebar.peek = workspace_id;
    app.sidebar.peek_countdown = kPeekTicks;
  }
}

// Whether the tab's stored split tree holds exactly its panes.
bool has_usable_tree(const proto::Tab& tab) {
  if (!tab.split_tree) return false;
  std::vector<std::string> ids;
  for (const auto& pane : tab.panes)
    ids.push_back(pane.id);
  return proto::split_tree::matches_panes(*tab.split_tree, ids);
}

std::size_t step(std::size_t index, std::size_t count, bool forward) {
  return forward ? (index + 1) % count : (index + count - 1) % count;
}

}  // namespace

std::optional<proto::Command> cycle_top_tab(const proto::SessionSnapshot& snapshot,
                                            std::string& focused_pane, bool forward) {
  const proto::Workspace* workspace =
      ui_state::focused_workspace(snapshot.session.workspaces, focused_pane);
  if (workspace == nullptr || workspace->tabs.empty()) return std::nullopt;
  const auto& tabs = workspace->tabs;
  // The tab the focus is in leads, so that a second move typed before the daemon has shown the
  // first goes on from it; the workspace's active tab serves a focus in none of its tabs.
  std::optional<std::size_t> current;
  for (std::size_t i = 0; i < tabs.size() && !current; ++i) {
    for (const proto::Pane& pane : tabs[i].panes) {
      if (pane.id == focused_pane) {
        current = i;
        break;
      }
    }
  }
  for (std::size_t i = 0; !current && workspace->active_tab && i < tabs.size(); ++i) {
    if (tabs[i].id == *workspace->active_tab) current = i;
  }
  // Without a known active tab, forward counts from the first tab and backward lands on the last.
  std::size_t next = 0;
  if (current) {
    next = step(*current, tabs.size(), forward);
  } else {
    next = forward ? step(0, tabs.size(), true) : tabs.size() - 1;
  }
  // The keys typed next go to the pane the tab shows, before the daemon has shown it.
  if (const proto::Pane* pane = ui_state::shown_pane(tabs[next])) focused_pane = pane->id;
  return proto::Command{proto::command::ActivateTab{tabs[next].id}};
}

std::optional<proto::Command> cycle_workspace(App& app, bool forward) {
  const auto& workspaces = app.snapshot.session.workspaces;
  std::vector<std::pair<std::string, std::string>> targets;
  WorkspaceFocusPairs pairs(app.snapshot);
  while (auto pair = pairs.next())
    targets.push_back(std::move(*pair));
  if (targets.empty()) return std::nullopt;

  std::optional<std::size_t> current;
  for (std::size_t i = 0; i < targets.size() && !current; ++i)
    if (targets[i].second == app.focused_pane) current = i;
  if (!current) {
    if (const auto* holder = ui_state::find_workspace_of_pane(workspaces, app.focused_pane)) {
      for (std::size_t i = 0; i < targets.size() && !current; ++i)
        if (targets[i].first == holder->id) current = i;
    }
  }
  const auto& [workspace_id, pane_id] = targets[step(current.value_or(0), targets.size(), forward)];
  follow_focus(app, workspace_id, pane_id);
  return proto::Command{proto::command::FocusPane{pane_id}};
}

std::optional<proto::Command> focus_direction(App& app, Direction direction,
                                              std::string_view word) {
  const proto::Tab* tab =
      ui_state::find_tab_of_pane(app.snapshot.session.workspaces, app.focused_pane);
  if (tab == nullptr) return std::nullopt;
  auto target = neighbor_pane(*tab, app.focused_pane, direction);
  if (!target) {
    app.status = i18n::format(
        app.look.language_korean,
        {.ko = "{} 방향에는 이동할 pane이 없습니다", .en = "No pane in the {} direction"}, word);
    return std::nullopt;
  }
  app.focused_pane = *target;
  return proto::Command{proto::command::FocusPane{std::move(*target)}};
}

std::optional<proto::Command> split_focused(App& app, proto::SplitDirection direction) {
  const proto::Tab* tab =
      ui_state::find_tab_of_pane(app.snapshot.session.workspaces, app.focused_pane);
  if (tab == nullptr) return std::nullopt;
  const bool korean = app.look.language_korean;
  if (tab->panes.size() >= 3) {
    app.status = i18n::pick(korean, {.ko = "현재 탭은 pane 3개까지 지원합니다",
                                     .en = "This tab supports up to 3 panes"});
    return std::nullopt;
  }
  if (tab->panes.size() == 2 && !has_usable_tree(*tab)) {
    // Without a tree, two panes keep their legacy layout, and only a split across it is drawn.
    const bool vertical = direction == proto::SplitDirection::Vertical;
    const bool along = vertical ? tab->layout == proto::PaneLayout::Vertical
                                : tab->layout == proto::PaneLayout::Horizontal;
    if (along) {
      const std::string other =
          keymap::binding_label(korean, app.settings.keymap,
                                vertical ? KeyAction::kSplitHorizontal : KeyAction::kSplitVertical);
      app.status = i18n::format(korean,
                                {.ko = "세 번째 pane은 교차 분할만 지원합니다 · {}",
                                 .en = "The third pane requires a cross split · {}"},
                                other);
      return std::nullopt;
    }
  }
  app.sidebar.zoomed = false;
  return proto::Command{proto::command::SplitPane{app.focused_pane, direction}};
}

}  // namespace tolvo::ui::pane_commands

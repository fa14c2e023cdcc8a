// The client's small actions on its state, and the helpers the palette, the help page and
// workspace cycling share with them.

#include <algorithm>

#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/state/agent_labels.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui {

namespace {

// Help labels are padded to this many columns, counted in Unicode scalar values rather than bytes,
// so multi-byte key names line up with ASCII ones.
constexpr std::size_t kHelpLabelChars = 18;

// An empty string becomes none, which lets a caller fall through to its next source of text.
std::optional<std::string> non_empty(std::string_view text) {
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

// What a zep conversation is about: the task line under its header, else the last prompt.
std::optional<std::string> zep_activity(std::string_view screen) {
  // The header is the first line that, after leading white space, starts with "zep · " and
  // contains "●". A screen without such a header yields none, even if it shows "you › " prompt
  // lines.
  const std::vector<std::string_view> lines = text::split_lines(screen);
  auto header = std::find_if(lines.begin(), lines.end(), [](std::string_view line) {
    std::string_view start = text::trim_start(line);
    return start.starts_with("zep · ") && start.find("●") != std::string_view::npos;
  });
  if (header == lines.end()) return std::nullopt;
  // A header on the last line has no task line under it, so the prompt search below decides.
  if (header + 1 != lines.end()) {
    std::string_view task = base::trim_unicode_whitespace(*(header + 1));
    // Either language's marker counts. A marker with nothing after it falls through to the prompt
    // search rather than returning an empty label.
    for (std::string_view marker : {std::string_view("작업 › "), std::string_view("Task › ")}) {
      if (task.starts_with(marker)) {
        if (auto rest = non_empty(base::trim_unicode_whitespace(task.substr(marker.size()))))
          return rest;
      }
    }
  }
  // The search runs from the bottom up, so the newest prompt wins. If that prompt is empty, the
  // result is none; older prompts are not consulted.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = *it;
    // Only box bars directly touching one another are stripped. "│┃  you › fix it" gives "fix it",
    // but in "│ ┃ you › fix it" the space stops the loop, and the line no longer starts with the
    // prompt after trimming.
    for (;;) {
      if (line.starts_with("│")) {
        line.remove_prefix(std::string_view("│").size());
      } else if (line.starts_with("┃")) {
        line.remove_prefix(std::string_view("┃").size());
      } else {
        break;
      }
    }
    line = text::trim_start(line);
    if (line.starts_with("you › ")) {
      return non_empty(
          base::trim_unicode_whitespace(line.substr(std::string_view("you › ").size())));
    }
  }
  return std::nullopt;
}

}  // namespace

// ---- Actions ------------------------------------------------------------------------------------

std::optional<proto::Command> App::close_pane_request() {
  // A focused pane that no tab holds sends nothing and only sets the notice.
  if (ui_state::find_tab_of_pane(snapshot.session.workspaces, focused_pane) == nullptr) {
    status = ui_state::no_open_tab_notice(look.language_korean, settings.keymap,
                                          snapshot.session.workspaces);
    return std::nullopt;
  }
  // A daemon with the hierarchy capability is told which pane to close. An older one gets
  // CloseFocused, which names no pane.
  if (has_capability(proto::Capability::WorkspaceHierarchyV1)) {
    return proto::Command{proto::command::CloseFocusedPane{focused_pane}};
  }
  return proto::Command{proto::command::CloseFocused{}};
}

namespace {

const proto::Workspace* focused_workspace(const App& app) {
  return ui_state::focused_workspace(app.snapshot.session.workspaces, app.focused_pane);
}

}  // namespace

void App::begin_rename_workspace() {
  // Without the rename capability the status explains the restart and no prompt opens. Otherwise
  // the prompt's text starts as the workspace's current name.
  if (!has_capability(proto::Capability::WorkspaceRenameV1)) {
    status = i18n::pick(look.language_korean,
                        {.ko = "workspace 이름 변경은 tolvod 재시작 후 사용할 수 있습니다",
                         .en = "Restart tolvod to rename workspaces"});
    return;
  }
  if (const auto* workspace = focused_workspace(*this)) {
    prompts.rename_workspace = RenamePrompt{workspace->id, workspace->name};
  }
}

void App::begin_rename_tab() {
  // When no tab holds the focused pane, nothing opens and no status is set.
  if (const auto* tab = ui_state::find_tab_of_pane(snapshot.session.workspaces, focused_pane)) {
    prompts.rename_tab = RenamePrompt{tab->id, tab->name};
  }
}

void App::begin_close_tab() {
  const auto* workspace = focused_workspace(*this);
  if (workspace == nullptr) return;
  // The tab count is taken from the focused pane's workspace. A workspace with one tab refuses
  // with a notice before any confirm prompt opens.
  if (workspace->tabs.size() < 2) {
    status = i18n::pick(look.language_korean, {.ko = "마지막 탭은 닫을 수 없습니다",
                                               .en = "The last tab cannot be closed"});
    return;
  }
  if (const auto* tab = ui_state::find_tab_of_pane(snapshot.session.workspaces, focused_pane)) {
    prompts.close_tab_confirm = CloseTabConfirm{tab->id, tab->name, tab->panes.size()};
  }
}

void App::open_agent_list() {
  const auto rows = agent_list::entries(snapshot.session.workspaces);
  AgentListSelection selection_state;
  // The selection starts on the focused pane's row when it is listed, else on the first row. With
  // no rows, pane_id keeps its default.
  if (!rows.empty()) {
    auto focused = std::find_if(rows.begin(), rows.end(), [&](const agent_list::AgentListRow& r) {
      return r.pane->id == focused_pane;
    });
    selection_state.pane_id = (focused != rows.end() ? focused : rows.begin())->pane->id;
  }
  agent_list = std::move(selection_state);
  ui_state::disarm_prefix(*this);
}

// The checks run in precedence order, and the first open overlay owns input. A palette opened over
// a rename prompt therefore reports kCommandPalette.
ScreenCode App::active_screen() const {
  if (remote_settings) return ScreenCode::kRemoteSettings;
  if (command_palette) return ScreenCode::kCommandPalette;
  // The Done Gate's codes are its page numbers, 0 to 4.
  if (done_gate) return static_cast<ScreenCode>(done_gate->page);
  if (prompts.rename_workspace) return ScreenCode::kRenameWorkspace;
  if (prompts.rename_tab) return ScreenCode::kRenameTab;
  if (prompts.close_tab_confirm) return ScreenCode::kCloseTabConfirm;
  if (agent_launcher) {
    return agent_launcher->directory_picker ? ScreenCode::kDirectoryPicker
                                            : ScreenCode::kAgentLauncher;
  }
  if (agent_list) return ScreenCode::kAgentList;
  // The reply prompt counts only in the inbox view. Likewise, the home page and exited-pane
  // screens below count only in the canvas view.
  if (view_mode == ViewMode::kInbox && reply_prompt) return ScreenCode::kReplyPrompt;
  if (prefix_pending) return ScreenCode::kPrefixPending;
  if (view_mode == ViewMode::kCanvas) {
    if (home.open) return ScreenCode::kHomePage;
    if (ui_state::focused_pane_exited(*this)) return ScreenCode::kExitedPane;
  }
  switch (view_mode) {
    case ViewMode::kInbox:
      return ScreenCode::kInbox;
    case ViewMode::kTaskQueue:
      return ScreenCode::kTaskQueue;
    case ViewMode::kTextViewer:
      return ScreenCode::kTextViewer;
    case ViewMode::kCanvas:
      break;
  }
  // Widths up to 64 use the narrow layout. At 64 columns with a pane open, the result is
  // kCompactPane; at 65, it is kCanvas.
  if (layout.terminal_width > 64) return ScreenCode::kCanvas;
  return layout.compact_pane_open ? ScreenCode::kCompactPane : ScreenCode::kCompactList;
}

// ---- Help lines, workspace pairs, palette filter, activity label
// ---------------------------------

std::optional<std::string> HelpBindingLines::next() {
  // Unbound actions are skipped without a line, and index_ moves past them, so later calls resume
  // after the last line given. A label of 8 scalars gets 10 spaces plus one, and its description
  // starts at column 20. A label of 18 or more gets only the single space.
  while (index_ < table_.size()) {
    const auto& [action, description] = table_[index_++];
    const auto& binding = keymap_->binding(action);
    if (!binding) continue;
    std::string line = keymap::bound_label(*keymap_, *binding);
    const std::size_t chars = base::count_scalar_values(line);
    if (chars < kHelpLabelChars) line.append(kHelpLabelChars - chars, ' ');
    line += ' ';
    line += description;
    return line;
  }
  // The closing line is handed out once, after the table is used up, and every later call returns
  // none.
  if (closing_) return std::exchange(closing_, std::nullopt);
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> WorkspaceFocusPairs::next() {
  // Only a pointer to the snapshot's workspaces is kept, so that snapshot must outlive the
  // iteration. Workspaces with no pane to show are passed over.
  while (index_ < workspaces_->size()) {
    const proto::Workspace& workspace = (*workspaces_)[index_++];
    if (const auto* pane = ui_state::shown_pane(workspace)) {
      return std::pair(workspace.id, pane->id);
    }
  }
  return std::nullopt;
}

// Each query word must occur as a substring, not a whole word. The query "ab  new" matches the
// label "New tab". A run of white space, including a trailing one, yields no word and is not
// checked.
bool palette_entry_matches(std::string_view query_lower, const PaletteEntry& entry) {
  const std::string haystack = base::to_lowercase(entry.label + " " + entry.description);
  std::size_t pos = 0;
  while (pos < query_lower.size()) {
    // Skip white space, then take the word up to the next white space.
    std::size_t start = pos;
    while (start < query_lower.size()) {
      const auto step = base::decode_utf8(query_lower, start);
      if (!base::is_unicode_whitespace(step.scalar)) break;
      start += step.length;
    }
    std::size_t end = start;
    while (end < query_lower.size()) {
      const auto step = base::decode_utf8(query_lower, end);
      if (base::is_unicode_whitespace(step.scalar)) break;
      end += step.length;
    }
    if (end > start && haystack.find(query_lower.substr(start, end - start)) == std::string::npos) {
      return false;
    }
    pos = end;
  }
  return true;
}

std::optional<std::string> pane_activity_label(bool korean, const proto::Pane& pane) {
  const std::string_view title = base::trim_unicode_whitespace(pane.title);
  const std::string_view name = base::trim_unicode_whitespace(pane.agent.name);
  // An agent pane other than a shell is labelled by its title, or by its name when the title is
  // blank. A blank name gives none.
  if (pane.agent.kind != proto::AgentKind::Shell) {
    if (name.empty()) return std::nullopt;
    return std::string(title.empty() ? name : title);
  }
  // A shell pane is labelled only when its screen shows a detected agent. When the runtime reports
  // no foreground job, the label is none.
  if (pane.runtime.foreground_job_running == false) return std::nullopt;
  const auto kind = agent_screen::agent_kind(pane.terminal.contents);
  if (!kind) return std::nullopt;
  if (*kind == DetectedAgent::kZep) {
    if (auto activity = zep_activity(pane.terminal.contents)) return activity;
  }
  static constexpr std::string_view kShellTitles[] = {"sh", "zsh", "bash", "fish", "shell"};
  // The title is used only when it differs from the agent's name, from the pane's agent name
  // (ignoring ASCII case), and from the listed shell names. Those shell names are compared with
  // case, so "Bash" still counts as a title.
  if (!title.empty() && !base::equal_ignoring_ascii_case(title, agent_name(*kind)) &&
      !base::equal_ignoring_ascii_case(title, name) &&
      std::find(std::begin(kShellTitles), std::end(kShellTitles), title) ==
          std::end(kShellTitles)) {
    return std::string(title);
  }
  // Failing a usable title, the label is the working directory's last component. When there is
  // none, a localized "unknown" text is used.
  if (auto folder = text::last_path_component(pane.working_dir)) return folder;
  return std::string(
      i18n::pick(korean, {.ko = "작업 위치 미확인", .en = "Working folder unknown"}));
}

}  // namespace tolvo::ui

// The narrow task list: on a terminal of 64 columns or less the body lists the tasks, two lines
// each, in the geometry that clicks on the list use.

#include <fmt/format.h>

#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/config/theme.hpp"
#include "ui/pages/task_queue.hpp"
#include "ui/render/parts.hpp"
#include "ui/render/status_line.hpp"
#include "ui/render/task_rows.hpp"
#include "ui/state/app.hpp"
#include "ui/state/task_order.hpp"
#include "ui/state/text.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::render {

namespace {

using theme::ThemeColorKey;

}  // namespace

// Each task state maps to a short word for the narrow list's detail line; the kCount sentinel
// gives an empty view.
std::string_view narrow_state_word(bool korean, proto::TaskState state) {
  switch (state) {
    case proto::TaskState::Idle:
      return i18n::pick(korean, {.ko = "대기", .en = "Pending"});
    case proto::TaskState::Working:
      return i18n::pick(korean, {.ko = "진행 중", .en = "In progress"});
    case proto::TaskState::Blocked:
      return i18n::pick(korean, {.ko = "승인 대기", .en = "Awaiting approval"});
    case proto::TaskState::AwaitingVerification:
      return i18n::pick(korean, {.ko = "검증 대기", .en = "Awaiting verification"});
    case proto::TaskState::Verifying:
      return i18n::pick(korean, {.ko = "검증 중", .en = "Verifying"});
    case proto::TaskState::NeedsReview:
      return i18n::pick(korean, {.ko = "검토 대기", .en = "Review pending"});
    case proto::TaskState::Verified:
      return i18n::pick(korean, {.ko = "검증 완료", .en = "Verified"});
    case proto::TaskState::AcceptedWithException:
      return i18n::pick(korean, {.ko = "예외 승인", .en = "Exception approved"});
    case proto::TaskState::Failed:
      return i18n::pick(korean, {.ko = "실패", .en = "Failed"});
    case proto::TaskState::kCount:
      break;
  }
  return {};
}

void draw_narrow_list(tui::Frame& frame, const App& app, tui::Rect body) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  if (body.empty()) return;
  const std::size_t width = body.width;
  // Pointers are collected and sorted, so the snapshot's own task order is left as it is.
  std::vector<const proto::TaskRecord*> tasks;
  for (const auto& task : app.snapshot.tasks)
    tasks.push_back(&task);
  task_order::sort_by_priority(tasks);

  std::vector<tui::Line> lines;
  const tui::Style text_style = theme::fg(palette, ThemeColorKey::kText);
  const std::string count = fmt::format("{}  ", tasks.size());
  // " TASKS" takes 6 columns; with 12 tasks the count reads "12  ", so in 30 columns 20 spaces
  // push the count to the right edge, and a heading that would not fit drops the count.
  const std::size_t heading_width = 6 + tui::display_width(count);
  const std::string heading = heading_width <= width
                                  ? " TASKS" + std::string(width - heading_width, ' ') + count
                                  : " TASKS";
  lines.emplace_back(
      text::fit(heading, width),
      theme::fg(palette, ThemeColorKey::kAccentSecondary).with(tui::Modifier::kBold));
  const status_line::StatusCounters c = status_line::counters(app.snapshot, app.now_ms());
  lines.emplace_back(
      text::fit(i18n::format(korean,
                             {.ko = " {}개 응답 대기 · {}개 검토 대기 · 오류 {}",
                              .en = " {} awaiting reply · {} awaiting review · {} errors"},
                             c.reply, c.review, c.failed),
                width),
      theme::fg(palette, ThemeColorKey::kDim));
  // An empty line separates the counters from the tasks.
  lines.emplace_back(std::string());

  // With no tasks the list shows the key currently bound to the agent launcher instead of rows.
  if (tasks.empty()) {
    lines.emplace_back(text::fit(i18n::pick(korean, {.ko = " 작업을 시작할 준비가 되었습니다",
                                                     .en = " Ready to start working"}),
                                 width),
                       theme::fg(palette, ThemeColorKey::kTextStrong));
    const std::string key = keymap::binding_label(app.look.language_korean, app.settings.keymap,
                                                  KeyAction::kAgentLauncher);
    lines.emplace_back(
        text::fit(
            i18n::format(korean, {.ko = " {}  에이전트 실행", .en = " {}  Launch agent"}, key),
            width),
        theme::fg(palette, ThemeColorKey::kDim));
  } else {
    // The window picks the first task shown and how many fit, from the task count, the body height
    // and the selection.
    const work_canvas::CompactWindow window =
        work_canvas::compact_window(tasks.size(), body.height, app.sidebar.compact_selection);
    // The selection is clamped to the last task, so a stale index still highlights a row.
    const std::size_t selected = std::min(app.sidebar.compact_selection, tasks.size() - 1);
    // A window of zero tasks draws none, whatever its first index.
    const std::size_t end =
        window.count == 0 ? 0 : std::min(tasks.size(), window.first + window.count);
    const auto& workspaces = app.snapshot.session.workspaces;
    for (std::size_t i = window.first; i < end; ++i) {
      const proto::TaskRecord& task = *tasks[i];
      const bool is_selected = i == selected;
      const std::string title = (is_selected ? "▸ " : "  ") + text::flatten(task.title);
      lines.emplace_back(text::fit(title, width),
                         is_selected
                             ? theme::fg(palette, ThemeColorKey::kTextStrong)
                                   .with_bg(theme::color(palette, ThemeColorKey::kSelection))
                                   .with(tui::Modifier::kBold)
                             : text_style);
      // A task with no pane, or with a pane in no workspace, shows "—" for its place.
      const proto::Workspace* w =
          task.pane_id ? ui_state::find_workspace_of_pane(workspaces, *task.pane_id) : nullptr;
      const std::string detail = fmt::format(
          "  ● {} · {} · {}", narrow_state_word(korean, task.state),
          w != nullptr ? text::flatten(w->name) : "—", text::short_age(task.elapsed_secs));
      lines.push_back(task_queue::draw_row(palette, text::fit(detail, width), task.state, false));
      // Each task also gets a blank line after its detail line, which keeps the spacing the window
      // was computed with.
      lines.emplace_back(std::string());
    }
  }
  // The list takes every row but the last; the key guide gets that last row only when the body has
  // more than one, and a single-row body shows an empty list.
  const tui::Rect list{body.x, body.y, body.width,
                       static_cast<std::uint16_t>(body.height > 1 ? body.height - 1 : 0)};
  frame.render(tui::Paragraph(tui::Text(std::move(lines))), list);
  if (body.height > 1) {
    const tui::Rect guide{body.x, static_cast<std::uint16_t>(body.bottom() - 1), body.width, 1};
    frame.render(
        tui::Paragraph(tui::Text(tui::Line(
            text::fit(i18n::pick(korean, {.ko = " ↑↓ 선택   Enter 열기   i 요청   t 대기열",
                                          .en = " ↑↓ Select   Enter Open   i Inbox   t Queue"}),
                      width),
            theme::fg(palette, ThemeColorKey::kDim)))),
        guide);
  }
}

}  // namespace tolvo::ui::render

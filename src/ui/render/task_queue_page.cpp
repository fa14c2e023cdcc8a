// The task queue page and its rows.

#include <fmt/format.h>

#include <algorithm>

#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/theme.hpp"
#include "ui/pages/task_queue.hpp"
#include "ui/render/sidebar_rows.hpp"
#include "ui/render/task_rows.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui {

namespace task_queue {

using theme::ThemeColorKey;

// Gives the dot's colour, not the row's. For example, a verified row's dot takes kVerified while
// its text is dim. The kCount sentinel falls back to the text colour.
tui::Color row_style(const theme::ThemePalette& palette, proto::TaskState state) {
  switch (state) {
    case proto::TaskState::Idle:
      return theme::color(palette, ThemeColorKey::kDim);
    case proto::TaskState::Working:
    case proto::TaskState::Verifying:
      return theme::color(palette, ThemeColorKey::kWorking);
    case proto::TaskState::Blocked:
      return theme::color(palette, ThemeColorKey::kBlocked);
    case proto::TaskState::AwaitingVerification:
    case proto::TaskState::NeedsReview:
      return theme::color(palette, ThemeColorKey::kReview);
    case proto::TaskState::Verified:
      return theme::color(palette, ThemeColorKey::kVerified);
    case proto::TaskState::AcceptedWithException:
      return theme::color(palette, ThemeColorKey::kException);
    case proto::TaskState::Failed:
      return theme::color(palette, ThemeColorKey::kFailed);
    case proto::TaskState::kCount:
      break;
  }
  return theme::color(palette, ThemeColorKey::kText);
}

tui::Line draw_row(const theme::ThemePalette& palette, std::string_view text,
                   proto::TaskState state, bool selected) {
  // The whole line takes the state's row style, including selection. Only the dot span below gets
  // its own foreground.
  const tui::Style style = sidebar_rows::status_style(palette, state, selected);
  static constexpr std::string_view kDot = "●";
  // Splits only around the first "●". For example, " ▾ ● Working 3" becomes " ▾ ", "●" and "
  // Working 3". kDot.size() is the dot's byte length, so the tail starts after the whole
  // multi-byte character.
  const std::size_t at = text.find(kDot);
  if (at == std::string_view::npos) return tui::Line(std::string(text), style);
  return tui::Line(
      std::vector<tui::Span>{
          tui::Span(std::string(text.substr(0, at))),
          tui::Span(std::string(kDot), tui::Style{}.with_fg(row_style(palette, state))),
          tui::Span(std::string(text.substr(at + kDot.size())))},
      style);
}

Hints draw_hints(const App& app) {
  const bool korean = app.look.language_korean;
  // Rebuilds the same rows the page draws from the same filter and collapsed groups, so the hint
  // matches the row the page highlights.
  const std::vector<TaskQueueRow> all =
      rows(app.snapshot, app.pages.task_queue_filter, app.sidebar.collapsed_task_groups);
  // A selection past the end is clamped to the last row. An empty list gives the header hints.
  const bool on_task =
      !all.empty() && !all[std::min(app.pages.task_queue_selection, all.size() - 1)].is_header();
  if (on_task) {
    // The fields are in order tiny, wide, short_form. The page title uses tiny, and the status
    // line uses short_form.
    return Hints{
        std::string(i18n::pick(korean, {.ko = "Enter/o pane 이동", .en = "Enter/o Open pane"})),
        std::string(i18n::pick(
            korean, {.ko = " j/k 이동 · Enter/o pane으로 이동 · f 필터(ws/agent) · Esc 복귀",
                     .en = " j/k Move · Enter/o Open pane · f Filter (ws/agent) · Esc Back"})),
        std::string(i18n::pick(korean, {.ko = "j/k:이동 Enter/o:pane f:필터 Esc:복귀",
                                        .en = "j/k:Move Enter/o:Pane f:Filter Esc:Back"}))};
  }
  return Hints{
      std::string(i18n::pick(
          korean, {.ko = "Enter/Space 접기/펼치기", .en = "Enter/Space Collapse/expand"})),
      std::string(i18n::pick(
          korean,
          {.ko = " j/k 이동 · Enter/Space 접기/펼치기 · f 필터(ws/agent) · Esc 복귀",
           .en = " j/k Move · Enter/Space Collapse/expand · f Filter (ws/agent) · Esc Back"})),
      std::string(i18n::pick(korean, {.ko = "j/k:이동 Enter/Space:접기/펼치기 f:필터 Esc:복귀",
                                      .en = "j/k:Move Enter/Space:Toggle f:Filter Esc:Back"}))};
}

}  // namespace task_queue

namespace render {

namespace {

using theme::ThemeColorKey;

// "   ● {title} · {workspace} · {pane}", the verification progress when the task has checks,
// and the task's age.
std::string task_text(const App& app, const proto::TaskRecord& task) {
  const bool korean = app.look.language_korean;
  std::string place;
  const auto& workspaces = app.snapshot.session.workspaces;
  // A task whose pane id no longer resolves is shown as "Unassigned", the same as one with no
  // pane.
  const proto::Pane* pane = task.pane_id ? ui_state::find_pane(workspaces, *task.pane_id) : nullptr;
  if (pane != nullptr) {
    const proto::Workspace* w = ui_state::find_workspace_of_pane(workspaces, pane->id);
    // "—" stands in when the pane's workspace is not found.
    place = fmt::format("{} · {}", w != nullptr ? w->name : "—", pane->title);
  } else {
    place = i18n::pick(korean, {.ko = "미할당", .en = "Unassigned"});
  }
  std::string out = fmt::format("   ● {} · {}", task.title, place);
  // Checks show only when the task has any. For example, 2 proven of 5 gives "Checks 2/5", or
  // "Checks failed 2/5" when the verify status is Failed.
  if (task.verify.total > 0) {
    const bool failed = task.verify.status == proto::VerifyStatus::Failed;
    out += " · ";
    out += failed ? i18n::format(korean, {.ko = "검증 실패 {}/{}", .en = "Checks failed {}/{}"},
                                 task.verify.proven, task.verify.total)
                  : i18n::format(korean, {.ko = "검증 {}/{}", .en = "Checks {}/{}"},
                                 task.verify.proven, task.verify.total);
  }
  out += " · " + text::short_age(task.elapsed_secs);
  return text::flatten(out);
}

}  // namespace

void draw_task_queue_page(tui::Frame& frame, const App& app, tui::Rect body) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  // An empty body is drawn nothing before any rows are built.
  if (body.empty()) return;
  const std::size_t width = body.width;
  const std::vector<const proto::TaskRecord*> tasks =
      task_queue::filtered_tasks(app.snapshot, app.pages.task_queue_filter);
  const task_queue::Hints hints = task_queue::draw_hints(app);

  std::vector<tui::Line> lines;
  const std::string left(i18n::pick(korean, {.ko = " 태스크 큐", .en = " Task queue"}));
  const std::string filter = task_queue::filter_label(korean, app.pages.task_queue_filter,
                                                      app.snapshot.session.workspaces);
  // tasks.size() counts only the tasks that pass the filter, while the queued count is the whole
  // spawn queue.
  const std::string right =
      korean ? fmt::format("{} tasks · 대기 {}개 · q:대기열 · 필터:{} · {} ", tasks.size(),
                           app.snapshot.spawn_queue.size(), filter, hints.tiny)
             : fmt::format("{} tasks · {} queued · q:Queue · filter:{} · {} ", tasks.size(),
                           app.snapshot.spawn_queue.size(), filter, hints.tiny);
  const std::size_t used = tui::display_width(left) + tui::display_width(right);
  // Pads between the two sides to fill the width. For example, width 80 with sides of 11 and 60
  // columns gets 9 spaces. When the sides overflow, no padding is added and text::fit trims the
  // result.
  const std::string title = left + std::string(used < width ? width - used : 0, ' ') + right;
  lines.emplace_back(text::fit(title, width), theme::fg(palette, ThemeColorKey::kTextStrong));
  std::string rule;
  for (std::size_t i = 0; i < width; ++i)
    rule += "─";
  lines.emplace_back(rule, theme::fg(palette, ThemeColorKey::kDivider));

  // The list, with the index of the line of each selectable row.
  std::vector<tui::Line> list;
  std::size_t selected_line = 0;
  std::size_t row_index = 0;
  const std::vector<task_queue::TaskQueueRow> all =
      task_queue::rows(tasks, app.sidebar.collapsed_task_groups);
  // selection indexes rows in the order of task_queue::rows. row_index below must advance in that
  // same order for the highlight to land on the right row.
  const std::size_t selection = std::min(app.pages.task_queue_selection, all.size() - 1);
  // Each group header is one selectable row, followed by its tasks unless the group is collapsed.
  // The summary line of a collapsed group is not selectable, so it does not advance row_index.
  for (const task_queue::TaskGroup& group :
       task_queue::group_by_status(tasks, app.sidebar.collapsed_task_groups)) {
    const bool header_selected = row_index == selection;
    if (header_selected) selected_line = list.size();
    ++row_index;
    const std::string header =
        fmt::format(" {} ● {} {}", group.collapsed ? "▸" : "▾",
                    task_queue::group_label(korean, group.number), group.tasks.size());
    list.push_back(task_queue::draw_row(palette, text::fit(header, width),
                                        task_queue::group_state(group.number), header_selected));
    if (group.collapsed) {
      // A collapsed group with no tasks shows only its header.
      if (group.tasks.empty()) continue;
      std::string titles = group.tasks[0]->title;
      // At most the first two titles go into the summary. For example, tasks A, B and C give "   A
      // · B · Enter Expand".
      if (group.tasks.size() > 1) titles += " · " + group.tasks[1]->title;
      const std::string summary = i18n::format(
          korean, {.ko = "   {summary} · Enter 펼침", .en = "   {summary} · Enter Expand"},
          fmt::arg("summary", text::flatten(titles)));
      // The summary is truncated rather than fitted, so it can be shorter than the row.
      list.emplace_back(text::truncate(summary, width), theme::fg(palette, ThemeColorKey::kDim));
      continue;
    }
    for (const proto::TaskRecord* task : group.tasks) {
      const bool task_selected = row_index == selection;
      if (task_selected) selected_line = list.size();
      ++row_index;
      list.push_back(task_queue::draw_row(palette, text::fit(task_text(app, *task), width),
                                          task->state, task_selected));
    }
  }
  // room is the space for list lines below the title and the rule.
  const std::size_t room = body.height > 2 ? body.height - 2u : 0;
  std::size_t first = 0;
  if (body.height > 3 && selected_line >= room) first = selected_line + 1 - room;
  // Stops once the title, rule and list fill the body's height.
  for (std::size_t i = first; i < list.size() && lines.size() < body.height; ++i)
    lines.push_back(std::move(list[i]));
  frame.render(tui::Paragraph(tui::Text(std::move(lines))), body);
}

}  // namespace render
}  // namespace tolvo::ui

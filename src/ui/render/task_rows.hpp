#pragma once

// The task queue's lines: a row text styled by its task state, with its status dot in the
// state's colour, and the page's key hints in three lengths.

#include <string>
#include <string_view>

#include "proto/enums.hpp"
#include "tui/widgets.hpp"
#include "ui/config/theme.hpp"

namespace tolvo::ui {

struct App;

namespace task_queue {

// The colour of a state's status dot.
tui::Color row_style(const theme::ThemePalette& palette, proto::TaskState state);

// The row text in the state's row style (sidebar_rows::status_style); its first "●" in the
// dot colour, in `palette`.
tui::Line draw_row(const theme::ThemePalette& palette, std::string_view text,
                   proto::TaskState state, bool selected);

struct Hints {
  std::string tiny;
  std::string wide;
  std::string short_form;
};
// The hints for the row under the task-queue cursor: a task row's, or a group header's (also
// when there are no rows). In the client's language.
Hints draw_hints(const App& app);

}  // namespace task_queue

namespace render {

// The task queue page in the frame's body: the title line with the counts, filter and hints, a
// rule, and the five groups with their tasks, scrolled to keep the selection visible.
void draw_task_queue_page(tui::Frame& frame, const App& app, tui::Rect body);

}  // namespace render
}  // namespace tolvo::ui

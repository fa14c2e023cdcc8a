#include "ui/render/frame.hpp"

#include "tui/widgets.hpp"
#include "ui/config/theme.hpp"
#include "ui/render/dialogs.hpp"
#include "ui/render/overlays.hpp"
#include "ui/render/parts.hpp"
#include "ui/render/task_rows.hpp"
#include "ui/state/app.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui::render {

void draw_frame(tui::Frame& frame, const App& app) {
  const theme::ThemePalette& palette = app.look.theme_colors;

  const tui::Rect area = frame.area();
  frame.render(tui::Block().with_style(
                   tui::Style{}.with_bg(theme::color(palette, theme::ThemeColorKey::kBackground))),
               area);
  const work_canvas::FrameLayout layout = work_canvas::frame_layout(area);
  if (layout.header_rows > 0) draw_header(frame, app, layout);

  // The page: the home page, the task queue, the work canvas, or the narrow task list.
  const bool home = app.view_mode == ViewMode::kCanvas && app.home.open;
  const bool queue = !home && app.view_mode == ViewMode::kTaskQueue;
  const bool canvas_page = !home && !queue &&
                           (layout.inner_width > work_canvas::kNarrowMaxWidth ||
                            app.layout.compact_pane_open || app.home.focus_mode);
  if (!layout.body.empty()) {
    if (home) {
      draw_home_page(frame, app, layout.body);
    } else if (queue) {
      draw_task_queue_page(frame, app, layout.body);
    } else if (canvas_page) {
      if (auto canvas = work_canvas::canvas_area(area, app)) draw_work_canvas(frame, app, *canvas);
    } else {
      draw_narrow_list(frame, app, layout.body);
    }
  }

  if (layout.status_row) draw_status_line(frame, app, layout);
  // View popups, the agents list, the launcher or a prompt, the Done Gate, the command palette
  // and the remote settings screen, in that order: the last drawn is the one on top.
  if (app.view_mode == ViewMode::kInbox) draw_inbox_popup(frame, app);
  if (app.view_mode == ViewMode::kTextViewer) draw_text_viewer(frame, app);
  draw_agent_list(frame, app);
  draw_launcher(frame, app);
  draw_prompt(frame, app);
  draw_done_gate(frame, app);
  draw_command_palette(frame, app);
  if (app.remote_settings) draw_remote_settings(frame, app.look, *app.remote_settings);
}

}  // namespace tolvo::ui::render

#include "ui/render/frame.hpp"

#include "ui/app.hpp"
#include "ui/i18n.hpp"
#include "ui/render/dialogs.hpp"
#include "ui/render/parts.hpp"
#include "ui/theme.hpp"
#include "ui/work_canvas.hpp"

namespace tolvo::ui::render {

void draw_frame(tui::Frame& frame, const App& app) {
  // The render context: the App's language and palette while this frame is drawn.
  i18n::LanguageScope language(app.language_korean);
  theme::PaletteScope palette(app.theme_colors);

  const tui::Rect area = frame.area();
  frame.render(tui::Block().with_style(
                   tui::Style{}.with_bg(theme::current_color(theme::ThemeColorKey::kBackground))),
               area);
  const work_canvas::FrameLayout layout = work_canvas::frame_layout(area);
  if (layout.header_rows > 0) draw_header(frame, app, layout);

  // The page. The task queue page and the narrow layout are views of their own; until they are
  // drawn the body stays empty for them.
  const bool home = app.view_mode == ViewMode::kCanvas && app.home_page;
  const bool canvas_page = !home && app.view_mode != ViewMode::kTaskQueue &&
                           (layout.inner_width > work_canvas::kNarrowMaxWidth ||
                            app.compact_pane_open || app.focus_mode);
  if (home && layout.body.width > 0 && layout.body.height > 0)
    draw_home_page(frame, app, layout.body);
  if (canvas_page) {
    if (auto canvas = work_canvas::canvas_area(area, app)) draw_work_canvas(frame, app, *canvas);
  }

  if (layout.status_row) draw_status_line(frame, app, layout);
  // View popups, the agents list, prompts, the Done Gate, the command palette and the remote
  // settings screen are drawn over this, in that order, by their own views.
  if (app.view_mode == ViewMode::kTextViewer) draw_text_viewer(frame, app);
  draw_prompt(frame, app);
}

}  // namespace tolvo::ui::render

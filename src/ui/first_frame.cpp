#include "ui/first_frame.hpp"

#include <algorithm>

#include "tui/buffer.hpp"
#include "ui/app.hpp"
#include "ui/i18n.hpp"
#include "ui/remote_settings.hpp"
#include "ui/theme.hpp"
#include "ui/ui_state.hpp"

namespace tolvo::ui::first_frame {

namespace {

using Key = theme::ThemeColorKey;

std::string_view process_word(proto::ProcessStatus status) {
  switch (status) {
    case proto::ProcessStatus::Running:
      return "running";
    case proto::ProcessStatus::Exited:
      return "exited";
    case proto::ProcessStatus::Unknown:
      break;
  }
  return "unknown";
}

// The tab whose panes the canvas shows.
const proto::Tab* current_tab(const App& app) {
  const auto& workspaces = app.snapshot.session.workspaces;
  if (const proto::Tab* tab = ui_state::find_tab_of_pane(workspaces, app.focused_pane)) return tab;
  if (workspaces.empty() || workspaces.front().tabs.empty()) return nullptr;
  const proto::Workspace& first = workspaces.front();
  if (first.active_tab) {
    for (const proto::Tab& tab : first.tabs)
      if (tab.id == *first.active_tab) return &tab;
  }
  return &first.tabs.front();
}

tui::Color terminal_color(const proto::TerminalColor& c) {
  switch (c.kind) {
    case proto::TerminalColor::Kind::Indexed:
      return tui::Color::indexed(c.index());
    case proto::TerminalColor::Kind::Rgb:
      return tui::Color::rgb(c.r, c.g, c.b);
    case proto::TerminalColor::Kind::Default:
      break;
  }
  return tui::Color::reset();
}

tui::Style terminal_style(const proto::TerminalStyle& s) {
  tui::Style style = tui::Style{}.with_fg(terminal_color(s.foreground))
                         .with_bg(terminal_color(s.background));
  if (s.attributes & proto::kAttrBold) style = style.with(tui::Modifier::kBold);
  if (s.attributes & proto::kAttrDim) style = style.with(tui::Modifier::kDim);
  if (s.attributes & proto::kAttrItalic) style = style.with(tui::Modifier::kItalic);
  if (s.attributes & proto::kAttrUnderline) style = style.with(tui::Modifier::kUnderlined);
  if (s.attributes & proto::kAttrInverse) style = style.with(tui::Modifier::kReversed);
  return style;
}

// The lines the body shows.
std::vector<std::string> body_lines(const App& app) {
  std::vector<std::string> lines;
  if (app.remote_settings) {
    const RemoteSettingsState& screen = *app.remote_settings;
    if (screen.pending_request) {
      lines.emplace_back(remote_settings::pending_text(screen.pending_request->kind));
    }
    if (screen.notice) lines.push_back(*screen.notice);
    lines.emplace_back(remote_settings::item_label(remote_settings::focused_item(screen)));
    return lines;
  }
  for (const proto::Workspace& workspace : app.snapshot.session.workspaces) {
    lines.push_back(workspace.name);
    for (const proto::Tab& tab : workspace.tabs) {
      lines.push_back("  " + tab.name);
      for (const proto::Pane& pane : tab.panes) {
        lines.push_back("    " + pane.id + "  " + pane.title + "  " +
                        std::string(process_word(pane.runtime.process_status)));
      }
    }
  }
  return lines;
}

}  // namespace

void draw(tui::Frame& frame, const App& app) {
  theme::PaletteScope palette(app.theme_colors);
  i18n::LanguageScope language(app.language_korean);
  tui::Buffer& buffer = frame.buffer();
  const tui::Rect area = frame.area();
  buffer.set_style(area, tui::Style{}.with_bg(theme::current_color(Key::kBackground)));
  if (area.height == 0) return;
  const tui::Style text = tui::Style{}.with_fg(theme::current_color(Key::kText));
  const std::uint16_t last = static_cast<std::uint16_t>(area.y + area.height - 1);
  if (area.height > 1) {
    const std::uint16_t end = buffer.set_string(
        area.x, area.y, "tolvo", text.with_fg(theme::current_color(Key::kAccent)), area.width);
    buffer.set_string(static_cast<std::uint16_t>(end + 2), area.y,
                      i18n::tr(app.connected ? "연결됨" : "연결 확인"), text,
                      tui::saturating_sub(area.width, static_cast<std::uint16_t>(end + 2)));
    std::uint16_t y = static_cast<std::uint16_t>(area.y + 1);
    for (const std::string& line : body_lines(app)) {
      if (y >= last) break;
      buffer.set_string(area.x, y++, line, text, area.width);
    }
  }
  buffer.set_string(area.x, last, app.status, text.with_fg(theme::current_color(Key::kDim)),
                    area.width);
}

std::optional<tui::Rect> canvas_area(tui::Rect area, const App& app) {
  if (app.view_mode == ViewMode::kTaskQueue) return std::nullopt;
  const bool wide = area.width >= 100;
  const std::uint16_t header = area.height >= 12 ? 2 : 0;
  tui::Rect canvas{static_cast<std::uint16_t>(wide ? area.x + 1 : area.x),
                   static_cast<std::uint16_t>(area.y + header),
                   wide ? static_cast<std::uint16_t>(area.width - 2) : area.width,
                   tui::saturating_sub(area.height, static_cast<std::uint16_t>(header + 1))};
  if (canvas.width == 0 || canvas.height == 0) return std::nullopt;
  return canvas;
}

std::vector<PaneRect> pane_rects(tui::Rect canvas, const App& app) {
  const proto::Tab* tab = current_tab(app);
  if (tab == nullptr) return {};
  return tab_pane_rects(canvas, *tab);
}

std::vector<PaneRect> pane_rects_on_screen(tui::Rect area, const App& app) {
  if (app.home_page || app.view_mode != ViewMode::kCanvas) return {};
  const std::optional<tui::Rect> canvas = canvas_area(area, app);
  if (!canvas) return {};
  return pane_rects(*canvas, app);
}

std::vector<PaneRect> selectable_panes(tui::Rect area, const App& app) {
  std::vector<PaneRect> panes = pane_rects_on_screen(area, app);
  std::erase_if(panes, [&](const PaneRect& r) {
    const proto::Pane* pane = ui_state::find_pane(app.snapshot.session.workspaces, r.pane_id);
    return pane == nullptr || pane->runtime.process_status != proto::ProcessStatus::Running ||
           pane->terminal.mouse_reporting.has_value();
  });
  return panes;
}

std::optional<proto::Command> hit_test(App& app, tui::Rect area, std::uint16_t column,
                                       std::uint16_t row) {
  for (const PaneRect& r : pane_rects_on_screen(area, app)) {
    if (!r.rect.contains(column, row)) continue;
    if (r.pane_id == app.focused_pane) return std::nullopt;
    app.focused_pane = r.pane_id;
    return proto::Command{proto::command::FocusPane{r.pane_id}};
  }
  return std::nullopt;
}

std::optional<proto::Command> text_poll_due(App&) {
  return std::nullopt;
}

std::vector<SelectionRow> pane_cells(const proto::TerminalSnapshot& screen, std::uint16_t width,
                                     std::uint16_t height) {
  tui::Buffer buffer(tui::Rect{0, 0, width, height});
  for (std::uint16_t y = 0; y < height && y < screen.lines.size(); ++y) {
    std::uint16_t x = 0;
    for (const proto::TerminalSpan& span : screen.lines[y].spans) {
      if (x >= width) break;
      x = buffer.set_string(x, y, span.text, terminal_style(span.style),
                            static_cast<std::uint16_t>(width - x));
    }
  }
  std::vector<SelectionRow> rows;
  rows.reserve(height);
  for (std::uint16_t y = 0; y < height; ++y) {
    const auto cells = buffer.row(y);
    rows.emplace_back(cells.begin(), cells.end());
  }
  return rows;
}

}  // namespace tolvo::ui::first_frame

#include "ui/render/dialogs.hpp"

#include <fmt/format.h>

#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/theme.hpp"
#include "ui/render/layout.hpp"
#include "ui/state/app.hpp"

namespace tolvo::ui::render {

namespace {

using theme::ThemeColorKey;

// The prompts' title and body, in the client's language.
std::optional<std::pair<std::string, std::string>> prompt_texts(const App& app) {
  const bool korean = app.look.language_korean;
  constexpr base::Text kNameBody = {
      .ko = "\n  이름> {}\n\n  Enter 저장 · Esc 취소 · 최대 32자",
      .en = "\n  Name> {}\n\n  Enter Save · Esc Cancel · up to 32 characters"};
  if (app.prompts.rename_workspace) {
    return std::pair(std::string(i18n::pick(
                         korean, {.ko = " Workspace 이름 변경 ", .en = " Rename workspace "})),
                     i18n::format(korean, kNameBody, app.prompts.rename_workspace->text));
  }
  if (app.prompts.rename_tab) {
    return std::pair(
        std::string(i18n::pick(korean, {.ko = " 탭 이름 변경 ", .en = " Rename tab "})),
        i18n::format(korean, kNameBody, app.prompts.rename_tab->text));
  }
  if (app.prompts.close_tab_confirm) {
    return std::pair(
        std::string(i18n::pick(korean, {.ko = " 탭 닫기 확인 ", .en = " Confirm close tab "})),
        i18n::format(korean,
                     {.ko = "\n  '{}' 탭과 pane {}개를 종료합니다.\n\n  y 닫기 · n 또는 Esc 취소",
                      .en = "\n  Close tab '{}' and its {} panes.\n\n  y Close · n or Esc Cancel"},
                     app.prompts.close_tab_confirm->tab_name,
                     app.prompts.close_tab_confirm->pane_count));
  }
  return std::nullopt;
}

}  // namespace

void draw_text_viewer(tui::Frame& frame, const App& app) {
  const theme::ThemePalette& palette = app.look.theme_colors;
  if (!app.text_viewer || app.text_viewer->title.empty()) return;
  const tui::Rect box = layout::centered_percent(frame.area(), 82, 82);
  frame.render(tui::Clear{}, box);
  const tui::Block block = theme::themed_bordered_paragraph(
      palette, tui::Line(fmt::format(" {} ", app.text_viewer->title)));
  frame.render(tui::Paragraph(tui::Text(std::string_view(app.text_viewer->content)))
                   .with_block(block)
                   .with_scroll(app.text_viewer->scroll),
               box);
}

void draw_prompt(tui::Frame& frame, const App& app) {
  const theme::ThemePalette& palette = app.look.theme_colors;
  if (app.agent_launcher) return;
  auto texts = prompt_texts(app);
  if (!texts) return;
  theme::dim_cells(palette, frame.buffer(), frame.area());
  const tui::Rect box = layout::centered_percent(frame.area(), 76, 26);
  frame.render(tui::Clear{}, box);
  frame.render(tui::Paragraph(tui::Text(std::string_view(texts->second)))
                   .with_block(theme::themed_bordered_paragraph(
                       palette, tui::Line(std::move(texts->first)))),
               box);
}

}  // namespace tolvo::ui::render

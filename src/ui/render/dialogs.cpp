#include "ui/render/dialogs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "tui/geometry.hpp"
#include "tui/layout.hpp"
#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/theme.hpp"
#include "ui/render/layout.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text.hpp"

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

// The line cut into rows of at most `width` columns at its blanks (a word wider than a row is
// cut between characters; a character wider than a row is left out). Rows after the first are
// indented as the line is, when the row has room for more than the indent.
void wrap_line(std::vector<std::string>& rows, std::string_view line, std::size_t width) {
  if (tui::display_width(line) <= width) {
    rows.emplace_back(line);
    return;
  }
  const std::size_t blanks = std::min(line.find_first_not_of(' '), line.size());
  const std::string indent(blanks * 2 < width ? blanks : 0, ' ');
  std::string row = indent;
  bool row_has_word = false;
  auto flush = [&] {
    if (row_has_word) rows.push_back(std::exchange(row, indent));
    row_has_word = false;
  };
  std::string_view rest = line.substr(blanks);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(' '), rest.size());
    std::string_view word = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (word.empty()) continue;
    const std::size_t word_width = tui::display_width(word);
    if (row_has_word && tui::display_width(row) + 1 + word_width <= width) {
      row += ' ';
      row += word;
      continue;
    }
    flush();
    while (!word.empty()) {
      const std::size_t room = width - tui::display_width(row);
      auto [head, tail] = tui::split_at_width(word, room);
      if (head.empty()) {
        if (row_has_word) {
          flush();
          continue;
        }
        // Not even one character fits an empty row: it is left out.
        const std::size_t length = base::decode_utf8(word, 0).length;
        tail = word.substr(std::max<std::size_t>(length, 1));
      } else {
        row += head;
        row_has_word = true;
      }
      word = tail;
      if (!word.empty()) flush();
    }
  }
  flush();
}

// The body's rows at `width` columns; when they are more than `height`, the blank rows that only
// space them out go first, so the question and its keys stay.
std::vector<std::string> body_rows(std::string_view body, std::size_t width, std::size_t height) {
  std::vector<std::string> rows;
  if (width == 0) return rows;
  for (std::string_view line : text::split_lines(body))
    wrap_line(rows, line, width);
  if (rows.size() > height) {
    std::erase_if(rows, [](const std::string& row) {
      return row.find_first_not_of(' ') == std::string::npos;
    });
  }
  return rows;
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
  const tui::Rect area = frame.area();
  theme::dim_cells(palette, frame.buffer(), area);
  // A share of the screen, grown to hold every line (with a margin as wide as their indent) and
  // the borders, within the screen: the question and its keys are never cut away.
  constexpr std::size_t kBorders = 2;
  constexpr std::size_t kMargin = 2;
  const tui::Rect share = layout::centered_percent(area, 76, 26);
  std::size_t widest = 0;
  for (std::string_view line : text::split_lines(texts->second))
    widest = std::max(widest, tui::display_width(line));
  const auto width = static_cast<std::uint16_t>(std::min<std::size_t>(
      area.width, std::max<std::size_t>(share.width, widest + kBorders + kMargin)));
  const std::size_t inner_height = area.height > kBorders ? area.height - kBorders : 0;
  const std::vector<std::string> rows =
      body_rows(texts->second, width > kBorders ? width - kBorders : 0, inner_height);
  const auto height = static_cast<std::uint16_t>(std::min<std::size_t>(
      area.height, std::max<std::size_t>(share.height, rows.size() + kBorders)));
  const tui::Rect box = tui::centered(area, width, height);
  std::vector<tui::Line> lines;
  for (const std::string& row : rows)
    lines.emplace_back(row);
  frame.render(tui::Clear{}, box);
  frame.render(tui::Paragraph(tui::Text(std::move(lines)))
                   .with_block(theme::themed_bordered_paragraph(
                       palette, tui::Line(std::move(texts->first)))),
               box);
}

}  // namespace tolvo::ui::render

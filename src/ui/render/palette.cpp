// The command palette box: heading, query line, rule, the window of rows and the footer.

#include <fmt/format.h>

#include "tui/geometry.hpp"
#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/theme.hpp"
#include "ui/overlays/command_palette.hpp"
#include "ui/render/overlays.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui::render {

namespace {

using Key = theme::ThemeColorKey;

// One row: the label over a third of the width, the detail after it, the hint at the right.
tui::Line entry_line(const theme::ThemePalette& palette, const PaletteEntry& entry,
                     std::size_t width, bool selected) {
  const std::size_t third = width / 3;
  const std::size_t hint_width = tui::display_width(entry.hint);
  // The marker and a blank before the label, one blank after it, three before the hint.
  const std::size_t used = 2 + third + 1;
  // rest is what is left for the detail after the label part and the three columns kept before the
  // hint; for example, width 60 gives third 20, used 23 and rest 34.
  std::size_t rest = width > used + 3 ? width - used - 3 : 0;
  // The hint shows only when more than eight columns would remain beside it; the detail then gives
  // up the hint's width plus one blank, so rest 34 with a 5-column hint leaves the detail 28.
  const bool hint_fits = hint_width > 0 && rest > hint_width + 8;
  if (hint_fits) rest -= hint_width + 1;
  const std::string detail = text::truncate(text::flatten(entry.detail), rest);
  std::string hint;
  if (hint_fits) {
    // The detail is at most rest, so the gap is at least four columns and pushes the hint to the
    // row's right edge.
    const std::size_t gap = width - used - tui::display_width(detail) - hint_width;
    hint = std::string(gap > 0 ? gap : 0, ' ') + entry.hint;
  }
  const tui::Style base = selected ? tui::Style{}
                                         .with_fg(theme::color(palette, Key::kTextStrong))
                                         .with_bg(theme::color(palette, Key::kSelection))
                                   : tui::Style{}.with_fg(theme::color(palette, Key::kText));
  tui::Style label_style = base;
  if (selected) label_style = label_style.with(tui::Modifier::kBold);
  const tui::Style detail_style =
      selected ? base : tui::Style{}.with_fg(theme::color(palette, Key::kDim));
  // A check-mark hint is drawn in the verified colour on the row's background; any other hint
  // takes the detail's style.
  const tui::Style hint_style =
      entry.hint == "✓" ? base.with_fg(theme::color(palette, Key::kVerified)) : detail_style;
  // The label is flattened and fitted to the third; the "›" marker and the strong colour on the
  // selection background mark the selected row.
  tui::Line line({tui::Span(selected ? "› " : "  ", base),
                  tui::Span(text::fit(text::flatten(entry.label), third), label_style),
                  tui::Span(" ", base), tui::Span(detail, detail_style),
                  tui::Span(std::move(hint), hint_style)});
  // The highlight spans the whole row.
  const std::size_t drawn = line.width();
  if (drawn < width) line.spans.emplace_back(std::string(width - drawn, ' '), base);
  return line;
}

}  // namespace

void draw_command_palette(tui::Frame& frame, const App& app) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  // A closed palette draws nothing, and so does a frame for which command_palette::popup gives no
  // box.
  if (!app.command_palette) return;
  const auto box = command_palette::popup(frame.area());
  if (!box) return;
  // The left-edge blanking keeps a wide character beside the box from spilling over its left
  // border.
  open_popup(palette, frame, *box, true);
  const tui::Style body = tui::Style{}
                              .with_fg(theme::color(palette, Key::kText))
                              .with_bg(theme::color(palette, Key::kRaised));
  const tui::Block block = tui::Block::bordered().with_style(body).with_border_style(body);
  frame.render(block, *box);
  const tui::Rect inner = block.inner(*box);
  // The inner width in columns is the budget for every row drawn below.
  const std::size_t width = inner.width;

  put(frame, inner, 0,
      tui::Line({tui::Span("COMMANDS", tui::Style{}
                                           .with_fg(theme::color(palette, Key::kAccent))
                                           .with(tui::Modifier::kBold)),
                 tui::Span(fmt::format("   {}", i18n::pick(korean, {.ko = "명령과 작업",
                                                                    .en = "Commands and tasks"})),
                           tui::Style{}.with_fg(theme::color(palette, Key::kTextStrong)))}));
  const std::string& query = app.command_palette->query;
  // An empty query shows a dim search prompt in place of the text.
  if (query.empty()) {
    put(frame, inner, 1,
        tui::Line({tui::Span("› ", tui::Style{}.with_fg(theme::color(palette, Key::kAccent))),
                   tui::Span(std::string(i18n::pick(korean, {.ko = "명령이나 작업 이름 검색",
                                                             .en = "Search commands or tasks"})),
                             tui::Style{}.with_fg(theme::color(palette, Key::kDim)))}));
  } else {
    // A long query keeps its end in view, cut from its start to the width less the two-column
    // marker.
    put(frame, inner, 1,
        tui::Line({tui::Span("› ", tui::Style{}.with_fg(theme::color(palette, Key::kAccent))),
                   tui::Span(work_canvas::truncate_start(query, width > 2 ? width - 2 : 0),
                             tui::Style{}.with_fg(theme::color(palette, Key::kTextStrong)))}));
  }
  // One "─" per inner column, drawn as the rule on row 2 under the query.
  std::string rule;
  for (std::size_t i = 0; i < width; ++i)
    rule += "─";
  put(frame, inner, 2,
      tui::Line(std::move(rule), tui::Style{}.with_fg(theme::color(palette, Key::kDivider))));

  const std::vector<PaletteEntry> rows = command_palette::entries(app);
  // first and count are the window of entries that fits the box, as worked out by
  // command_palette::scroll_window.
  const auto [first, count] = command_palette::scroll_window(*app.command_palette, rows, *box);
  const std::size_t selected = command_palette::selected_index(*app.command_palette, rows);
  // Without an explicit selection no row is highlighted, even though selected_index still yields
  // an index.
  const bool any_selected = app.command_palette->selected.has_value();
  // kFirstRowOffset less one gives the first entry row in the inner area's numbering.
  constexpr std::uint16_t kFirstInnerRow = command_palette::kFirstRowOffset - 1;
  // With no entries but room in the window, the first entry row says that nothing matched.
  if (rows.empty() && count > 0) {
    put(frame, inner, kFirstInnerRow,
        tui::Line(std::string(i18n::pick(
                      korean, {.ko = "  검색 결과가 없습니다", .en = "  No matching results"})),
                  tui::Style{}.with_fg(theme::color(palette, Key::kDim))));
  }
  // The second bound stops at the end of the list if the window reaches past it.
  for (std::size_t k = 0; k < count && first + k < rows.size(); ++k) {
    const std::size_t index = first + k;
    put(frame, inner, static_cast<std::uint16_t>(kFirstInnerRow + k),
        entry_line(palette, rows[index], width, any_selected && index == selected));
  }
  // The footer, with the total number of entries, goes on the inner area's last row; the guard
  // keeps a zero height from wrapping the row number.
  if (inner.height > 0) {
    const std::string footer =
        i18n::format(korean,
                     {.ko = "↑↓ 선택 · Enter 실행 · Esc 닫기   {}개",
                      .en = "↑↓ Select · Enter Run · Esc Close   {} results"},
                     rows.size());
    put(frame, inner, static_cast<std::uint16_t>(inner.height - 1),
        tui::Line(text::truncate(footer, width),
                  tui::Style{}.with_fg(theme::color(palette, Key::kDim))));
  }
}

}  // namespace tolvo::ui::render

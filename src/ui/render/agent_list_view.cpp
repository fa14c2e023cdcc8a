// The agents list box: the scope line, two rows per agent pane, the footer.

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/theme.hpp"
#include "ui/overlays/agent_list.hpp"
#include "ui/overlays/directory_picker.hpp"
#include "ui/render/overlays.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui::render {

namespace {

using Key = theme::ThemeColorKey;

// The managed agent's name, or the program recognised on a shell's screen.
std::string agent_name_of(const proto::Pane& pane) {
  // A managed agent shows its trimmed configured name. For a shell, a kind recognised on its
  // terminal screen names it, else its own trimmed name.
  if (pane.agent.kind != proto::AgentKind::Shell) {
    return std::string(base::trim_unicode_whitespace(pane.agent.name));
  }
  if (auto kind = agent_screen::agent_kind(pane.terminal.contents)) {
    return std::string(agent_name(*kind));
  }
  return std::string(base::trim_unicode_whitespace(pane.agent.name));
}

// The line padded to the width, so that the highlight fills the row.
tui::Line filled(tui::Line line, std::size_t width, tui::Style style) {
  // Measured in display columns: a line drawn 25 wide in a width of 40 gets 15 spaces in the given
  // style, while a line already as wide or wider is returned unchanged.
  const std::size_t drawn = line.width();
  if (drawn < width) line.spans.emplace_back(std::string(width - drawn, ' '), style);
  return line;
}

}  // namespace

void draw_agent_list(tui::Frame& frame, const App& app) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  // Nothing is drawn while the list is closed.
  if (!app.agent_list) return;
  const auto rows = agent_list::entries(app.snapshot.session.workspaces);
  const tui::Rect box = agent_list::popup(frame.area(), rows.size());
  open_popup(palette, frame, box, true);
  const tui::Style body = tui::Style{}
                              .with_fg(theme::color(palette, Key::kTextStrong))
                              .with_bg(theme::color(palette, Key::kRaised));
  const tui::Block block =
      tui::Block::bordered(tui::BorderSet::kRounded)
          .with_title(tui::Line(
              std::string(i18n::pick(korean, {.ko = " 에이전트 목록 ", .en = " Agents "}))))
          .with_title_style(body)
          .with_border_style(tui::Style{}.with_fg(theme::color(palette, Key::kAccent)))
          .with_style(body);
  frame.render(block, box);
  const tui::Rect inner = block.inner(box);
  const std::size_t width = inner.width;
  // first and count give the window of rows that fits the box.
  const auto [first, count] = work_canvas::agent_list_popup(app, box, rows.size());

  std::string count_line;
  // An empty list shows a count of 0. Otherwise the range is 1-based: 12 rows with first 4 and
  // count 5 show "12 agents · 5–9", and a count of 0 shows "0–0".
  if (rows.empty()) {
    count_line = i18n::format(korean, {.ko = "{}개", .en = "{} agents"}, 0);
  } else {
    const std::size_t last = std::min(first + count, rows.size());
    count_line = i18n::format(korean, {.ko = "{}개 · {}–{}", .en = "{} agents · {}–{}"},
                              rows.size(), count > 0 ? first + 1 : 0, count > 0 ? last : 0);
  }
  bool selection_gone = false;
  // The selection counts as gone only when a pane id is selected and no row has it any more.
  if (app.agent_list->pane_id) {
    selection_gone = std::none_of(rows.begin(), rows.end(), [&](const agent_list::AgentListRow& r) {
      return r.pane->id == *app.agent_list->pane_id;
    });
  }
  const std::string scope =
      selection_gone
          ? std::string(i18n::pick(korean, {.ko = " 선택 항목 종료 · ↑↓ 다시 선택",
                                            .en = " Selected item exited · ↑↓ Reselect"}))
          : i18n::format(korean, {.ko = " 전체 작업 공간 · {}", .en = " All workspaces · {}"},
                         count_line);
  put(frame, inner, 0, tui::Line(text::truncate(scope, width), body));

  // Agent rows start one row above agent_list::kFirstRowOffset inside the border; row 0 holds the
  // scope line.
  constexpr std::uint16_t kFirstInnerRow = agent_list::kFirstRowOffset - 1;
  // The empty-list message is drawn only when the box has room below the scope line.
  if (rows.empty() && inner.height > kFirstInnerRow) {
    put(frame, inner, kFirstInnerRow,
        tui::Line(text::truncate(i18n::pick(korean, {.ko = " 감지된 에이전트가 없습니다",
                                                     .en = " No agents detected"}),
                                 width),
                  tui::Style{}.with_fg(theme::color(palette, Key::kDim))));
  }
  std::optional<std::string> selected = app.agent_list->pane_id;
  // With no pane chosen yet, the first row is highlighted.
  if (!selected && !rows.empty()) selected = rows.front().pane->id;
  // The loop stops at count or at the end of the rows, whichever comes first.
  for (std::size_t k = 0; k < count && first + k < rows.size(); ++k) {
    const agent_list::AgentListRow& row = rows[first + k];
    const proto::Pane& pane = *row.pane;
    const bool is_selected = selected && pane.id == *selected;
    const tui::Style style = is_selected ? tui::Style{}
                                               .with_fg(theme::color(palette, Key::kTextStrong))
                                               .with_bg(theme::color(palette, Key::kSelection))
                                               .with(tui::Modifier::kBold)
                                         : tui::Style{}.with_fg(theme::color(palette, Key::kText));
    const std::string folder =
        pane.working_dir.empty() ? std::string(i18n::pick(korean, {.ko = "작업 위치 미확인",
                                                                   .en = "Working folder unknown"}))
                                 : directory_picker::display_path(pane.working_dir);
    // Indices are shown 1-based: workspace 0, tab 1, pane 2 read "1.2.3".
    const std::string head =
        fmt::format("{}.{}.{} {} · {}", row.workspace_index + 1, row.tab_index + 1,
                    row.pane_index + 1, agent_name_of(pane), folder);
    // Two rows per agent: k = 0 draws at kFirstInnerRow and k = 1 two rows lower.
    const auto y = static_cast<std::uint16_t>(kFirstInnerRow + 2 * k);
    put(frame, inner, y,
        filled(tui::Line({tui::Span(text::truncate(text::flatten(head), width), style)}), width,
               style));
    const bool managed = pane.agent.kind != proto::AgentKind::Shell;
    const std::string origin(
        managed ? i18n::pick(korean, {.ko = "관리 실행", .en = "Managed launch"})
                : i18n::pick(korean, {.ko = "화면 감지", .en = "Screen detected"}));
    const std::string activity = text::flatten(pane_activity_label(korean, pane).value_or(""));
    const std::string second = fmt::format("  {} ", activity);
    const std::size_t second_width = tui::display_width(second);
    tui::Line line2;
    // When the activity part alone fills the width, the origin label is dropped. Otherwise the
    // origin is truncated into the columns left and drawn in the stronger colour.
    if (second_width >= width) {
      line2 = tui::Line({tui::Span(text::truncate(second, width), style)});
    } else {
      line2 = tui::Line({tui::Span(second, style),
                         tui::Span(text::truncate(origin, width - second_width),
                                   style.with_fg(theme::color(palette, Key::kTextStrong)))});
    }
    put(frame, inner, static_cast<std::uint16_t>(y + 1), filled(std::move(line2), width, style));
  }
  // The key hint is drawn on the last inner row, only when the box has more than one inner row.
  if (inner.height > 1) {
    put(frame, inner, static_cast<std::uint16_t>(inner.height - 1),
        tui::Line(
            text::truncate(i18n::pick(korean, {.ko = " ↑↓ 이동 · Enter 창 이동 · Esc 닫기",
                                               .en = " ↑↓ Move · Enter Open pane · Esc Close"}),
                           width),
            tui::Style{}.with_fg(theme::color(palette, Key::kDim))));
  }
}

}  // namespace tolvo::ui::render

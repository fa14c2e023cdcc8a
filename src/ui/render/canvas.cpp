// The work canvas: the sidebar, the tab strip and the panes of the current tab.

#include <fmt/format.h>

#include <algorithm>

#include "tui/buffer.hpp"
#include "tui/geometry.hpp"
#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/config/theme.hpp"
#include "ui/render/pane_status.hpp"
#include "ui/render/parts.hpp"
#include "ui/render/sidebar.hpp"
#include "ui/render/sidebar_rows.hpp"
#include "ui/render/terminal_text.hpp"
#include "ui/state/agent_labels.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui::render {

namespace {

using Key = theme::ThemeColorKey;
using tui::Modifier;
using tui::saturating_add;
using tui::saturating_sub;
using tui::Span;
using tui::Style;

using theme::color;
using theme::fg;

// With n of 0 the result is empty; reserving first avoids reallocation for long rules.
std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  out.reserve(piece.size() * n);
  for (std::size_t i = 0; i < n; ++i)
    out += piece;
  return out;
}

void line_at(tui::Frame& frame, tui::Rect area, tui::Line line) {
  frame.render(tui::Paragraph(tui::Text(std::move(line))), area);
}

// ---- Compact sidebar ----

// A project in 5 columns: its number and a dot in the colour of what waits in it.
tui::Line compact_workspace_line(const App& app, const proto::Workspace& w, std::size_t index) {
  // Scans every pane of every tab: current if it holds the focused pane, pending if any request
  // for one of its panes is pending, done if any pane has an unseen completion notice. The dot
  // colour prefers pending over done over current, but the dot glyph only appears for pending or
  // done.
  const theme::ThemePalette& palette = app.look.theme_colors;
  bool pending = false;
  bool done = false;
  bool current = false;
  for (const auto& tab : w.tabs) {
    for (const auto& pane : tab.panes) {
      current = current || pane.id == app.focused_pane;
      for (const auto& r : app.snapshot.requests)
        pending = pending || (r.status == proto::RequestState::Pending && r.pane_id == pane.id);
      if (app.completion_marks) {
        auto it = app.completion_marks->notices.find(pane.id);
        done = done || (it != app.completion_marks->notices.end() && it->second.unseen);
      }
    }
  }
  const Key dot = pending   ? Key::kBlocked
                  : done    ? Key::kVerified
                  : current ? Key::kAccent
                            : Key::kDim;
  Style number =
      current ? fg(palette, Key::kTextStrong).with(Modifier::kBold) : fg(palette, Key::kText);
  if (current) number = number.with_bg(color(palette, Key::kRaised));
  // The index is right-aligned in two places after a blank and fitted to 3 columns; the dot part
  // fills the other 2 of the 5.
  return tui::Line(std::vector<Span>{Span(text::fit(fmt::format(" {:>2}", index), 3), number),
                                     Span(pending || done ? " ●" : "  ", fg(palette, dot))});
}

void draw_compact_sidebar(tui::Frame& frame, const App& app, tui::Rect area) {
  const theme::ThemePalette& palette = app.look.theme_colors;
  const auto& workspaces = app.snapshot.session.workspaces;
  std::vector<tui::Line> lines;
  lines.emplace_back(text::fit(" tv", 5), fg(palette, Key::kAccent).with(Modifier::kBold));
  // Three rows are fixed (header, up marker, down marker), so h - 3 rows remain for projects, and
  // a sidebar under 4 rows shows none.
  const std::size_t h = area.height;
  const std::size_t visible = h >= 4 ? std::min(h - 3, workspaces.size()) : 0;
  std::size_t focused = 0;
  // If the focused pane is in no workspace, focused stays 0 and the window starts at the top.
  for (std::size_t i = 0; i < workspaces.size(); ++i) {
    for (const auto& tab : workspaces[i].tabs)
      for (const auto& pane : tab.panes)
        if (pane.id == app.focused_pane) focused = i;
  }
  std::size_t first = 0;
  if (visible > 0) {
    // Centres the focused project: with h = 13, half = 5, so focused 8 gives first = 3. The clamp
    // keeps the last page full, and visible never exceeds the count, so the subtraction cannot
    // wrap.
    const std::size_t half = (h - 3) / 2;
    first = focused > half ? focused - half : 0;
    first = std::min(first, workspaces.size() - visible);
  }
  // The hidden projects on each side go to scroll_marker, which draws the arrow rows.
  std::vector<const proto::Workspace*> above;
  std::vector<const proto::Workspace*> below;
  for (std::size_t i = 0; i < workspaces.size(); ++i) {
    if (i < first) above.push_back(&workspaces[i]);
    if (i >= first + visible) below.push_back(&workspaces[i]);
  }
  lines.push_back(sidebar::scroll_marker(app, above, "▴"));
  for (std::size_t i = first; i < first + visible; ++i)
    lines.push_back(compact_workspace_line(app, workspaces[i], i + 1));
  lines.push_back(sidebar::scroll_marker(app, below, "▾"));
  frame.render(tui::Paragraph(tui::Text(std::move(lines))), area);
}

// ---- Panes ----

std::string_view state_label(bool korean, AgentStatusClass cls) {
  // The table is indexed by the enum value, so its entries must follow AgentStatusClass's
  // declaration order and number kAgentStatusClassCount.
  static constexpr base::Text kLabels[kAgentStatusClassCount] = {
      {.ko = "작업 중", .en = "Working"},
      {.ko = "입력 대기", .en = "Awaiting input"},
      {.ko = "답변 필요", .en = "Reply needed"},
      {.ko = "승인 필요", .en = "Approval needed"},
      {.ko = "검토 필요", .en = "Review needed"},
      {.ko = "검증 중", .en = "Verifying"},
      {.ko = "검증 완료", .en = "Verified"},
      {.ko = "완료 보고", .en = "Reported complete"},
      {.ko = "예외 수락", .en = "Exception accepted"},
      {.ko = "확인 필요", .en = "Needs attention"},
      {.ko = "오류", .en = "Error"},
      {.ko = "종료", .en = "Exited"},
      {.ko = "상태 미확인", .en = "Status unknown"},
      {.ko = "실행 중", .en = "Running"}};
  return i18n::pick(korean, kLabels[static_cast<std::size_t>(cls)]);
}

const proto::TaskRecord* task_of(const std::vector<proto::TaskRecord>& tasks,
                                 const proto::Pane& pane) {
  // Returns the first task for the pane, or null if none.
  for (const auto& t : tasks)
    if (t.pane_id == pane.id) return &t;
  return nullptr;
}

void draw_selection(const theme::ThemePalette& palette, tui::Frame& frame,
                    const SelectionSnapshot& sel, tui::Rect content) {
  tui::Buffer& buf = frame.buffer();
  // sel.grid is a frozen row-major copy of the content, sel.content.width cells per row. The clip
  // keeps drawing inside both the pane and the buffer while rows still index the grid from
  // sel.content.
  const tui::Rect area = sel.content.intersection(content).intersection(buf.area());
  // Orders the endpoints so a selection dragged upward or leftward marks the same range; both ends
  // are inclusive.
  const bool cursor_first =
      sel.cursor.line < sel.anchor.line ||
      (sel.cursor.line == sel.anchor.line && sel.cursor.column < sel.anchor.column);
  const SelectionPoint start = cursor_first ? sel.cursor : sel.anchor;
  const SelectionPoint end = cursor_first ? sel.anchor : sel.cursor;
  const tui::Style marked =
      Style{}.with_fg(color(palette, Key::kInk)).with_bg(color(palette, Key::kAccent));
  for (std::uint16_t y = area.y; y < area.bottom(); ++y) {
    const std::size_t r = y - sel.content.y;
    // Adding the scroll offset puts rows in the same line numbering as the selection points, while
    // columns are compared as absolute screen x.
    const std::int64_t line = std::int64_t{sel.scroll_offset} + static_cast<std::int64_t>(r);
    // The frozen row, written as one line of cells.
    std::vector<Span> spans;
    for (std::uint16_t x = sel.content.x; x < sel.content.right(); ++x) {
      const tui::Cell& cell = sel.grid[r * sel.content.width + (x - sel.content.x)];
      // Continuation cells are skipped because the wide character before them already covers their
      // columns.
      if (cell.is_continuation()) continue;
      const tui::CellStyle cs = cell.style();
      // without(~cs.modifiers) clears any modifier the cell lacks, so the span reproduces the
      // cell's style exactly before the mark is patched in.
      Style style = Style{}.with_fg(cs.fg).with_bg(cs.bg).with(cs.modifiers).without(~cs.modifiers);
      const bool after_start = line > start.line || (line == start.line && x >= start.column);
      const bool before_end = line < end.line || (line == end.line && x <= end.column);
      if (after_start && before_end) style = style.patch(marked);
      spans.emplace_back(std::string(cell.symbol().empty() ? " " : cell.symbol()), style);
    }
    frame.render(tui::Paragraph(tui::Text(tui::Line(std::move(spans)))),
                 tui::Rect{sel.content.x, y, sel.content.width, 1}.intersection(area));
  }
}

void draw_exit_card(const theme::ThemePalette& palette, bool korean, tui::Frame& frame,
                    const proto::Pane& pane, tui::Rect content) {
  // The card is at most 8 rows tall, gets the hint lines only when taller than 4, and is 4 columns
  // wider than its widest line up to the content width. It is centred both ways within the
  // content.
  const std::uint16_t height = std::min<std::uint16_t>(content.height, 8);
  const std::vector<std::string> lines = exit_card_lines(korean, pane, height > 4);
  std::size_t widest = 0;
  for (const auto& l : lines)
    widest = std::max(widest, tui::display_width(l));
  const auto width = static_cast<std::uint16_t>(std::min<std::size_t>(content.width, widest + 4));
  const tui::Rect card{saturating_add(content.x, (content.width - width) / 2),
                       saturating_add(content.y, (content.height - height) / 2), width, height};
  std::vector<tui::Line> text;
  // Blank lines above the text centre it vertically inside the card.
  const std::size_t pad = height > lines.size() ? (height - lines.size()) / 2 : 0;
  for (std::size_t i = 0; i < pad; ++i)
    text.emplace_back("");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    Style style =
        i == 0 ? fg(palette, Key::kTextStrong).with(Modifier::kBold) : fg(palette, Key::kText);
    if (i == 1) style = fg(palette, Key::kDim);
    text.emplace_back(lines[i], style);
  }
  // Clearing first erases the terminal text underneath so it cannot show through.
  frame.render(tui::Clear{}, card);
  frame.render(
      tui::Paragraph(tui::Text(std::move(text)))
          .with_block(tui::Block().with_style(
              Style{}.with_fg(color(palette, Key::kText)).with_bg(color(palette, Key::kPanel))))
          .with_alignment(tui::Alignment::kCenter),
      card);
}

void draw_pane(tui::Frame& frame, const App& app, const work_canvas::PaneRectEntry& entry,
               std::uint64_t now) {
  const theme::ThemePalette& palette = app.look.theme_colors;
  const proto::Pane& pane = *entry.pane;
  const tui::Rect r = entry.rect;
  // Later steps draw title, info row, rail, screen, selection and exit card in that order, and
  // each overwrites what came before.
  if (r.empty()) return;
  const bool focused = pane.id == app.focused_pane;
  const bool exited = pane.runtime.process_status == proto::ProcessStatus::Exited;

  frame.render(
      tui::Block().with_style(fg(palette, Key::kText).with_bg(color(palette, Key::kBackground))),
      r);

  // Title row: marker, position, state badge, title.
  const tui::Rect title_row{r.x, r.y, r.width, 1};
  frame.render(tui::Block().with_style(Style{}.with_bg(color(palette, Key::kPanel))), title_row);
  const PaneStatus status = render::status_for_pane(app, pane, now);
  const std::string position = fmt::format(" {}", entry.position);
  const std::size_t position_width = tui::display_width(position);
  // The badge may use everything but the position text and the marker column; a leading "~ " marks
  // an inferred status.
  const std::size_t badge_room = r.width > position_width + 1 ? r.width - position_width - 1 : 0;
  const std::string badge = work_canvas::truncate_start(
      fmt::format(" {}● {} ", status.inferred ? "~ " : "",
                  state_label(app.look.language_korean, status.status_class)),
      badge_room);
  const std::size_t badge_width = tui::display_width(badge);
  const std::size_t title_room = r.width > badge_width + 7 ? r.width - badge_width - 7 : 0;
  const std::string title =
      work_canvas::truncate_start(text::flatten(work_canvas::pane_title(pane)), title_room);
  line_at(
      frame, title_row,
      tui::Line(std::vector<Span>{
          focused ? Span("▌", fg(palette, Key::kAccent)) : Span("│", fg(palette, Key::kDivider)),
          Span(position, focused ? fg(palette, Key::kTextStrong) : fg(palette, Key::kDim)),
          Span(badge, Style{}
                          .with_fg(status.color)
                          .with_bg(color(palette, Key::kRaised))
                          .with(Modifier::kBold)),
          Span("  "),
          Span(title, focused ? fg(palette, Key::kTextStrong).with(Modifier::kBold)
                              : fg(palette, Key::kText))}));

  // Information row of tall panes.
  if (r.height >= 12 && r.width > 4) {
    const std::string info = fmt::format(
        "{}  ·  {}  │  {}", text::flatten(agent_list::row_label(app.look.language_korean, pane)),
        text::flatten(pane.working_dir),
        verification_text(app.look.language_korean, app.snapshot.tasks, pane));
    line_at(frame, {saturating_add(r.x, 2), saturating_add(r.y, 1), saturating_sub(r.width, 4), 1},
            tui::Line(text::truncate(info, r.width - 4u), fg(palette, Key::kDim)));
  }

  // Left rail.
  const Style rail = focused ? fg(palette, Key::kBorder) : fg(palette, Key::kDivider);
  // The rail runs from under the title to the pane's bottom, in the border colour for the focused
  // pane.
  for (std::uint16_t y = saturating_add(r.y, 1); y < r.bottom(); ++y)
    line_at(frame, {r.x, y, 1, 1}, tui::Line("│", rail));

  // Screen and cursor.
  const tui::Rect content = work_canvas::content_rect(r);
  // An exited pane's page offers its earlier output (PgUp): its history shows as a live
  // pane's does, around the card; only the cursor belongs to a live program alone.
  const bool own_view = ui_state::own_view(app, pane.id);
  // Only a pane scrolled back shows history. history_views holds the opposite: panes that input
  // put back on their live screen, whose late viewport replies are ignored. A live screen larger
  // than the content shows the part that holds its cursor.
  const work_canvas::PaneView view = work_canvas::pane_view(app, pane, content.size());
  if (!content.empty()) {
    const proto::TerminalSnapshot& screen = *view.screen;
    terminal_text::draw(screen, content, frame.buffer(), view.origin);
    // The cursor is shown only for this pane's own live view with the cursor visible and inside
    // the viewport, since origin is the viewport's top left in screen coordinates. For example,
    // cursor column 90, origin 10 and width 80 give 80, which is not under 80, so no cursor is
    // set.
    if (own_view && !exited && !view.history && !screen.cursor_hidden &&
        screen.cursor_col >= view.origin.x && screen.cursor_row >= view.origin.y &&
        screen.cursor_col - view.origin.x < content.width &&
        screen.cursor_row - view.origin.y < content.height) {
      frame.set_cursor(
          saturating_add(content.x, static_cast<std::uint16_t>(screen.cursor_col - view.origin.x)),
          saturating_add(content.y, static_cast<std::uint16_t>(screen.cursor_row - view.origin.y)));
    }
  }

  // The selection is drawn after the terminal text so its highlight lies on top.
  if (app.selection && app.selection->pane_id == pane.id) {
    draw_selection(palette, frame, *app.selection, content);
  }

  // The exit card is drawn last so it covers both history and selection.
  if (exited && r.height >= 12 && content.height > 1)
    draw_exit_card(palette, app.look.language_korean, frame, pane, content);
}

}  // namespace

std::vector<std::string> exit_card_lines(bool korean, const proto::Pane& pane, bool tall) {
  std::vector<std::string> lines;
  const auto& code = pane.runtime.exit_code;
  // The first line gives the exit code, or says it is unknown.
  lines.push_back(code ? i18n::format(korean, {.ko = "종료 코드 {c}", .en = "Exit code {c}"},
                                      fmt::arg("c", *code))
                       : std::string(i18n::pick(
                             korean, {.ko = "종료 코드 미확인", .en = "Exit code unknown"})));
  // Only an exit code of exactly 0 reads "Program exited"; a nonzero or unknown code reads
  // "Program finished".
  lines.emplace_back(
      code == 0u
          ? i18n::pick(korean, {.ko = "프로그램이 종료되었습니다", .en = "Program exited"})
          : i18n::pick(korean, {.ko = "프로그램 실행이 끝났습니다", .en = "Program finished"}));
  // Tall cards add a blank line and three hint lines.
  if (tall) {
    lines.emplace_back("");
    lines.emplace_back(i18n::pick(korean, {.ko = "이 창에는 실행 중인 셸이 없습니다.",
                                           .en = "No shell is running in this pane."}));
    lines.emplace_back(i18n::pick(korean, {.ko = "Enter 새 터미널 · a 에이전트 실행",
                                           .en = "Enter New terminal · a Launch agent"}));
    lines.emplace_back(i18n::pick(korean, {.ko = "Esc 전체 보기 · PgUp 이전 출력",
                                           .en = "Esc Overview · PgUp Previous output"}));
  }
  return lines;
}

std::string verification_text(bool korean, const std::vector<proto::TaskRecord>& tasks,
                              const proto::Pane& pane) {
  const proto::TaskRecord* task = task_of(tasks, pane);
  // Each text begins with a blank, which separates it from the "│" before it in the pane's info
  // row.
  if (task == nullptr) return std::string(i18n::pick(korean, {.ko = " 검증 —", .en = " Checks —"}));
  const auto& v = task->verify;
  switch (v.status) {
    case proto::VerifyStatus::Untracked:
      return std::string(
          i18n::pick(korean, {.ko = " 검증 — · 추적 안 함", .en = " Checks — · not tracked"}));
    case proto::VerifyStatus::Pending:
      return i18n::format(
          korean, {.ko = " 검증 {}/{} · evidence 미제출", .en = " Checks {}/{} · evidence missing"},
          v.proven, v.total);
    case proto::VerifyStatus::Passed:
      return i18n::format(
          korean, {.ko = " 검증 {}/{} · evidence 제출", .en = " Checks {}/{} · evidence submitted"},
          v.proven, v.total);
    case proto::VerifyStatus::Failed:
      return i18n::format(korean, {.ko = " 검증 {}/{} · 실패", .en = " Checks {}/{} · failed"},
                          v.proven, v.total);
    // kCount is no real status and falls through to an empty string.
    case proto::VerifyStatus::kCount:
      break;
  }
  return {};
}

void draw_sidebar(tui::Frame& frame, const App& app, tui::Rect area) {
  const theme::ThemePalette& palette = app.look.theme_colors;
  frame.render(
      tui::Block().with_style(fg(palette, Key::kText).with_bg(color(palette, Key::kPanel))), area);
  // Only a collapsed sidebar at compact width draws the numbered column. A wider collapsed sidebar
  // draws full rows scoped to its peek value.
  if (area.width <= work_canvas::kCompactSidebarWidth && app.sidebar.collapsed) {
    draw_compact_sidebar(frame, app, area);
    return;
  }
  const std::optional<std::string> scope =
      app.sidebar.collapsed ? app.sidebar.peek : std::optional<std::string>();
  frame.render(tui::Paragraph(tui::Text(sidebar_rows::into_lines(app, area.height, scope))), area);
}

void draw_tab_strip(tui::Frame& frame, const App& app, tui::Rect strip) {
  const theme::ThemePalette& palette = app.look.theme_colors;
  frame.render(tui::Block(), strip);
  if (strip.empty()) return;
  // The second strip row, when present, carries a divider rule, and the active tab's underline is
  // drawn over it.
  const std::uint16_t rule_y = saturating_add(strip.y, 1);
  const bool two_rows = strip.height >= 2;
  if (two_rows)
    line_at(frame, {strip.x, rule_y, strip.width, 1},
            tui::Line(repeat("─", strip.width), fg(palette, Key::kDivider)));
  const std::uint64_t now = app.now_ms();
  const work_canvas::TabStrip tabs = work_canvas::tab_strip(app, strip);
  for (const auto& cell : tabs.cells) {
    bool recent = false;
    bool pending = false;
    for (const auto& pane : cell.tab->panes) {
      auto poll = app.text_polls.find(pane.id);
      if (poll == app.text_polls.end()) continue;
      // A poll counts as recent while it is younger than the poll interval. When the request time
      // is not before now, the elapsed time is taken as 0 instead of a wrapped subtraction.
      recent = recent || (poll->second.requested && (now > poll->second.requested_at_ms
                                                         ? now - poll->second.requested_at_ms
                                                         : 0) < agent_screen::kTextPollIntervalMs);
      pending = pending || poll->second.refresh_pending;
    }
    Style style = cell.active ? fg(palette, Key::kTextStrong)
                                    .with_bg(color(palette, Key::kRaised))
                                    .with(Modifier::kBold)
                              : fg(palette, Key::kText);
    // A recent poll gets a filled highlight; otherwise a pending refresh gets only an underline.
    if (recent) {
      style = style.patch(Style{}
                              .with_fg(color(palette, Key::kInk))
                              .with_bg(color(palette, Key::kVerified))
                              .with(Modifier::kBold));
    } else if (pending) {
      style = style.patch(fg(palette, Key::kVerified).with(Modifier::kUnderlined));
    }
    line_at(frame, cell.rect, tui::Line(cell.title, style));
    if (cell.active && two_rows) {
      line_at(frame, {cell.rect.x, rule_y, cell.rect.width, 1},
              tui::Line(repeat("▔", cell.rect.width), fg(palette, Key::kAccent)));
    }
  }
  // The overflow markers are drawn after the tabs, so they cover the ends of the strip.
  if (tabs.hidden_left)
    line_at(frame, {strip.x, strip.y, 3, 1}, tui::Line(" ‹ ", fg(palette, Key::kDim)));
  if (tabs.hidden_right) {
    line_at(frame, {saturating_sub(strip.right(), 3), strip.y, 3, 1},
            tui::Line(" › ", fg(palette, Key::kDim)));
  }
}

void draw_panes(tui::Frame& frame, const App& app, tui::Rect area) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  const auto entries = work_canvas::pane_rects(area, app);
  // With no pane rectangles, text is shown only when the chosen workspace has no tabs. That
  // workspace is the focused pane's, or else the first one; in every other case the area stays
  // blank.
  if (entries.empty()) {
    const auto& workspaces = app.snapshot.session.workspaces;
    const proto::Workspace* w = ui_state::find_workspace_of_pane(workspaces, app.focused_pane);
    if (w == nullptr && !workspaces.empty()) w = &workspaces.front();
    if (w != nullptr && w->tabs.empty()) {
      const std::string message = i18n::format(
          korean,
          {.ko = "\n  {}\n\n  열린 탭이 없습니다 · {}로 새 탭을 만드세요.",
           .en = "\n  {}\n\n  No open tabs · {} to create a tab."},
          text::flatten(w->name),
          keymap::binding_label(app.look.language_korean, app.settings.keymap, KeyAction::kNewTab));
      frame.render(tui::Paragraph(tui::Text(std::string_view(message), fg(palette, Key::kDim))),
                   area);
    }
    return;
  }
  const std::uint64_t now = app.now_ms();
  for (const auto& entry : entries)
    draw_pane(frame, app, entry, now);
  // Switcher arrows are drawn over the panes. The next arrow's width decides between padded and
  // bare glyphs for both arrows.
  if (auto sw = work_canvas::pane_switcher(area, app)) {
    const Style arrows =
        fg(palette, Key::kAccent).with_bg(color(palette, Key::kPanel)).with(Modifier::kBold);
    const bool wide = sw->next_rect.width >= 3;
    if (sw->previous_rect)
      line_at(frame, *sw->previous_rect, tui::Line(wide ? " ‹ " : "‹", arrows));
    if (sw->label)
      line_at(frame, sw->label_rect,
              tui::Line(*sw->label,
                        fg(palette, Key::kTextStrong).with_bg(color(palette, Key::kPanel))));
    line_at(frame, sw->next_rect, tui::Line(wide ? " › " : "›", arrows));
  }
}

void draw_work_canvas(tui::Frame& frame, const App& app, const work_canvas::CanvasArea& area) {
  // The sidebar is skipped when its area is empty; the tab strip and panes are always drawn, in
  // that order.
  if (!area.sidebar.empty()) draw_sidebar(frame, app, area.sidebar);
  draw_tab_strip(frame, app, area.tab_strip);
  draw_panes(frame, app, area.panes);
}

}  // namespace tolvo::ui::render

// The agent launcher form and, in its place while open, its folder picker.

#include <fmt/format.h>

#include <algorithm>

#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/theme.hpp"
#include "ui/overlays/directory_picker.hpp"
#include "ui/render/layout.hpp"
#include "ui/render/overlays.hpp"
#include "ui/state/agent_labels.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui::render {

namespace {

using Key = theme::ThemeColorKey;

// `status_room`: the columns of the status line after its indent, inside the box's borders.
std::string form_text(const App& app, const LauncherState& form, std::uint16_t frame_width,
                      std::size_t status_room) {
  const bool korean = app.look.language_korean;
  // An out-of-range profile_index yields no profile, so the name and provider fields below show as
  // empty rather than indexing past the list.
  const AgentProfile* profile =
      form.profile_index < form.profiles.size() ? &form.profiles[form.profile_index] : nullptr;
  const std::string profile_name = profile ? text::flatten(profile->name) : std::string();
  const std::string provider = profile ? proto::display_name(profile->kind) : std::string();
  // The focused field gets ">" and every other field a space of the same width, so the labels stay
  // aligned as focus moves.
  auto marker = [&](LauncherField f) { return form.focus == f ? ">" : " "; };
  // The path gets 76 percent of the frame width, matching the 76 percent box that draw_launcher
  // opens, less 14 columns kept for the borders and the field label; a frame of 100 columns leaves
  // 76 - 14 = 62 columns, and any frame under 19 columns leaves none.
  const std::size_t cwd_room =
      std::min<std::size_t>(std::size_t{frame_width} * 76 / 100, 65535) > 14
          ? std::min<std::size_t>(std::size_t{frame_width} * 76 / 100, 65535) - 14
          : 0;
  // Truncating from the start keeps the end of the path, the folder actually chosen, in view.
  const std::string cwd = work_canvas::truncate_start(
      directory_picker::display_path(text::flatten(form.cwd)), cwd_room);
  std::string status;
  std::string help;
  // While a spawn is pending, its message replaces both an error and the budget line, and the
  // editing help gives way to what happens next.
  if (form.waiting_for_spawn) {
    status =
        i18n::pick(korean, {.ko = "supervisor 응답 대기 중…", .en = "Waiting for supervisor…"});
    help = i18n::pick(korean, {.ko = "생성 요청 처리 중 · 완료되면 새 탭으로 이동합니다",
                               .en = "Creating task · the new tab opens when ready"});
  } else {
    if (form.error) {
      status =
          i18n::format(korean, {.ko = "오류: {}", .en = "Error: {}"}, text::flatten(*form.error));
    } else if (app.snapshot.spawn_budget.max_active_agents > 0) {
      const proto::SpawnBudgetSnapshot& budget = app.snapshot.spawn_budget;
      status = i18n::format(
          korean,
          {.ko = "작업 탭 추가 · 실행 중 {}/{} · 공간당 최대 {}개 · 한도 도달 시 대기",
           .en = "Add task tab · {}/{} running · max {} per workspace · queues when "
                 "full"},
          budget.active_agents, budget.max_active_agents, budget.max_agents_per_workspace);
    } else {
      status =
          i18n::pick(korean, {.ko = "작업 탭 추가 · worker 1개", .en = "Add task tab · 1 worker"});
    }
    // The help lines start with two spaces after each newline so they line up with the status
    // line's two-space indent in the template below.
    help = i18n::pick(
        korean,
        {.ko = "cwd에서 Tab 자동완성 · Ctrl+P 폴더 찾기\n  Ctrl+U 지우기 · ~/ 상대 경로 지원\n  "
               "Tab/Shift-Tab 필드 · Enter 실행 · Esc 취소",
         .en = "Tab completes cwd · Ctrl+P Find folder\n  Ctrl+U Clear · ~/ and relative paths "
               "supported\n  Tab/Shift-Tab Field · Enter Run · Esc Cancel"});
  }
  // An error is as long as what it names: cut at the border, the line ends with "…".
  status = text::truncate(status, status_room);
  // Each placeholder fills one field line in order; the three markers go before name, cwd and DAX
  // slug, the only fields that take focus here.
  return i18n::format(
      korean,
      {.ko = "\n  profile  [{}]  ↑/↓ 변경\n  provider {}\n\n {}name     {}\n {}cwd      "
             "{}\n {}DAX slug {}\n  placement 현재 프로젝트의 새 작업 탭\n\n  {}\n  {}",
       .en = "\n  profile  [{}]  ↑/↓ Change\n  provider {}\n\n {}name     {}\n {}cwd      "
             "{}\n {}DAX slug {}\n  placement New task tab in the current project\n\n  "
             "{}\n  {}"},
      profile_name, provider, marker(LauncherField::kName), text::flatten(form.name),
      marker(LauncherField::kCwd), cwd, marker(LauncherField::kDaxSlug),
      text::flatten(form.dax_slug), status, help);
}

void draw_picker(const theme::ThemePalette& palette, bool korean, tui::Frame& frame,
                 const DirectoryPickerState& picker) {
  // The picker supplies no box when the frame has no room for it, and then nothing is drawn at
  // all, not even the dimmed backdrop.
  const auto box = directory_picker::popup(frame.area());
  if (!box) return;
  open_popup(palette, frame, *box, false);
  const tui::Block block =
      tui::Block::bordered()
          .with_title(tui::Line(std::string(
              i18n::pick(korean, {.ko = "작업 폴더 찾기", .en = "Find working folder"}))))
          .with_title_style(tui::Style{}
                                .with_fg(theme::color(palette, Key::kTextStrong))
                                .with(tui::Modifier::kBold))
          .with_border_style(tui::Style{}.with_fg(theme::color(palette, Key::kBorder)))
          .with_style(tui::Style{}
                          .with_fg(theme::color(palette, Key::kText))
                          .with_bg(theme::color(palette, Key::kPanel)));
  frame.render(block, *box);
  const tui::Rect inner = block.inner(*box);
  const std::size_t width = inner.width;
  const tui::Style dim = tui::Style{}.with_fg(theme::color(palette, Key::kDim));

  const std::string current_label(i18n::pick(korean, {.ko = "현재 ", .en = "Current "}));
  const std::size_t label_width = tui::display_width(current_label);
  // Row 0 shows the folder being browsed; truncating from the start keeps its last components,
  // with the label's width taken out of the room first.
  put(frame, inner, 0,
      tui::Line({tui::Span(current_label, dim),
                 tui::Span(work_canvas::truncate_start(
                     directory_picker::display_path(text::flatten(picker.root)),
                     width > label_width ? width - label_width : 0))}));
  // Two columns are kept for the "/ " prompt, so the query and its prefix fill the row exactly.
  const std::string query =
      work_canvas::truncate_start(text::flatten(picker.query), width > 2 ? width - 2 : 0);
  put(frame, inner, 1,
      tui::Line({tui::Span("/ ", tui::Style{}.with_fg(theme::color(palette, Key::kAccent))),
                 tui::Span(query, tui::Style{}.with_fg(theme::color(palette, Key::kTextStrong)))}));
  if (inner.height > 1) {
    // The cursor sits just after the typed query but is clamped to the last column of the inner
    // area, so a long query cannot push it onto the border.
    const std::size_t x = std::min<std::size_t>(inner.x + 2 + tui::display_width(query),
                                                inner.right() > 0 ? inner.right() - 1u : 0u);
    frame.set_cursor(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(inner.y + 1));
  }

  const std::size_t count = directory_picker::visible_rows(*box);
  const std::size_t first = directory_picker::first_visible(picker, *box);
  // Candidate rows start at the picker's first-row offset less one, the row inside the border
  // where the list begins.
  constexpr std::uint16_t kFirstInnerRow = directory_picker::kFirstRowOffset - 1;
  // With no candidates the first list row says so, but only when the box has at least one list row
  // for it.
  if (picker.candidates.empty() && count > 0) {
    put(frame, inner, kFirstInnerRow,
        tui::Line(text::truncate(i18n::pick(korean, {.ko = "일치하는 폴더가 없습니다",
                                                     .en = "No matching folders"}),
                                 width),
                  dim));
  }
  // Rows run from the scroll position for at most count rows and stop at the last candidate; with
  // first 3, count 5 and 6 candidates, indexes 3 to 5 are drawn.
  for (std::size_t k = 0; k < count && first + k < picker.candidates.size(); ++k) {
    const std::size_t index = first + k;
    const bool selected = index == picker.selected;
    const std::string path = work_canvas::truncate_start(
        directory_picker::display_path(text::flatten(picker.candidates[index])),
        width > 2 ? width - 2 : 0);
    const tui::Style style = selected ? tui::Style{}
                                            .with_fg(theme::color(palette, Key::kAccent))
                                            .with_bg(theme::color(palette, Key::kSelection))
                                            .with(tui::Modifier::kBold)
                                      : tui::Style{}.with_fg(theme::color(palette, Key::kText));
    // The "› " marker and the two-space blank have the same width, matching the two columns taken
    // from the path's room.
    std::string row = (selected ? "› " : "  ") + path;
    row = text::fit(row, width);
    put(frame, inner, static_cast<std::uint16_t>(kFirstInnerRow + k), tui::Line(row, style));
  }
  // A picker error takes the place of the candidate count on the second-to-last row, drawn in the
  // failure colour.
  if (inner.height >= 2) {
    std::string count_line =
        picker.error ? text::flatten(*picker.error)
                     : i18n::format(korean,
                                    {.ko = "{}개 경로 · 최근 프로젝트 / zoxide / 하위 폴더",
                                     .en = "{} paths · recent projects / zoxide / "
                                           "subfolders"},
                                    picker.candidates.size());
    put(frame, inner, static_cast<std::uint16_t>(inner.height - 2),
        tui::Line(text::truncate(count_line, width),
                  picker.error ? tui::Style{}.with_fg(theme::color(palette, Key::kFailed)) : dim));
  }
  // The key hints always take the last inner row.
  put(frame, inner, static_cast<std::uint16_t>(inner.height - 1),
      tui::Line(
          text::truncate(
              i18n::pick(korean, {.ko = "↑↓ 선택 · → 하위 폴더 · Enter 적용 · Esc 취소",
                                  .en = "↑↓ Select · → Subfolder · Enter Apply · Esc Cancel"}),
              width),
          dim));
}

}  // namespace

void draw_launcher(tui::Frame& frame, const App& app) {
  const theme::ThemePalette& palette = app.look.theme_colors;
  // With no launcher open, nothing is drawn.
  if (!app.agent_launcher) return;
  const LauncherState& form = *app.agent_launcher;
  // An open folder picker replaces the form entirely rather than drawing over it.
  if (form.directory_picker) {
    draw_picker(palette, app.look.language_korean, frame, *form.directory_picker);
    return;
  }
  const tui::Rect box = layout::centered_percent(frame.area(), 76, 76);
  open_popup(palette, frame, box, false);
  // Four columns come off the box width: the two borders and the two-space indent before the
  // status text.
  const std::size_t status_room = box.width > 4 ? box.width - 4u : 0u;
  frame.render(
      tui::Paragraph(
          tui::Text(std::string_view(form_text(app, form, frame.area().width, status_room))))
          .with_block(theme::themed_bordered_paragraph(palette, tui::Line(" Agent Launcher "))),
      box);
}

}  // namespace tolvo::ui::render

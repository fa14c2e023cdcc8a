// The header rows and the status row around every page.

#include <fmt/format.h>

#include "tui/geometry.hpp"
#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/config/theme.hpp"
#include "ui/render/brand.hpp"
#include "ui/render/pane_status.hpp"
#include "ui/render/parts.hpp"
#include "ui/render/status_line.hpp"
#include "ui/state/agent_labels.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/app.hpp"
#include "ui/state/key_guard.hpp"
#include "ui/state/text.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui::render {

namespace {

using Key = theme::ThemeColorKey;

// The link state's word, also the notice that leaves the status row to the focused agent.
constexpr base::Text kConnected = {.ko = "연결됨", .en = "Connected"};
using tui::Modifier;
using tui::saturating_add;
using tui::saturating_sub;
using tui::Span;
using tui::Style;

using theme::color;
using theme::fg;

// Sums the panes of every tab. The header uses it for one workspace, or adds it up over all
// workspaces on the home page.
std::size_t count_panes(const proto::Workspace& w) {
  std::size_t n = 0;
  for (const auto& tab : w.tabs)
    n += tab.panes.size();
  return n;
}

// Both the header title and the "CANVAS" badge depend on this test: canvas mode with the home page
// open.
bool on_home_page(const App& app) {
  return app.view_mode == ViewMode::kCanvas && app.home.open;
}

// Wraps a single line in a paragraph. It renders unstyled and left-aligned unless told otherwise.
void paragraph(tui::Frame& frame, tui::Rect area, tui::Line line, Style style = {},
               tui::Alignment alignment = tui::Alignment::kLeft) {
  frame.render(
      tui::Paragraph(tui::Text(std::move(line))).with_style(style).with_alignment(alignment), area);
}

// The counters as spans, in the five-counter or the compact form.
std::vector<Span> counter_spans(const App& app, const status_line::StatusCounters& c,
                                bool compact) {
  const theme::ThemePalette& palette = app.look.theme_colors;
  // Formats a count into the localized label in the client's language.
  auto span = [&app](base::Text text, std::size_t n, Style style) {
    return Span(i18n::format(app.look.language_korean, text, n), style);
  };
  // A zero count is drawn dim, so only counters that have something show their own colour.
  auto by_count = [&](std::size_t n, Key key) {
    return n > 0 ? fg(palette, key) : fg(palette, Key::kDim);
  };
  // The review counter turns inverted (ink on the review colour) only while attention_flash is 4
  // or 2 and there is something to review; at any other value it keeps its normal colour.
  const bool flash =
      (app.notices.attention_flash == 4 || app.notices.attention_flash == 2) && c.review > 0;
  const Style review =
      flash ? Style{}.with_fg(color(palette, Key::kInk)).with_bg(color(palette, Key::kReview))
            : by_count(c.review, Key::kReview);
  // The compact form drops Working and Done. Reply is always in the blocked colour, even at zero,
  // and Error is added only when non-zero.
  if (compact) {
    std::vector<Span> spans = {
        span({.ko = " 응답{} ", .en = " Reply {} "}, c.reply, fg(palette, Key::kBlocked)),
        span({.ko = "검토{} ", .en = "Review {} "}, c.review, by_count(c.review, Key::kReview))};
    if (c.failed > 0)
      spans.push_back(
          span({.ko = "오류{} ", .en = "Error {} "}, c.failed, fg(palette, Key::kFailed)));
    return spans;
  }
  // The full form has all five counters, each dimmed at zero; Review takes the flashing style
  // worked out above.
  return {
      span({.ko = " 작업{} ", .en = " Working {} "}, c.working, by_count(c.working, Key::kWorking)),
      span({.ko = "응답{} ", .en = "Reply {} "}, c.reply, by_count(c.reply, Key::kBlocked)),
      span({.ko = "검토{} ", .en = "Review {} "}, c.review, review),
      span({.ko = "완료{} ", .en = "Done {} "}, c.done, by_count(c.done, Key::kVerified)),
      span({.ko = "오류{} ", .en = "Error {} "}, c.failed, by_count(c.failed, Key::kFailed))};
}

// Sums the display widths of the spans, which decides which counter form fits the row.
std::size_t spans_width(const std::vector<Span>& spans) {
  std::size_t w = 0;
  for (const auto& s : spans)
    w += s.width();
  return w;
}

// The middle of the status row: the focused agent, or the counters and the notice.
// A notice with nothing to say beyond the connection itself.
bool quiet_notice(bool korean, std::string_view notice) {
  // The Korean word is accepted in either language, so a stored "연결됨" also counts as quiet when
  // the client shows English.
  return notice.empty() || notice == kConnected.ko || notice == i18n::pick(korean, kConnected);
}

// The notice in `width` columns, a blank on either side; too long, it is cut at its end. A count
// of keys held back that ends it stays whole: what changed is shortened before it, or left out.
std::string fitted_notice(const App& app, const std::string& notice, std::size_t width) {
  const std::string padded = " " + notice + " ";
  const std::string count = key_guard::held_count_shown(app);
  // With no held-key count, or when the padded notice fits whole, the notice is simply cut at its
  // end.
  if (count.empty() || tui::display_width(padded) <= width) return text::truncate(padded, width);
  const std::string kept = " · " + count + " ";
  // The " · N " suffix is kept whole and the notice is shortened ahead of it. This requires the
  // notice to be longer than the count in bytes, and two columns to remain beside the suffix.
  if (notice.size() > count.size() && tui::display_width(kept) + 2 <= width) {
    return text::truncate_keeping(padded, kept, width);
  }
  // Too narrow even for that, so only the padded count is shown, cut to the width.
  return text::truncate(" " + count + " ", width);
}

tui::Line middle_line(const App& app, const work_canvas::FrameLayout& layout, std::size_t width) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  const std::string notice = text::flatten(ui_state::shown_notice(app));
  const proto::Pane* focused =
      ui_state::find_pane(app.snapshot.session.workspaces, app.focused_pane);
  const bool quiet = quiet_notice(korean, notice);
  // The focused agent replaces counters and notice only on the canvas, with no prefix pending and
  // home closed, when the layout is wide or a compact pane is open, the notice is quiet, and the
  // focused pane exists and has an agent icon.
  if (app.view_mode == ViewMode::kCanvas && !app.prefix_pending && !app.home.open &&
      (!layout.narrow || app.layout.compact_pane_open) && quiet && focused != nullptr &&
      agent_list::icon(*focused)) {
    const PaneStatus status = render::status_for_pane(app, *focused, app.now_ms());
    // The flattened agent label is followed by its status text, and the whole line is truncated to
    // the width.
    const std::string text = fmt::format(
        " {} · {}", text::flatten(agent_list::row_label(korean, *focused)), status.text);
    return tui::Line(text::truncate(text, width));
  }
  // The counters give way to the notice as the key hints do: five, compact, none.
  const status_line::StatusCounters c = status_line::counters(app.snapshot, app.now_ms());
  const std::size_t notice_width = tui::display_width(notice);
  std::vector<Span> spans = counter_spans(app, c, false);
  // The +2 covers the blank that fitted_notice puts on each side of the notice. Example: width 60,
  // full counters 50 columns, notice 10: 50+10+2=62 exceeds 60, so the compact form is tried next.
  if (width < spans_width(spans) + notice_width + 2) {
    spans = counter_spans(app, c, true);
    if (width < spans_width(spans) + notice_width + 2) spans.clear();
  }
  const std::size_t used = spans_width(spans);
  // The notice gets whatever columns the counters leave. With an empty notice, or no room left,
  // the row holds the counters alone.
  if (!notice.empty() && used < width) {
    spans.emplace_back(fitted_notice(app, notice, width - used), fg(palette, Key::kDim));
  }
  return tui::Line(std::move(spans));
}

}  // namespace

// Draws the logo, the "tolvo / title" line, a right-aligned connection and pane summary, and, with
// two header rows, a rule under them.
void draw_header(tui::Frame& frame, const App& app, const work_canvas::FrameLayout& layout) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  const tui::Rect area = frame.area();
  const std::uint16_t inner = layout.inner_width;
  const auto& workspaces = app.snapshot.session.workspaces;
  std::string title;
  std::size_t count = 0;
  std::string action;
  KeyAction action_key = KeyAction::kOverview;
  // On the home page, the title names the canvas, panes are counted across all workspaces, and the
  // key shown opens the command palette.
  if (on_home_page(app)) {
    title = i18n::pick(korean, {.ko = "작업 캔버스", .en = "Work canvas"});
    for (const auto& w : workspaces)
      count += count_panes(w);
    action = i18n::pick(korean, {.ko = "명령", .en = "Commands"});
    action_key = KeyAction::kCommandPalette;
  } else {
    const proto::Workspace* w = ui_state::find_workspace_of_pane(workspaces, app.focused_pane);
    // With no workspace holding the focused pane, the first workspace is used; with none at all, a
    // generic title is shown.
    if (w == nullptr && !workspaces.empty()) w = &workspaces.front();
    if (w != nullptr) {
      title = text::flatten(w->name);
      count = count_panes(*w);
    } else {
      title = i18n::pick(korean, {.ko = "작업 공간", .en = "Workspace"});
    }
    action = i18n::pick(korean, {.ko = "전체 보기", .en = "Overview"});
  }
  const std::string connection(
      app.connected ? i18n::pick(korean, kConnected)
                    : i18n::pick(korean, {.ko = "연결 확인", .en = "Checking connection"}));
  std::string right;
  // Below 100 inner columns, the right side shows only the pane count; wider rows add the
  // connection state and the action's key binding.
  if (inner < 100) {
    right = i18n::format(korean, {.ko = "패널 {}  ", .en = "{} panes  "}, count);
  } else {
    const std::string key =
        keymap::binding_label(app.look.language_korean, app.settings.keymap, action_key);
    right =
        i18n::format(korean, {.ko = "{}  ·  패널 {}    {} {} ", .en = "{}  ·  {} panes    {} {} "},
                     connection, count, key, action);
  }
  // The right side never takes more than half the inner width.
  const auto right_width =
      static_cast<std::uint16_t>(std::min<std::size_t>(tui::display_width(right), inner / 2));
  // The title starts six columns in, past the logo, which is drawn at most four columns wide.
  const std::uint16_t lead = std::min<std::uint16_t>(6, inner);
  const std::uint16_t y = area.y;

  brand::draw_logo(palette, frame,
                   {layout.inner_x, y, std::min<std::uint16_t>(4, inner), layout.header_rows},
                   brand::LogoStyle{1, color(palette, Key::kBackground)});
  const std::uint16_t title_room = saturating_sub(saturating_sub(inner, right_width), lead);
  // The title itself is cut to inner width minus the right side minus 18, or to nothing when that
  // would be negative. Example: inner 80, right 30 gives 32 columns.
  const std::size_t title_width = inner > right_width + 18u ? inner - right_width - 18u : 0;
  paragraph(frame, {saturating_add(layout.inner_x, lead), y, title_room, 1},
            tui::Line(std::vector<Span>{
                Span("tolvo", fg(palette, Key::kTextStrong).with(Modifier::kBold)),
                Span("   /   ", fg(palette, Key::kAccentSecondary)),
                Span(text::truncate(title, title_width), fg(palette, Key::kDim))}));
  paragraph(frame,
            {saturating_sub(saturating_add(layout.inner_x, inner), right_width), y, right_width, 1},
            tui::Line(right), fg(palette, Key::kDim), tui::Alignment::kRight);
  // The rule runs from the lead column to the inner edge, so it sits under the title and the right
  // side but not under the logo.
  if (layout.header_rows >= 2) {
    std::string rule;
    for (std::uint16_t i = lead; i < inner; ++i)
      rule += "─";
    paragraph(frame,
              {saturating_add(layout.inner_x, lead), saturating_add(y, 1),
               saturating_sub(inner, lead), 1},
              tui::Line(rule, fg(palette, Key::kDivider)));
  }
}

// A pending prefix wins over everything, then the home page, then the view mode.
std::string status_badge(const App& app) {
  const bool korean = app.look.language_korean;
  if (app.prefix_pending) {
    return keymap::key_label(app.settings.keymap.prefix.key, app.settings.keymap.prefix.modifiers) +
           " PREFIX";
  }
  if (on_home_page(app)) return "CANVAS";
  switch (app.view_mode) {
    case ViewMode::kCanvas:
      if (app.sidebar.zoomed) return "ZOOM";
      if (app.home.focus_mode) return "FOCUS";
      // In a canvas shown in a frame, the badge names the focused pane's workspace tab; otherwise
      // the canvas is a list.
      if (ui_state::canvas_in_frame(app.layout, app.home)) {
        return text::flatten(status_line::workspace_tab_badge(app.snapshot, app.focused_pane));
      }
      return std::string(i18n::pick(korean, {.ko = "목록", .en = "List"}));
    case ViewMode::kInbox:
      return "INBOX";
    case ViewMode::kTaskQueue:
      return "QUEUE";
    case ViewMode::kTextViewer:
      return "INSPECT";
  }
  // Reached only for a view mode the switch does not list.
  return {};
}

// Lays out the status row left to right as badge, middle line, and key hints, and sizes each from
// what the others leave.
void draw_status_line(tui::Frame& frame, const App& app, const work_canvas::FrameLayout& layout) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  const std::uint16_t inner = layout.inner_width;
  // Requires layout.status_row to hold a value.
  const std::uint16_t y = *layout.status_row;

  std::string hint = status_line::hint_text(app, layout.narrow);
  // When hints take more than half the row: outside the plain canvas, or in a terminal under 65
  // columns, the narrow hint form is used; otherwise the hints shrink to the Search and Detach
  // keys only.
  if (tui::display_width(hint) > inner / 2u) {
    if (app.home.open || app.home.focus_mode || app.view_mode != ViewMode::kCanvas ||
        app.layout.terminal_width < 65) {
      hint = status_line::hint_text(app, true);
    } else {
      hint = i18n::format(
          korean, {.ko = "{} 검색 · {} 분리", .en = "{} Search · {} Detach"},
          keymap::binding_label(app.look.language_korean, app.settings.keymap,
                                KeyAction::kCommandPalette),
          keymap::binding_label(app.look.language_korean, app.settings.keymap, KeyAction::kQuit));
    }
  }
  const std::size_t quarter = inner / 4u;
  // The badge is cut from its start to a quarter of the inner width, less its two blanks. Example:
  // inner 40 gives a quarter of 10, so at most 8 columns plus the blanks.
  const std::string badge =
      " " + work_canvas::truncate_start(status_badge(app), quarter >= 2 ? quarter - 2 : 0) + " ";
  const auto badge_width =
      static_cast<std::uint16_t>(std::min<std::size_t>(tui::display_width(badge), inner));
  const std::size_t room = inner - badge_width;
  // With a prefix pending, the hints switch to their narrow form when they do not fit beside the
  // badge.
  if (app.prefix_pending && room < tui::display_width(hint)) {
    hint = status_line::hint_text(app, true);
  }
  // A notice says what is now (a pane showing its history, a refusal, keys held back); the key
  // hints and the counters are always there. Where the row cannot hold them all, the hints give
  // way to the notice, then the counters (in the middle line).
  const std::string notice = text::flatten(ui_state::shown_notice(app));
  std::size_t hint_room = room;
  // Only a notice that is not quiet, with no prefix pending, can take room from the hints. Its
  // width counts its two blanks, and the +1 is the hint's leading blank. Example: room 70, notice
  // 30 (32 with blanks), hint 40: 32+40+1=73 exceeds 70, so hint_room becomes 38.
  if (!app.prefix_pending && !quiet_notice(korean, notice)) {
    const std::size_t notice_width = tui::display_width(notice) + 2;
    if (notice_width + tui::display_width(hint) + 1 > room) {
      hint_room = room - std::min(room, notice_width);
    }
  }
  // With zero room the hints vanish; otherwise they are cut, leading blank included, to their
  // room.
  hint = hint_room == 0 ? std::string() : text::truncate(" " + hint, hint_room);
  const auto hint_width = static_cast<std::uint16_t>(tui::display_width(hint));
  // The middle line takes every column the badge and hints leave, and middle_line picks its
  // counter form to fit that width.
  const auto middle_width = static_cast<std::uint16_t>(room - hint_width);

  const Style panel = Style{}.with_bg(color(palette, Key::kPanel));
  // While a prefix is pending, the badge stands out in ink on the accent colour; otherwise it sits
  // on the panel background.
  const Style badge_style =
      app.prefix_pending
          ? Style{}
                .with_fg(color(palette, Key::kInk))
                .with_bg(color(palette, Key::kAccent))
                .with(Modifier::kBold)
          : fg(palette, Key::kText).with_bg(color(palette, Key::kPanel)).with(Modifier::kBold);
  paragraph(frame, {layout.inner_x, y, badge_width, 1}, tui::Line(badge), badge_style);
  const std::uint16_t middle_x = saturating_add(layout.inner_x, badge_width);
  // The middle line and the hints are both patched with the panel background, so the row reads as
  // one band.
  paragraph(frame, {middle_x, y, middle_width, 1}, middle_line(app, layout, middle_width),
            fg(palette, Key::kText).patch(panel));
  paragraph(
      frame, {saturating_add(middle_x, middle_width), y, hint_width, 1}, tui::Line(hint),
      (app.prefix_pending ? fg(palette, Key::kTextStrong) : fg(palette, Key::kDim)).patch(panel));
}

}  // namespace tolvo::ui::render

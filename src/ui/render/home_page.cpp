// The home page: the project list, the page head with the live counts, the grid of preview
// cards and the footer.

#include <fmt/format.h>

#include <algorithm>

#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/config/theme.hpp"
#include "ui/pages/home.hpp"
#include "ui/render/ai_preview.hpp"
#include "ui/render/brand.hpp"
#include "ui/render/cards.hpp"
#include "ui/render/parts.hpp"
#include "ui/render/review_panel.hpp"
#include "ui/state/app.hpp"
#include "ui/state/visits.hpp"

namespace tolvo::ui::render {

namespace {

using theme::ThemeColorKey;

using theme::color;

// Gives a one-row rect at row y of the area, moved right by inset and narrowed by as much. An
// inset at or past the width gives zero width. Callers check y against the height themselves.
tui::Rect row_of(tui::Rect area, std::uint16_t y, std::uint16_t inset = 0) {
  return tui::Rect{static_cast<std::uint16_t>(area.x + inset),
                   static_cast<std::uint16_t>(area.y + y),
                   static_cast<std::uint16_t>(area.width > inset ? area.width - inset : 0), 1};
}

// Paints fg and bg over the whole area by rendering an empty block with that style.
void fill(tui::Frame& frame, tui::Rect area, tui::Color fg, tui::Color bg) {
  frame.render(tui::Block().with_style(tui::Style{}.with_fg(fg).with_bg(bg)), area);
}

// Draws, top to bottom: a heading, two blank rows, an "All projects" row, then one row per
// workspace. It then adds the logo near the bottom when there is room, and a key guide when the
// list is tall. The selected row is drawn bold in accent colours. "All projects" is the selected
// row when no project is chosen.
void draw_project_list(tui::Frame& frame, const App& app, tui::Rect list) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  fill(frame, list, color(palette, ThemeColorKey::kText), color(palette, ThemeColorKey::kPanel));
  struct Row {
    std::string text;
    bool selected = false;
  };
  std::vector<Row> rows;
  rows.push_back({std::string(i18n::pick(korean, {.ko = "모든 프로젝트", .en = "All projects"})),
                  !app.home.selected_project});
  for (const auto& workspace : app.snapshot.session.workspaces) {
    std::size_t panes = 0;
    for (const auto& tab : workspace.tabs)
      panes += tab.panes.size();
    // The number after each workspace name is the sum of panes over all of its tabs.
    rows.push_back({fmt::format(" {}  {}", workspace.name, panes),
                    app.home.selected_project && *app.home.selected_project == workspace.id});
  }
  // Two columns are kept free on the right of every row.
  const std::uint16_t width = list.width > 2 ? list.width - 2 : 0;
  std::uint16_t y = 0;
  auto line = [&](std::string_view text, tui::Color fg, tui::Color bg, bool bold) {
    // Rows past the list height are skipped, and y only advances when a row is drawn.
    if (y >= list.height) return;
    const tui::Rect r = row_of(list, y++);
    fill(frame, r, fg, bg);
    cards::draw_line(frame, tui::Rect{r.x, r.y, width, 1}, text, fg, bold);
  };
  // The key guide is the client's own text: cut, it keeps its leading blank and key column.
  auto guide_line = [&](std::string_view text) {
    if (y >= list.height) return;
    const tui::Rect r = row_of(list, y++);
    fill(frame, r, color(palette, ThemeColorKey::kText), color(palette, ThemeColorKey::kPanel));
    cards::draw_hint(frame, tui::Rect{r.x, r.y, width, 1}, text,
                     color(palette, ThemeColorKey::kText));
  };
  line(" PROJECTS", color(palette, ThemeColorKey::kAccentSecondary),
       color(palette, ThemeColorKey::kPanel), true);
  y = static_cast<std::uint16_t>(y + 2);
  for (const Row& row : rows) {
    line(row.text, color(palette, row.selected ? ThemeColorKey::kAccent : ThemeColorKey::kText),
         color(palette, row.selected ? ThemeColorKey::kAccentSoft : ThemeColorKey::kPanel),
         row.selected);
  }
  const std::uint16_t used = y;
  // The logo needs a list taller than 11 rows with at least 10 rows left below the drawn rows. It
  // takes 6 rows starting 9 above the bottom, and the word goes 2 above the bottom. Example:
  // height 30 puts the logo on rows 21–26 and the word on row 28.
  if (list.height > 11 && list.height >= used + 10) {
    const std::uint16_t logo_x =
        static_cast<std::uint16_t>(list.x + (list.width > 12 ? (list.width - 12) / 2 : 0));
    const std::uint16_t logo_y = static_cast<std::uint16_t>(list.y + list.height - 3 - 6);
    brand::draw_logo(palette, frame, tui::Rect{logo_x, logo_y, 12, 6},
                     brand::LogoStyle{3, color(palette, ThemeColorKey::kPanel)});
    const std::string word = "tolvo";
    const std::uint16_t word_x =
        static_cast<std::uint16_t>(list.x + (list.width > 5 ? (list.width - 5) / 2 : 0));
    cards::draw_line(frame,
                     tui::Rect{word_x, static_cast<std::uint16_t>(list.y + list.height - 2),
                               std::min<std::uint16_t>(5, list.width), 1},
                     word, color(palette, ThemeColorKey::kTextStrong), false);
  }
  // The guide starts two rows below the last drawn row and needs at least 18 rows. guide_line
  // stops at the list's bottom, so a short list drops its last entries.
  if (list.height >= 18) {
    y = static_cast<std::uint16_t>(y + 2);
    static constexpr base::Text kGuide[] = {
        {.ko = " 이어서 작업하기", .en = " Continue working"},
        {.ko = " Enter  선택한 터미널", .en = " Enter  Selected terminal"},
        {.ko = " /      작업 검색", .en = " /      Search tasks"},
        {.ko = " i      확인할 요청", .en = " i      Pending requests"},
        {.ko = " a      에이전트 실행", .en = " a      Launch agent"}};
    for (base::Text guide : kGuide)
      guide_line(i18n::pick(korean, guide));
  }
}

// Only requests still Pending count, whatever other states the snapshot holds.
std::size_t open_requests(const App& app) {
  return static_cast<std::size_t>(std::count_if(
      app.snapshot.requests.begin(), app.snapshot.requests.end(),
      [](const proto::RequestRecord& r) { return r.status == proto::RequestState::Pending; }));
}

// With the head at least 48 wide and the body at least 4 rows, an 8-wide logo takes the left. The
// text then starts 10 columns in, leaving a 2-column gap.
void draw_head(tui::Frame& frame, const App& app, tui::Rect head, std::uint16_t body_height,
               const std::vector<home::Card>& cards) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  tui::Rect text = head;
  if (head.width >= 48 && body_height >= 4) {
    brand::draw_logo(palette, frame,
                     tui::Rect{head.x, head.y, 8, std::min<std::uint16_t>(4, head.height)},
                     brand::LogoStyle{2, color(palette, ThemeColorKey::kBackground)});
    text = row_of(head, 0, 10);
    // row_of returns one row, so the height is restored. The checks below use text.height to
    // decide which of the three lines fit.
    text.height = head.height;
  }
  std::string title;
  // The title is the search text while searching, else the selected workspace's name, else "All
  // tasks". If the selected id matches no workspace, the title stays empty.
  if (app.home.search_active) {
    title = i18n::format(korean, {.ko = "검색 · {}", .en = "Search · {}"}, app.home.search);
  } else if (app.home.selected_project) {
    for (const auto& w : app.snapshot.session.workspaces)
      if (w.id == *app.home.selected_project) title = w.name;
  } else {
    title = i18n::pick(korean, {.ko = "모든 작업", .en = "All tasks"});
  }
  cards::draw_line(frame, row_of(text, 0), title, color(palette, ThemeColorKey::kTextStrong), true);
  // A card counts as updated when visits::has_new_activity reports new activity for its pane. Each
  // card is expected to carry a pane, since it is dereferenced here.
  const std::size_t updated = static_cast<std::size_t>(
      std::count_if(cards.begin(), cards.end(), [&](const home::Card& card) {
        return visits::has_new_activity(app.home.visits, app.snapshot, *card.pane);
      }));
  const std::size_t requests = open_requests(app);
  std::string counts;
  // When nothing is updated, the updated count is left out and an Enter hint takes its place.
  if (updated > 0) {
    counts = i18n::format(
        korean,
        {.ko = "{}개 작업 · {}개 새 활동 · {}개 요청", .en = "{} tasks · {} updated · {} requests"},
        cards.size(), updated, requests);
  } else {
    counts = i18n::format(korean,
                          {.ko = "{}개 작업 · {}개 요청 · Enter로 이어서 작업",
                           .en = "{} tasks · {} requests · Enter to continue"},
                          cards.size(), requests);
  }
  if (text.height > 1)
    cards::draw_line(frame, row_of(text, 1), counts, color(palette, ThemeColorKey::kText), false);
  if (text.height > 2) {
    std::string third;
    const std::size_t queued = app.snapshot.spawn_queue.size();
    // With tasks waiting to spawn, the third line shows their count and the key bound to the tasks
    // view. Otherwise it shows whether the session is connected or the screen is the last one
    // received.
    if (queued > 0) {
      const std::string key =
          keymap::binding_label(app.look.language_korean, app.settings.keymap, KeyAction::kTasks);
      third = i18n::format(
          korean, {.ko = "실행 대기 {}개 · {} → q로 확인", .en = "{} queued · {} → q to view"},
          queued, key);
    } else {
      third = app.connected
                  ? i18n::pick(korean, {.ko = "● 세션 연결됨 · 작업은 화면 밖에서도 계속됩니다",
                                        .en = "● Connected · tasks continue in the background"})
                  : i18n::pick(korean, {.ko = "○ 연결 확인 중 · 마지막 수신 화면",
                                        .en = "○ Checking connection · last received screen"});
    }
    cards::draw_line(frame, row_of(text, 2), third, color(palette, ThemeColorKey::kDim), false);
  }
  // The cursor goes right after the title as it is displayed (cut to the text width) and is held
  // within the last column, so typing appears where the cursor sits.
  if (app.home.search_active && text.width > 3) {
    // Where the next character goes: after the title as drawn, label and typed text.
    const std::size_t shown = tui::display_width(cards::cut(title, text.width));
    frame.set_cursor(
        static_cast<std::uint16_t>(text.x + std::min<std::size_t>(shown, text.width - 1u)), text.y);
  }
}

// The message depends on state: connecting, a search with no results, or nothing yet to show.
// While connecting the hint stays default-constructed, so no second line is drawn.
void draw_empty(tui::Frame& frame, const App& app, tui::Rect area) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  if (area.height == 0) return;
  base::Text title;
  base::Text hint{};
  if (!app.connected) {
    title = {.ko = "세션을 연결하고 있습니다", .en = "Connecting to sessions"};
  } else if (!app.home.search.empty()) {
    title = {.ko = "검색 결과가 없습니다", .en = "No matching results"};
    hint = {.ko = "Esc  검색 해제 · /  다시 검색", .en = "Esc  Clear search · /  Search again"};
  } else {
    title = {.ko = "다음 작업을 시작하세요", .en = "Start your next task"};
    hint = {.ko = "a  에이전트 실행 · p  명령 찾기", .en = "a  Launch agent · p  Find command"};
  }
  // The title goes one row above the middle and the hint just below it. Height 10 puts them on
  // rows 4 and 5; heights 1 to 3 put the title on row 0.
  const std::uint16_t y = static_cast<std::uint16_t>(area.height / 2 > 0 ? area.height / 2 - 1 : 0);
  cards::draw_line(frame, row_of(area, y, 2), i18n::pick(korean, title),
                   color(palette, ThemeColorKey::kTextStrong), true);
  if (!hint.ko.empty() && y + 1 < area.height)
    cards::draw_line(frame, row_of(area, static_cast<std::uint16_t>(y + 1), 2),
                     i18n::pick(korean, hint), color(palette, ThemeColorKey::kDim), false);
}

}  // namespace

// The project list is drawn first when the layout gives it room, then the head with the card
// counts. Next comes the empty message, the review panel alone, or the card grid with the review
// column. The footer's range comes last. first and last stay 0 when nothing is listed, which
// suppresses the range.
void draw_home_page(tui::Frame& frame, const App& app, tui::Rect body) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  const home::PageLayout layout = home::page_layout(body);
  const tui::Rect content = layout.content;
  if (!layout.project_list.empty()) draw_project_list(frame, app, layout.project_list);
  const std::vector<home::Card> cards = home::cards(korean, app.home, app.snapshot);
  draw_head(frame, app, layout.head, body.height, cards);
  const tui::Rect area = layout.cards;
  const std::size_t selected = home::selected_index(app.home, cards);
  std::size_t first = 0;
  std::size_t last = 0;
  if (cards.empty()) {
    draw_empty(frame, app, area);
  } else if (app.home.review_panel_focus) {
    // The panel shows one card: the footer's range names just that one.
    review_panel::draw(frame, app, area, cards[selected]);
    first = selected;
    last = selected + 1;
  } else {
    // list_window picks the cards that fit in the area's columns around the selection. The loop
    // stops at whichever runs out first, the window's slots or the cards, and last ends one past
    // the final card drawn.
    const work_canvas::ListWindow window = work_canvas::list_window(area, layout.columns, selected);
    first = window.first;
    for (std::size_t k = 0; k < window.cards.size() && window.first + k < cards.size(); ++k) {
      ai_preview::draw_card(frame, app, cards[window.first + k], window.cards[k],
                            window.first + k == selected);
      last = window.first + k + 1;
    }
    // The review column always shows the selected card beside the grid.
    review_panel::draw(frame, app, layout.review_column, cards[selected]);
  }
  // The footer is the content's last row and is drawn only when content has more than one row.
  if (content.height > 1) {
    const tui::Rect footer = row_of(content, static_cast<std::uint16_t>(content.height - 1));
    // The range keeps its place at the right; the key hints take what is left of the row, one
    // blank before the range: the short form when the long one does not fit, else cut.
    std::string range;
    std::uint16_t range_width = 0;
    if (!cards.empty() && last > 0) {
      // The range is one-based: first 0, last 6 and 20 cards read "1–6 / 20". It is dropped
      // entirely rather than cut when wider than the footer.
      range = fmt::format("{}–{} / {}", first + 1, last, cards.size());
      const std::size_t width = tui::display_width(range);
      if (width <= footer.width) {
        range_width = static_cast<std::uint16_t>(width);
      } else {
        range.clear();
      }
    }
    // Without a range the hints get the whole row. With one they get the width minus the range and
    // one blank: 80 columns and a range 8 wide leave 71.
    const std::size_t room =
        range_width == 0 ? footer.width
                         : (footer.width > range_width ? footer.width - range_width - 1u : 0u);
    const std::string_view short_keys =
        i18n::pick(korean, {.ko = "↑↓ 선택  Enter 집중  / 검색  r 검토",
                            .en = "↑↓ Select  Enter Focus  / Search  r Review"});
    std::string_view keys = short_keys;
    // Review focus has its own hints. Otherwise the long form needs content wider than 59 and must
    // fit within room, else the short form stays and draw_hint cuts it.
    if (app.home.review_panel_focus) {
      keys = i18n::pick(korean, {.ko = "↑↓ 스크롤  Enter 집중  Esc 전체 보기",
                                 .en = "↑↓ Scroll  Enter Focus  Esc Overview"});
    } else if (content.width > 59) {
      const std::string_view long_keys = i18n::pick(
          korean, {.ko = "←↑↓→ 선택   Enter 집중   / 검색   Tab 프로젝트   r 검토",
                   .en = "←↑↓→ Select   Enter Focus   / Search   Tab Project   r Review"});
      if (tui::display_width(long_keys) <= room) keys = long_keys;
    }
    cards::draw_hint(frame, tui::Rect{footer.x, footer.y, static_cast<std::uint16_t>(room), 1},
                     keys, color(palette, ThemeColorKey::kDim));
    // The range is aligned to the footer's right edge, after the blank that room left free.
    if (range_width > 0)
      cards::draw_line(frame,
                       tui::Rect{static_cast<std::uint16_t>(footer.x + footer.width - range_width),
                                 footer.y, range_width, 1},
                       range, color(palette, ThemeColorKey::kAccentSecondary), false);
  }
}

}  // namespace tolvo::ui::render

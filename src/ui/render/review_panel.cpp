/*
 * Builds the context/review panel for one home card as a list of styled lines and draws them as a
 * scrollable paragraph. lines gathers the card's title, working directory and branch, the pane's
 * pending requests, verification progress and visit activity, and cuts each line to the given
 * width. draw renders that text into an area and applies the stored review scroll only while the
 * review panel has focus. Labels switch between Korean and English on the app's language flag.
 */
#include "ui/render/review_panel.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/text.hpp"
#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/theme.hpp"
#include "ui/render/cards.hpp"
#include "ui/state/app.hpp"
#include "ui/state/visits.hpp"

namespace tolvo::ui::review_panel {

namespace {

using theme::ThemeColorKey;

tui::Style text_style(const theme::ThemePalette& palette, ThemeColorKey key, bool bold = false) {
  tui::Style style = theme::fg(palette, key);
  return bold ? style.with(tui::Modifier::kBold) : style;
}

}  // namespace

tui::Text lines(const App& app, const home::Card& card, std::uint16_t width) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  std::vector<tui::Line> out;
  // Every text line goes through cards::cut so none exceeds width; blank lines are empty strings
  // with the default style.
  auto line = [&](std::string_view text, tui::Style style) {
    out.emplace_back(cards::cut(text, width), style);
  };
  auto blank = [&] { out.emplace_back(std::string()); };

  line("CONTEXT / REVIEW", text_style(palette, ThemeColorKey::kAccentSecondary, true));
  blank();
  line(home::card_title(korean, card), text_style(palette, ThemeColorKey::kTextStrong, true));
  blank();
  line(i18n::pick(korean, {.ko = "프로젝트", .en = "Project"}),
       text_style(palette, ThemeColorKey::kDim));
  // card.pane and card.workspace are dereferenced without checks, so both must be set; only
  // card.task may be null.
  line(card.pane->working_dir, text_style(palette, ThemeColorKey::kText));
  blank();
  line(i18n::pick(korean, {.ko = "브랜치", .en = "Branch"}),
       text_style(palette, ThemeColorKey::kDim));
  // The task's own branch, when there is a task and it has one, takes precedence over the
  // workspace branch.
  line(card.task != nullptr && card.task->branch ? std::string_view(*card.task->branch)
                                                 : std::string_view(card.workspace->branch),
       text_style(palette, ThemeColorKey::kText));
  blank();

  // Only requests still Pending on this card's pane count; the pointers refer into
  // app.snapshot.requests.
  std::vector<const proto::RequestRecord*> pending;
  for (const auto& r : app.snapshot.requests)
    if (r.pane_id == card.pane->id && r.status == proto::RequestState::Pending)
      pending.push_back(&r);
  // The count is drawn in the blocked color when at least one request waits, dim when none does.
  line(
      i18n::format(korean, {.ko = "확인할 요청  {}", .en = "Pending requests  {}"}, pending.size()),
      text_style(palette, pending.empty() ? ThemeColorKey::kDim : ThemeColorKey::kBlocked));
  if (!pending.empty()) {
    // At most two request bodies are listed; five pending requests show the count 5, two bodies
    // and the inbox hint.
    for (std::size_t i = 0; i < std::min<std::size_t>(pending.size(), 2); ++i)
      line(pending[i]->body, text_style(palette, ThemeColorKey::kText));
    line(i18n::pick(korean, {.ko = "i  요청함에서 확인", .en = "i  Open request inbox"}),
         text_style(palette, ThemeColorKey::kAccentSecondary));
  }
  blank();

  if (card.task != nullptr) {
    const proto::VerifySummary& verify = card.task->verify;
    line(i18n::format(korean, {.ko = "검증  {} / {}", .en = "Checks  {} / {}"}, verify.proven,
                      verify.total),
         text_style(palette, ThemeColorKey::kTextStrong));
    // The listed checks come from the optional verification detail, at most three of them, while
    // the counts come from the verify summary, so the two need not agree.
    if (card.task->verification) {
      const auto& checks = card.task->verification->checks;
      for (std::size_t i = 0; i < std::min<std::size_t>(checks.size(), 3); ++i)
        line(fmt::format("{} · {}", proto::display_name(checks[i].state), checks[i].description),
             text_style(palette, ThemeColorKey::kDim));
    }
    // The empty-checks note depends on the summary total, not on whether the checks list is empty.
    if (verify.total == 0)
      line(i18n::pick(korean,
                      {.ko = "등록된 검증 항목 없음", .en = "No verification checks registered"}),
           text_style(palette, ThemeColorKey::kDim));
  }
  blank();

  // Activity newer than the recorded visit to this pane chooses the first heading; otherwise the
  // pane reads as recently viewed.
  line(visits::has_new_activity(app.home.visits, app.snapshot, *card.pane)
           ? i18n::pick(korean, {.ko = "● 지난 방문 이후 새 활동",
                                 .en = "● New activity since your last visit"})
           : i18n::pick(korean, {.ko = "최근 확인한 작업", .en = "Recently viewed task"}),
       text_style(palette, ThemeColorKey::kAccentSecondary));
  blank();
  line(
      i18n::pick(korean, {.ko = "Enter  터미널에서 이어가기", .en = "Enter  Continue in terminal"}),
      text_style(palette, ThemeColorKey::kAccent));
  line(i18n::pick(korean, {.ko = "r      검토 보기 전환", .en = "r      Toggle review"}),
       text_style(palette, ThemeColorKey::kDim));
  return tui::Text(std::move(out));
}

void draw(tui::Frame& frame, const App& app, tui::Rect area, const home::Card& card) {
  if (area.width == 0 || area.height == 0) return;
  // Outside review focus the stored scroll is ignored and the panel starts from its first line.
  const std::uint16_t scroll = app.home.review_panel_focus ? app.home.review_panel_scroll : 0;
  frame.render(tui::Paragraph(lines(app, card, area.width)).with_scroll(scroll), area);
}

}  // namespace tolvo::ui::review_panel

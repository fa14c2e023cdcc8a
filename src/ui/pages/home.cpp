#include "ui/pages/home.hpp"

#include <algorithm>

#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "ui/config/i18n.hpp"
#include "ui/input/text_entry.hpp"
#include "ui/state/app.hpp"
#include "ui/state/selection.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/state/visits.hpp"

namespace tolvo::ui::home {

const proto::TaskRecord* task_of_pane(const App& app, std::string_view pane_id) {
  for (const auto& task : app.snapshot.tasks)
    if (task.pane_id && *task.pane_id == pane_id) return &task;
  return nullptr;
}

std::string card_title(bool korean, const Card& card) {
  const std::string_view title = base::trim_unicode_whitespace(card.pane->title);
  if (!title.empty()) return std::string(title);
  if (card.task != nullptr && !card.task->title.empty()) return card.task->title;
  return std::string(i18n::tr(korean, "이름 없는 작업"));
}

bool card_matches(bool korean, const Card& card, std::string_view lower_search) {
  if (base::trim_unicode_whitespace(lower_search).empty()) return true;
  std::string fields = card_title(korean, card);
  for (std::string_view field :
       {std::string_view(card.pane->title),
        card.task != nullptr ? std::string_view(card.task->title) : std::string_view(),
        std::string_view(card.workspace->name), std::string_view(card.workspace->branch),
        std::string_view(card.tab->name), std::string_view(card.pane->working_dir)}) {
    fields += ' ';
    fields.append(field);
  }
  const std::string haystack = base::to_lowercase(fields);
  std::size_t pos = 0;
  while (pos < lower_search.size()) {
    // The next blank-separated word.
    std::size_t start = pos;
    while (start < lower_search.size()) {
      const base::Utf8Step step = base::decode_utf8(lower_search, start);
      if (!base::is_unicode_whitespace(step.scalar)) break;
      start += step.length;
    }
    std::size_t end = start;
    while (end < lower_search.size()) {
      const base::Utf8Step step = base::decode_utf8(lower_search, end);
      if (base::is_unicode_whitespace(step.scalar)) break;
      end += step.length;
    }
    if (end > start && haystack.find(lower_search.substr(start, end - start)) == std::string::npos)
      return false;
    pos = end;
  }
  return true;
}

std::vector<Card> cards(const App& app) {
  const std::string search = base::to_lowercase(app.home.search);
  std::vector<Card> out;
  for (const auto& workspace : app.snapshot.session.workspaces) {
    if (app.home.selected_project && workspace.id != *app.home.selected_project) continue;
    for (const auto& tab : workspace.tabs) {
      for (const auto& pane : tab.panes) {
        Card card{&workspace, &tab, &pane, task_of_pane(app, pane.id)};
        if (card_matches(app.look.language_korean, card, search)) out.push_back(card);
      }
    }
  }
  return out;
}

std::vector<std::string> visible_cards(const App& app) {
  std::vector<std::string> ids;
  for (const Card& card : cards(app))
    ids.push_back(card.pane->id);
  return ids;
}

void ensure_selection(App& app) {
  const std::vector<std::string> ids = visible_cards(app);
  auto visible = [&](const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  if (ids.empty()) {
    app.home.selected_card.reset();
  } else if (!app.home.selected_card || !visible(*app.home.selected_card)) {
    app.home.selected_card = visible(app.focused_pane) ? app.focused_pane : ids.front();
  }
}

void select_first(App& app) {
  const std::vector<std::string> ids = visible_cards(app);
  if (ids.empty()) {
    app.home.selected_card.reset();
  } else {
    app.home.selected_card = ids.front();
  }
}

void move_selection(App& app, int step) {
  const std::vector<std::string> ids = visible_cards(app);
  if (ids.empty()) return;
  auto at = app.home.selected_card ? std::find(ids.begin(), ids.end(), *app.home.selected_card)
                                   : ids.end();
  const long long index = at == ids.end() ? 0 : at - ids.begin();
  const long long target =
      std::clamp<long long>(index + step, 0, static_cast<long long>(ids.size()) - 1);
  app.home.selected_card = ids[static_cast<std::size_t>(target)];
}

std::uint16_t card_columns(std::uint16_t screen_width) {
  int area = screen_width < 100 ? screen_width : screen_width - 2;
  const int full = area;
  if (full >= 140) area -= 30;  // the review column
  if (full >= 100) area -= 24;  // the project list
  return area < 90 ? 1 : 2;
}

PageLayout page_layout(tui::Rect body) {
  constexpr std::uint16_t kListWidth = 22;
  constexpr std::uint16_t kReviewWidth = 28;
  constexpr std::uint16_t kGap = 2;
  PageLayout layout;
  layout.content = body;
  if (body.width >= 100) {
    layout.project_list = tui::Rect{body.x, body.y, kListWidth, body.height};
    layout.content.x = static_cast<std::uint16_t>(body.x + kListWidth + kGap);
    layout.content.width = static_cast<std::uint16_t>(body.width - kListWidth - kGap);
  }
  if (body.width >= 140) {
    layout.review_column = tui::Rect{static_cast<std::uint16_t>(body.right() - kReviewWidth),
                                     body.y, kReviewWidth, body.height};
    layout.content.width = static_cast<std::uint16_t>(layout.content.width - kReviewWidth - kGap);
  }
  const tui::Rect& c = layout.content;
  const std::uint16_t head_rows = std::min<std::uint16_t>(c.height, 4);
  layout.head = tui::Rect{c.x, c.y, c.width, head_rows};
  const std::uint16_t rest = static_cast<std::uint16_t>(c.height - head_rows);
  layout.cards = tui::Rect{c.x, static_cast<std::uint16_t>(c.y + head_rows), c.width,
                           static_cast<std::uint16_t>(rest > 2 ? rest - 2 : 0)};
  layout.columns = c.width > 89 ? 2 : 1;
  return layout;
}

std::size_t selected_index(const App& app, const std::vector<Card>& cards) {
  if (!app.home.selected_card) return 0;
  for (std::size_t i = 0; i < cards.size(); ++i)
    if (cards[i].pane->id == *app.home.selected_card) return i;
  return 0;
}

void refresh(App& app) {
  const auto& workspaces = app.snapshot.session.workspaces;
  if (workspaces.empty()) {
    app.home.selected_card.reset();
    return;
  }
  const std::string& session = app.snapshot.session.id;
  if (app.home.visits.find(session) == app.home.visits.end()) {
    app.home.visits[session] = visits::current_signatures(app);
  }
  if (app.home.selected_project &&
      std::none_of(workspaces.begin(), workspaces.end(),
                   [&](const proto::Workspace& w) { return w.id == *app.home.selected_project; })) {
    app.home.selected_project.reset();
  }
  ensure_selection(app);
}

void open(App& app) {
  if (!app.home.open) {
    if (const proto::Pane* pane =
            ui_state::find_pane(app.snapshot.session.workspaces, app.focused_pane)) {
      app.home.visits[app.snapshot.session.id][pane->id] = visits::activity_signature(app, *pane);
    }
  }
  const bool already_shown = app.home.open && app.view_mode == ViewMode::kCanvas;
  selection::cancel(app);
  app.loop.pending_copy_text.reset();
  app.prefix_pending = false;
  app.status.clear();
  app.view_mode = ViewMode::kCanvas;
  app.home.open = true;
  app.layout.compact_pane_open = false;
  app.home.search_active = false;
  if (!already_shown) {
    const std::vector<std::string> ids = visible_cards(app);
    if (std::find(ids.begin(), ids.end(), app.focused_pane) != ids.end())
      app.home.selected_card = app.focused_pane;
  }
  ensure_selection(app);
}

void type_text(App& app, std::string_view text) {
  if (!app.home.search_active) return;
  text_field_insert(app.home.search, text, kSearchLimit);
  select_first(app);
}

}  // namespace tolvo::ui::home

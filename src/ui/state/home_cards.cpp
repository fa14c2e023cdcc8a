/*
 * Turns a session snapshot into the home page's cards and keeps HomeState consistent with them.
 * cards walks workspaces, tabs and panes in order, attaches each pane's task and filters by the
 * project and search. visible_cards reduces the result to pane ids, and ensure_selection uses
 * those ids to keep the selected card visible. refresh runs after each snapshot: it seeds the
 * visit record once per session, drops a vanished project filter and then fixes the selection.
 */
#include "ui/state/home_cards.hpp"

#include <algorithm>

#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/state/app.hpp"
#include "ui/state/visits.hpp"

namespace tolvo::ui::home {

// The first match in list order wins, so a pane bound to several tasks shows only the earliest
// one.
const proto::TaskRecord* task_of_pane(const std::vector<proto::TaskRecord>& tasks,
                                      std::string_view pane_id) {
  for (const auto& task : tasks)
    if (task.pane_id && *task.pane_id == pane_id) return &task;
  return nullptr;
}

std::string card_title(bool korean, const Card& card) {
  const std::string_view title = base::trim_unicode_whitespace(card.pane->title);
  if (!title.empty()) return std::string(title);
  // A pane title made only of whitespace trims to empty and falls back to the task title.
  if (card.task != nullptr && !card.task->title.empty()) return card.task->title;
  return std::string(i18n::pick(korean, {.ko = "이름 없는 작업", .en = "Untitled task"}));
}

bool card_matches(bool korean, const Card& card, std::string_view lower_search) {
  // A search made only of whitespace accepts every card.
  if (base::trim_unicode_whitespace(lower_search).empty()) return true;
  std::string fields = card_title(korean, card);
  for (std::string_view field :
       {std::string_view(card.pane->title),
        card.task != nullptr ? std::string_view(card.task->title) : std::string_view(),
        std::string_view(card.workspace->name), std::string_view(card.workspace->branch),
        std::string_view(card.tab->name), std::string_view(card.pane->working_dir)}) {
    // Search words contain no whitespace, so the separating spaces keep a word from matching
    // across the end of one field and the start of the next.
    fields += ' ';
    fields.append(field);
  }
  // Only the haystack is lowered here; the caller must pass a search that is already lower case,
  // as cards does.
  const std::string haystack = base::to_lowercase(fields);
  std::size_t pos = 0;
  while (pos < lower_search.size()) {
    // The next blank-separated word.
    std::size_t start = pos;
    // Decoding scalar by scalar lets multi-byte Unicode whitespace separate words as well as ASCII
    // blanks.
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
    // Each word is a plain substring test. "api main" matches a card whose pane is "api-server" in
    // tab "main".
    if (end > start && haystack.find(lower_search.substr(start, end - start)) == std::string::npos)
      return false;
    // Trailing whitespace gives end == start at the string's end, which ends the loop without a
    // failed test.
    pos = end;
  }
  return true;
}

std::vector<Card> cards(bool korean, const HomeState& home,
                        const proto::SessionSnapshot& snapshot) {
  const std::string search = base::to_lowercase(home.search);
  std::vector<Card> out;
  for (const auto& workspace : snapshot.session.workspaces) {
    if (home.selected_project && workspace.id != *home.selected_project) continue;
    for (const auto& tab : workspace.tabs) {
      for (const auto& pane : tab.panes) {
        // The card points into the snapshot, so the cards are valid only while that snapshot is
        // unchanged.
        Card card{&workspace, &tab, &pane, task_of_pane(snapshot.tasks, pane.id)};
        if (card_matches(korean, card, search)) out.push_back(card);
      }
    }
  }
  return out;
}

std::vector<std::string> visible_cards(bool korean, const HomeState& home,
                                       const proto::SessionSnapshot& snapshot) {
  std::vector<std::string> ids;
  for (const Card& card : cards(korean, home, snapshot))
    ids.push_back(card.pane->id);
  return ids;
}

void ensure_selection(HomeState& home, const proto::SessionSnapshot& snapshot,
                      std::string_view focused_pane, bool korean) {
  const std::vector<std::string> ids = visible_cards(korean, home, snapshot);
  auto visible = [&](std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  if (ids.empty()) {
    home.selected_card.reset();
  } else if (!home.selected_card || !visible(*home.selected_card)) {
    // A lost or absent selection moves to the focused pane when it is visible, else to the first
    // card.
    home.selected_card = visible(focused_pane) ? std::string(focused_pane) : ids.front();
  }
}

void refresh(HomeState& home, const proto::SessionSnapshot& snapshot, std::string_view focused_pane,
             bool korean) {
  const auto& workspaces = snapshot.session.workspaces;
  // With no workspaces, no visit record is started and the selection is simply cleared.
  if (workspaces.empty()) {
    home.selected_card.reset();
    return;
  }
  const std::string& session = snapshot.session.id;
  // The record is created only the first time a session id is seen; later snapshots never
  // overwrite it here.
  if (home.visits.find(session) == home.visits.end()) {
    home.visits[session] = visits::current_signatures(snapshot);
  }
  // A project filter naming a workspace that no longer exists is dropped, so the page falls back
  // to every project instead of showing nothing.
  if (home.selected_project &&
      std::none_of(workspaces.begin(), workspaces.end(),
                   [&](const proto::Workspace& w) { return w.id == *home.selected_project; })) {
    home.selected_project.reset();
  }
  ensure_selection(home, snapshot, focused_pane, korean);
}

}  // namespace tolvo::ui::home

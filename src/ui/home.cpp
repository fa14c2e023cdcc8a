/*
 * Keeps the home page's cards consistent with the snapshot. visible_cards lists pane ids, refresh
 * repairs the selected project and card after each snapshot, and open selects the focused pane's
 * card.
 */
#include "ui/home.hpp"

#include <algorithm>

#include "ui/app.hpp"
#include "ui/text_entry.hpp"
#include "ui/visits.hpp"

namespace tolvo::ui::home {

std::vector<std::string> visible_cards(const App& app) {
  std::vector<std::string> cards;
  for (const auto& workspace : app.snapshot.session.workspaces) {
    if (app.home_selected_project && workspace.id != *app.home_selected_project) continue;
    for (const auto& tab : workspace.tabs)
      for (const auto& pane : tab.panes)
        cards.push_back(pane.id);
  }
  return cards;
}

void refresh(App& app) {
  const auto& workspaces = app.snapshot.session.workspaces;
  // An empty session clears the card and returns early, leaving the visit record and selected
  // project as they were.
  if (workspaces.empty()) {
    app.home_selected_card.reset();
    return;
  }
  const std::string& session = app.snapshot.session.id;
  if (app.visits.find(session) == app.visits.end()) {
    app.visits[session] = visits::current_signatures(app);
  }
  // The project check runs before the cards are built, so a vanished project widens the list to
  // every pane instead of leaving it empty.
  if (app.home_selected_project &&
      std::none_of(workspaces.begin(), workspaces.end(),
                   [&](const proto::Workspace& w) { return w.id == *app.home_selected_project; })) {
    app.home_selected_project.reset();
  }
  const std::vector<std::string> cards = visible_cards(app);
  auto visible = [&](const std::string& id) {
    return std::find(cards.begin(), cards.end(), id) != cards.end();
  };
  if (cards.empty()) {
    app.home_selected_card.reset();
  } else if (!app.home_selected_card || !visible(*app.home_selected_card)) {
    // A missing or hidden selection moves to the focused pane's card when that card is visible,
    // otherwise to the first card.
    app.home_selected_card = visible(app.focused_pane) ? app.focused_pane : cards.front();
  }
}

void open(App& app) {
  app.home_page = true;
  const std::vector<std::string> cards = visible_cards(app);
  // When the focused pane has no visible card, open keeps whatever card was already selected.
  if (std::find(cards.begin(), cards.end(), app.focused_pane) != cards.end()) {
    app.home_selected_card = app.focused_pane;
  }
}

void type_text(App& app, std::string_view text) {
  push_printable(app.home_search, text);
}

}  // namespace tolvo::ui::home

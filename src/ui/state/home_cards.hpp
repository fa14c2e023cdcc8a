#pragma once

// The home page's cards: the panes it shows under its search and project filter, and the card
// selection kept on them as snapshots come in.

#include <string>
#include <string_view>
#include <vector>

#include "proto/records.hpp"
#include "proto/session_snapshot.hpp"

namespace tolvo::ui {

struct HomeState;

namespace home {

// A pane with its workspace and tab, as a card shows it.
struct Card {
  const proto::Workspace* workspace = nullptr;
  const proto::Tab* tab = nullptr;
  const proto::Pane* pane = nullptr;
  const proto::TaskRecord* task = nullptr;  // the pane's task, when it has one
};

// The task record bound to the pane; null when none.
const proto::TaskRecord* task_of_pane(const std::vector<proto::TaskRecord>& tasks,
                                      std::string_view pane_id);

// The card's title: the pane's title trimmed, else its task's title, else "Untitled task" (in
// Korean when `korean` is set).
std::string card_title(bool korean, const Card& card);

// True when every blank-separated word of `lower_search` (already lower case) occurs in the
// card's title, pane title, task title, workspace name, branch, tab name and working folder;
// an empty search accepts every card. The title is taken in the language `korean` gives.
bool card_matches(bool korean, const Card& card, std::string_view lower_search);

// The snapshot's visible cards in workspace, tab and pane order: only the home page's filtered
// project's, only those matching its search (titles in the language `korean` gives).
std::vector<Card> cards(bool korean, const HomeState& home, const proto::SessionSnapshot& snapshot);
// Their pane ids.
std::vector<std::string> visible_cards(bool korean, const HomeState& home,
                                       const proto::SessionSnapshot& snapshot);

// Without visible cards the selection is none; a visible selection stays; else the focused
// pane's card when visible, else the first card.
void ensure_selection(HomeState& home, const proto::SessionSnapshot& snapshot,
                      std::string_view focused_pane, bool korean);

// After a snapshot: starts the session's visit record from the current signatures when it has
// none (so a session seen for the first time shows nothing as new), forgets a selected
// project that is gone, and keeps the card selection on a visible card.
void refresh(HomeState& home, const proto::SessionSnapshot& snapshot, std::string_view focused_pane,
             bool korean);

}  // namespace home
}  // namespace tolvo::ui

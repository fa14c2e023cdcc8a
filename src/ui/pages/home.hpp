#pragma once

// The home page's cards, selection, search and project filter, its keys, and its upkeep after
// each folded snapshot.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/records.hpp"
#include "proto/session_snapshot.hpp"
#include "tui/geometry.hpp"

namespace tolvo::ui {

struct App;

namespace home {

// The search field holds at most this many characters.
inline constexpr std::size_t kSearchLimit = 128;

// A pane with its workspace and tab, as a card shows it.
struct Card {
  const proto::Workspace* workspace = nullptr;
  const proto::Tab* tab = nullptr;
  const proto::Pane* pane = nullptr;
  const proto::TaskRecord* task = nullptr;  // the pane's task, when it has one
};

// The task record bound to the pane; null when none.
const proto::TaskRecord* task_of_pane(const App& app, std::string_view pane_id);

// The card's title: the pane's title trimmed, else its task's title, else "Untitled task" (in
// Korean when `korean` is set).
std::string card_title(bool korean, const Card& card);

// True when every blank-separated word of `lower_search` (already lower case) occurs in the
// card's title, pane title, task title, workspace name, branch, tab name and working folder;
// an empty search accepts every card. The title is taken in the language `korean` gives.
bool card_matches(bool korean, const Card& card, std::string_view lower_search);

// The visible cards in workspace, tab and pane order: only the filtered project's, only those
// matching the search.
std::vector<Card> cards(const App& app);
// Their pane ids.
std::vector<std::string> visible_cards(const App& app);

// Without visible cards the selection is none; a visible selection stays; else the focused
// pane's card when visible, else the first card.
void ensure_selection(App& app);

// The first visible card becomes the selection (none without cards).
void select_first(App& app);

// Moves the selection by `step` cards, clamped to the first and last card.
void move_selection(App& app, int step);

// The number of card columns the keys assume on a screen `screen_width` columns wide.
std::uint16_t card_columns(std::uint16_t screen_width);

// Where the home page's parts lie in the frame's body (x, width W, height H): the project list
// (22 columns at the left from W = 100), the right review column (28 columns from W = 140), the
// content between them (2 blank columns from each), its head (the first min(H, 4) rows), the
// cards area below the head less the gap and the footer row, and 1 or 2 card columns (2 when
// the content is wider than 89 columns). Drawing and clicks both use it.
struct PageLayout {
  tui::Rect project_list;   // empty when not shown
  tui::Rect review_column;  // empty when not shown
  tui::Rect content;
  tui::Rect head;
  tui::Rect cards;
  std::uint16_t columns = 1;
};
PageLayout page_layout(tui::Rect body);

// The index of the selected card among `cards` (0 when it is not among them).
std::size_t selected_index(const App& app, const std::vector<Card>& cards);

// After a snapshot: starts the session's visit record from the current signatures when it has
// none (so a session seen for the first time shows nothing as new), forgets a selected
// project that is gone, and keeps the card selection on a visible card.
void refresh(App& app);

// Shows the home page: the focused pane counts as seen when coming from it, the text selection
// and any pending copy are dropped, the search input ends, and the focused pane's card is
// selected when coming from elsewhere.
void open(App& app);

// While the search input is on: appends the text (controls dropped) up to 128 characters and
// selects the first visible card.
void type_text(App& app, std::string_view text);

}  // namespace home
}  // namespace tolvo::ui

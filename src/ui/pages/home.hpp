#pragma once

// The home page: its layout, the card selection the keys move, the search and project filter,
// and opening it. Which cards it shows, and their upkeep after each folded snapshot, are the
// model's (home_cards.hpp).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/client_message.hpp"
#include "proto/records.hpp"
#include "proto/session_snapshot.hpp"
#include "tui/geometry.hpp"
#include "tui/input.hpp"
#include "ui/state/home_cards.hpp"
#include "ui/state/key_outcome.hpp"

namespace tolvo::ui {

struct App;
struct HomeState;

namespace home {

// The search field holds at most this many characters.
inline constexpr std::size_t kSearchLimit = 128;

// The first visible card becomes the selection (none without cards).
void select_first(HomeState& home, const proto::SessionSnapshot& snapshot, bool korean);

// Moves the selection by `step` visible cards, clamped to the first and last card.
void move_selection(HomeState& home, const proto::SessionSnapshot& snapshot, bool korean, int step);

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
std::size_t selected_index(const HomeState& home, const std::vector<Card>& cards);

// A key on the home page that the dispatcher left to it: search input, review scrolling, the
// card selection, the project filter, and leaving the page; "a" and "p" name the launcher and
// palette actions for the dispatcher to run.
KeyOutcome handle_key(App& app, const tui::KeyEvent& key);

// A click on the home page: a project list row sets the project filter (and selects the first
// card), a card opens its pane through the visit marks (focus_pane). Nothing while the review
// view is on.
std::optional<proto::Command> click(App& app, tui::Rect screen, std::uint16_t column,
                                    std::uint16_t row);

// Shows the home page: the focused pane counts as seen when coming from it, the text selection
// and any pending copy are dropped, the search input ends, and the focused pane's card is
// selected when coming from elsewhere.
void open(App& app);

// While the search input is on: appends the text (controls dropped) up to 128 characters and
// selects the first visible card.
void type_text(HomeState& home, const proto::SessionSnapshot& snapshot, bool korean,
               std::string_view text);

}  // namespace home
}  // namespace tolvo::ui

#pragma once

// One-line texts on cards and rows: flattened and cut to a width.

#include <cstddef>
#include <string>
#include <string_view>

#include "tui/geometry.hpp"
#include "tui/style.hpp"
#include "tui/widgets.hpp"

namespace tolvo::ui::cards {

// The text on one line (controls dropped, white-space runs as single blanks), cut to `width`
// columns with a trailing "…".
std::string one_line(std::string_view text, std::size_t width);

// The text unchanged when it fits `width` columns and holds no control character (so the
// spacing of key hints survives); otherwise one_line().
std::string cut(std::string_view text, std::size_t width);

// cut() of the text in a one-row rectangle, in the colour, bold when asked.
void draw_line(tui::Frame& frame, tui::Rect row, std::string_view text, tui::Color color,
               bool bold);

// A text of the client's own (key hints, key guides) in a one-row rectangle: cut with "…" when
// it does not fit, its blanks kept, so that its key column stays aligned.
void draw_hint(tui::Frame& frame, tui::Rect row, std::string_view text, tui::Color color);

}  // namespace tolvo::ui::cards

#pragma once

// The line builders of the remote settings screen's page: the renderer lays the page out from
// these lines, each carrying a focus mark so that the focused row can be scrolled into view.
// Colours are slots of the palette each builder is given; widths are display columns.

#include <cstdint>
#include <string_view>
#include <vector>

#include "tui/style.hpp"
#include "ui/config/theme.hpp"

namespace tolvo::ui::remote_page {

struct PageLine {
  tui::Line line;
  bool focused = false;
};

struct Page {
  std::uint16_t width = 0;
  std::vector<PageLine> lines;
};

// The text, sanitized (at most 512 characters), cut character by character into lines no
// wider than the page (a character wider than the page is dropped); an empty text gives one
// empty line, a page of width 0 nothing.
void wrapped_text(Page& page, std::string_view text, tui::Style style);

// "› label" when focused, "  label" otherwise, the label shortened to the width less 2 with a
// trailing "…". A destructive button is drawn in the blocked colour; focused rows are bold on
// the selection colour.
void button_row(const theme::ThemePalette& palette, Page& page, std::string_view label,
                bool focused, bool destructive);

// The label as wrapped text, then "▍ value" (focused) or "  value", the value sanitized or the
// placeholder when empty, shortened in its middle to the width less 3.
void input_row(const theme::ThemePalette& palette, Page& page, std::string_view label,
               std::string_view value, std::string_view placeholder, bool focused);

}  // namespace tolvo::ui::remote_page

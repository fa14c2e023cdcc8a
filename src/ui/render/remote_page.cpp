/*
 * Builds the remote settings page line by line: each builder appends PageLines to the Page it is
 * given, fitted to page.width, and button and input value rows carry the focus mark the renderer
 * uses to scroll and to place the cursor.
 */
#include "ui/render/remote_page.hpp"

#include <string>

#include "base/text.hpp"
#include "base/width.hpp"
#include "tui/geometry.hpp"
#include "ui/config/theme.hpp"
#include "ui/state/text.hpp"
#include "ui/state/work_canvas.hpp"

namespace tolvo::ui::remote_page {

namespace {

using Key = theme::ThemeColorKey;

using theme::color;

}  // namespace

void wrapped_text(Page& page, std::string_view text, tui::Style style) {
  if (page.width == 0) return;
  const std::string clean = text::sanitize(text);
  std::string current;
  std::size_t current_width = 0;
  bool any = false;
  for (std::size_t pos = 0; pos < clean.size();) {
    const base::Utf8Step step = base::decode_utf8(clean, pos);
    const std::string_view character(clean.data() + pos, step.length);
    pos += step.length;
    const std::size_t w = tui::display_width(character);
    // A character wider than the whole page could fit no line, so it is skipped.
    if (w > page.width) continue;
    // The line is flushed before the character that would overflow it: with width 10 and 9 columns
    // used, a 2-column character starts the next line.
    if (current_width + w > page.width) {
      page.lines.push_back({tui::Line({tui::Span(std::move(current), style)}), false});
      current.clear();
      current_width = 0;
      any = true;
    }
    current.append(character);
    current_width += w;
  }
  // current is empty here only when no character was kept, so an empty text, or one whose
  // characters were all dropped, still gives one empty line; blank() relies on this.
  if (!current.empty() || !any) {
    page.lines.push_back({tui::Line({tui::Span(std::move(current), style)}), false});
  }
}

void button_row(const theme::ThemePalette& palette, Page& page, std::string_view label,
                bool focused, bool destructive) {
  tui::Style style = tui::Style{}
                         .with_fg(color(palette, destructive ? Key::kBlocked
                                                 : focused   ? Key::kAccent
                                                             : Key::kText))
                         .with_bg(color(palette, focused ? Key::kSelection : Key::kPanel));
  if (focused) style = style.with(tui::Modifier::kBold);
  // Two columns go to the marker and its blank; a page of width 2 or less leaves the label no
  // room.
  const std::size_t room = page.width > 2 ? page.width - 2u : 0u;
  std::string text = focused ? "›" : " ";
  text += ' ';
  text += text::truncate(label, room);
  page.lines.push_back({tui::Line({tui::Span(std::move(text), style)}), focused});
}

void input_row(const theme::ThemePalette& palette, Page& page, std::string_view label,
               std::string_view value, std::string_view placeholder, bool focused) {
  wrapped_text(page, label,
               tui::Style{}.with_fg(color(palette, focused ? Key::kAccent : Key::kDim)));
  const std::string shown = value.empty() ? std::string(placeholder) : text::sanitize(value);
  // Three columns are held back from the value, two of them for the marker and its blank.
  const std::size_t room = page.width > 3 ? page.width - 3u : 0u;
  std::string text = focused ? "▍" : " ";
  text += ' ';
  text += work_canvas::truncate_middle(shown, room);
  const tui::Style style =
      focused
          ? tui::Style{}
                .with_fg(color(palette, Key::kTextStrong))
                .with_bg(color(palette, Key::kSelection))
          : tui::Style{}.with_fg(color(palette, Key::kText)).with_bg(color(palette, Key::kRaised));
  page.lines.push_back({tui::Line({tui::Span(std::move(text), style)}), focused});
}

}  // namespace tolvo::ui::remote_page

/*
 * Feeds typed text into the open command palette's query.
 */
#include "ui/command_palette.hpp"

#include "ui/app.hpp"
#include "ui/text_entry.hpp"

namespace tolvo::ui::command_palette {

void type_text(App& app, std::string_view text) {
  if (!app.command_palette) return;
  push_printable(app.command_palette->query, text);
  // The entries shown depend on the query, so the selection returns to the first.
  app.command_palette->selected = 0;
}

}  // namespace tolvo::ui::command_palette

#include "ui/directory_picker.hpp"

#include "ui/app.hpp"
#include "ui/text_entry.hpp"

namespace tolvo::ui::directory_picker {

void type_text(App& app, std::string_view text) {
  if (!app.agent_launcher || !app.agent_launcher->directory_picker) return;
  DirectoryPickerState& picker = *app.agent_launcher->directory_picker;
  push_printable(picker.query, text);
  picker.selected = 0;
}

}  // namespace tolvo::ui::directory_picker

/*
 * Handles keys for the rename-workspace and rename-tab prompts and for the close-tab confirmation,
 * each held as an optional that the handler resets when the prompt ends. The two rename handlers
 * share rename_key and differ only in their empty-name notice and in the command built from the
 * prompt's target id and the trimmed name. A command is returned only on a confirming key; other
 * keys edit the prompt, close it or are ignored.
 */
#include "ui/overlays/prompts.hpp"

#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text_field.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::prompts {

namespace {

using Type = tui::KeyCode::Type;

// Counted in Unicode scalar values, not bytes, so a 32-character Korean name fits even though it
// is longer in UTF-8.
constexpr std::size_t kMaxNameChars = 32;

// The keys both rename prompts share. Enter with a name left after trimming closes the prompt
// and gives the name to `make` for the command; an empty one keeps it open with the notice.
template <class MakeCommand>
std::optional<proto::Command> rename_key(std::optional<RenamePrompt>& prompt, std::string& status,
                                         const tui::KeyEvent& key, bool korean,
                                         base::Text empty_notice, MakeCommand make) {
  if (!prompt) return std::nullopt;
  switch (key.code.type()) {
    case Type::kBackspace:
      pop_character(prompt->text);
      return std::nullopt;
    case Type::kEsc:
      prompt.reset();
      return std::nullopt;
    case Type::kEnter: {
      std::string name(base::trim_unicode_whitespace(prompt->text));
      if (name.empty()) {
        // The status is cleared first so the notice is the only message shown.
        status.clear();
        ui_state::push_notice(status, i18n::pick(korean, empty_notice));
        return std::nullopt;
      }
      // The target is moved out before reset, because reset destroys the prompt.
      std::string target = std::move(prompt->target);
      prompt.reset();
      return proto::Command{make(std::move(target), std::move(name))};
    }
    default:
      break;
  }
  // Only typed, non-control characters are appended; once 32 scalars are reached, further
  // characters are dropped without a notice.
  if (!types_character(key)) return std::nullopt;
  const char32_t c = key.code.character();
  if (base::is_control_character(c)) return std::nullopt;
  if (base::count_scalar_values(prompt->text) < kMaxNameChars) ui_state::push_char(prompt->text, c);
  return std::nullopt;
}

}  // namespace

std::optional<proto::Command> rename_workspace_key(std::optional<RenamePrompt>& prompt,
                                                   std::string& status, const tui::KeyEvent& key,
                                                   bool korean) {
  return rename_key(
      prompt, status, key, korean,
      {.ko = "workspace 이름은 비워둘 수 없습니다", .en = "Workspace name cannot be empty"},
      [](std::string id, std::string name) {
        return proto::command::RenameWorkspace{std::move(id), std::move(name)};
      });
}

std::optional<proto::Command> rename_tab_key(std::optional<RenamePrompt>& prompt,
                                             std::string& status, const tui::KeyEvent& key,
                                             bool korean) {
  return rename_key(prompt, status, key, korean,
                    {.ko = "탭 이름은 비워둘 수 없습니다", .en = "Tab name cannot be empty"},
                    [](std::string id, std::string name) {
                      return proto::command::RenameTab{std::move(id), std::move(name)};
                    });
}

std::optional<proto::Command> close_tab_confirm_key(std::optional<CloseTabConfirm>& confirm,
                                                    const tui::KeyEvent& key) {
  if (!confirm) return std::nullopt;
  if (keymap::is_key(key, tui::KeyCode::character(U'y'))) {
    // Only a bare "y" confirms: Ctrl+y or a stray modifier must not close a tab.
    if (!key.modifiers.empty()) return std::nullopt;
    std::string tab_id = std::move(confirm->tab_id);
    confirm.reset();
    return proto::Command{proto::command::CloseTab{std::move(tab_id)}};
  }
  // n and Esc close the confirmation without a command; any other key leaves it open.
  if (keymap::is_key(key, tui::KeyCode::character(U'n')) || keymap::is_key(key, Type::kEsc)) {
    confirm.reset();
  }
  return std::nullopt;
}

}  // namespace tolvo::ui::prompts

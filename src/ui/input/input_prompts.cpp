// The small modal prompts: renaming a workspace or a tab, confirming the closing of a tab, and
// the inbox's reply. Each takes every key while it is open.

#include <algorithm>

#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/keymap.hpp"
#include "ui/input/input.hpp"
#include "ui/input/text_entry.hpp"
#include "ui/state/app.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::input {

namespace {

using Type = tui::KeyCode::Type;

constexpr std::size_t kMaxNameChars = 32;

// Whether a key types its character: no modifier, or Shift alone.
bool types_character(const tui::KeyEvent& key) {
  return key.code.type() == Type::kChar &&
         (key.modifiers.empty() || key.modifiers.bits == tui::KeyModifiers::kShift);
}

// The keys both rename prompts share. Enter with a name left after trimming closes the prompt
// and gives the name to `make` for the command; an empty one keeps it open with the notice.
template <class MakeCommand>
std::optional<proto::Command> rename_key(App& app, std::optional<RenamePrompt>& prompt,
                                         const tui::KeyEvent& key, std::string_view empty_notice,
                                         MakeCommand make) {
  const bool korean = app.look.language_korean;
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
        app.status.clear();
        ui_state::push_notice(app, i18n::tr(korean, empty_notice));
        return std::nullopt;
      }
      std::string target = std::move(prompt->target);
      prompt.reset();
      return proto::Command{make(std::move(target), std::move(name))};
    }
    default:
      break;
  }
  if (!types_character(key)) return std::nullopt;
  const char32_t c = key.code.character();
  if (base::is_control_character(c)) return std::nullopt;
  if (base::count_scalar_values(prompt->text) < kMaxNameChars) ui_state::push_char(prompt->text, c);
  return std::nullopt;
}

}  // namespace

std::optional<proto::Command> rename_workspace_key(App& app, const tui::KeyEvent& key) {
  return rename_key(app, app.prompts.rename_workspace, key, "workspace 이름은 비워둘 수 없습니다",
                    [](std::string id, std::string name) {
                      return proto::command::RenameWorkspace{std::move(id), std::move(name)};
                    });
}

std::optional<proto::Command> rename_tab_key(App& app, const tui::KeyEvent& key) {
  return rename_key(app, app.prompts.rename_tab, key, "탭 이름은 비워둘 수 없습니다",
                    [](std::string id, std::string name) {
                      return proto::command::RenameTab{std::move(id), std::move(name)};
                    });
}

std::optional<proto::Command> close_tab_confirm_key(App& app, const tui::KeyEvent& key) {
  if (!app.prompts.close_tab_confirm) return std::nullopt;
  if (keymap::is_key(key, tui::KeyCode::character(U'y'))) {
    // Only a bare "y" confirms: Ctrl+y or a stray modifier must not close a tab.
    if (!key.modifiers.empty()) return std::nullopt;
    std::string tab_id = std::move(app.prompts.close_tab_confirm->tab_id);
    app.prompts.close_tab_confirm.reset();
    return proto::Command{proto::command::CloseTab{std::move(tab_id)}};
  }
  if (keymap::is_key(key, tui::KeyCode::character(U'n')) || keymap::is_key(key, Type::kEsc)) {
    app.prompts.close_tab_confirm.reset();
  }
  return std::nullopt;
}

std::optional<proto::Command> reply_key(App& app, const tui::KeyEvent& key) {
  const bool korean = app.look.language_korean;
  if (!app.reply_prompt) return std::nullopt;
  ReplyPrompt& prompt = *app.reply_prompt;
  switch (key.code.type()) {
    case Type::kBackspace:
      pop_character(prompt.text);
      return std::nullopt;
    case Type::kEsc:
      app.reply_prompt.reset();
      return std::nullopt;
    case Type::kEnter: {
      std::string body(base::trim_unicode_whitespace(prompt.text));
      if (body.empty()) {
        app.status.clear();
        ui_state::push_notice(app, i18n::tr(korean, "빈 답장은 전송할 수 없습니다"));
        return std::nullopt;
      }
      // A request answered elsewhere meanwhile stays in the session as resolved, or is gone:
      // the daemon would refuse the reply, so it is not sent and the typed text stays until Esc.
      const auto& requests = app.snapshot.requests;
      const bool open =
          !prompt.request_id.empty() &&
          std::any_of(requests.begin(), requests.end(), [&](const auto& r) {
            return r.id == prompt.request_id && r.status == proto::RequestState::Pending;
          });
      if (!open) {
        if (!prompt.request_id.empty()) {
          app.status.clear();
          ui_state::push_notice(
              app,
              i18n::pick(korean, {.ko = "이미 처리된 요청이라 답장을 보낼 수 없습니다 · Esc 닫기",
                                  .en = "This request was already handled · Esc Close"}));
        }
        return std::nullopt;
      }
      std::string request_id = std::move(prompt.request_id);
      app.reply_prompt.reset();
      return proto::Command{proto::command::RequestDecision{
          std::move(request_id), proto::decision::Reply{std::move(body)}}};
    }
    default:
      break;
  }
  if (types_character(key)) ui_state::push_char(prompt.text, key.code.character());
  return std::nullopt;
}

}  // namespace tolvo::ui::input

/*
 * Drives the agent launcher form held in app.agent_launcher. open builds a LauncherState from the
 * configured profiles and the current pane. handle_key and type_text edit the focused one of its
 * three text fields, or pass input to the directory picker while it is open. submit checks the
 * name and folder and returns one SpawnAgent command. Once submit sets waiting_for_spawn the form
 * takes no input, and Esc only shows a waiting notice.
 */
#include "ui/overlays/launcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/overlays/directory_picker.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text_field.hpp"
#include "ui/state/ui_state.hpp"

namespace tolvo::ui::launcher {

namespace {

using Type = tui::KeyCode::Type;

// The pane the form starts from: the selected home card on the home page, else the focused
// pane.
std::string_view current_pane_id(const App& app) {
  // On the canvas with the home page open and a card selected, that card's pane is used; otherwise
  // the focused pane id.
  if (app.view_mode == ViewMode::kCanvas && app.home.open && app.home.selected_card) {
    return *app.home.selected_card;
  }
  return app.focused_pane;
}

// A profile cwd of "workspace" behaves like having no cwd: the pane's folder is used. Any other
// value replaces it.
bool uses_own_cwd(const AgentProfile& profile) {
  return profile.cwd && *profile.cwd != "workspace";
}

// kDaxSlug breaks out of the switch so that every path returns a reference; callers edit the
// focused field through it.
std::string& field(LauncherState& form) {
  switch (form.focus) {
    case LauncherField::kName:
      return form.name;
    case LauncherField::kCwd:
      return form.cwd;
    case LauncherField::kDaxSlug:
      break;
  }
  return form.dax_slug;
}

// Mirrors field(): 32 for the name, 512 for the folder and 96 for the slug.
std::size_t limit(LauncherField focus) {
  switch (focus) {
    case LauncherField::kName:
      return kNameLimit;
    case LauncherField::kCwd:
      return kCwdLimit;
    case LauncherField::kDaxSlug:
      break;
  }
  return kSlugLimit;
}

// The index wraps both ways: with 3 profiles, forward from 2 gives 0 and back from 0 gives
// (0+3-1)%3 = 2. The name is recomputed, but the folder changes only for a profile with its own
// cwd, so a folder typed by hand survives. The choice is saved for the next open.
void change_profile(App& app, bool forward) {
  LauncherState& form = *app.agent_launcher;
  const std::size_t n = form.profiles.size();
  if (n == 0) return;
  const std::size_t index = std::min(form.profile_index, n - 1);
  form.profile_index = forward ? (index + 1) % n : (index + n - 1) % n;
  const AgentProfile& profile = form.profiles[form.profile_index];
  form.name = unique_name(app.snapshot, profile.name);
  if (uses_own_cwd(profile)) form.cwd = *profile.cwd;
  form.error.reset();
  app.settings.last_launcher_profile = form.profile_index;
}

void move_focus(LauncherState& form, bool backward) {
  const auto index = static_cast<unsigned>(form.focus);
  // Adding 2 modulo 3 steps back one field without going below zero.
  form.focus = static_cast<LauncherField>(backward ? (index + 2) % 3 : (index + 1) % 3);
}

// Falls back to "/" when the current directory cannot be read or comes back empty.
std::string process_directory() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::current_path(ec);
  if (ec || path.empty()) return "/";
  return path.string();
}

}  // namespace

void open(App& app) {
  // An old form's picker is dropped first. Without profiles the old form otherwise stays as it
  // was.
  if (app.agent_launcher) app.agent_launcher->directory_picker.reset();
  if (app.settings.agent_profiles.empty()) {
    app.status =
        i18n::pick(app.look.language_korean,
                   {.ko = "agent profile이 없습니다 · config.toml의 [agents.*]를 확인하세요",
                    .en = "No agent profiles · check [agents.*] in config.toml"});
    return;
  }
  LauncherState form;
  form.profiles = app.settings.agent_profiles;
  // Example: a saved index of 5 with 2 profiles clamps to 1. size()-1 cannot underflow because the
  // empty case returned above.
  form.profile_index = std::min(app.settings.last_launcher_profile, form.profiles.size() - 1);
  const std::string_view pane_id = current_pane_id(app);
  const auto& workspaces = app.snapshot.session.workspaces;
  const proto::Pane* pane = ui_state::find_pane(workspaces, pane_id);
  // When the pane is not found the folder is ".", which submit later resolves against the base
  // folder.
  const std::string pane_folder = pane != nullptr ? pane->working_dir : ".";
  if (const proto::Workspace* workspace = ui_state::focused_workspace(workspaces, pane_id)) {
    form.workspace_id = workspace->id;
  }
  const AgentProfile& profile = form.profiles[form.profile_index];
  form.cwd = uses_own_cwd(profile) ? *profile.cwd : pane_folder;
  form.name = unique_name(app.snapshot, profile.name);
  // If a form was already open, base_folder returns that form's base, so it carries over to the
  // new form.
  form.base_folder = base_folder(app);
  app.agent_launcher = std::move(form);
  app.status = i18n::pick(app.look.language_korean,
                          {.ko = "agent launcher · ↑/↓ profile · Tab field · Enter 실행",
                           .en = "Agent launcher · ↑/↓ Profile · Tab Field · Enter Run"});
}

std::optional<proto::Command> handle_key(App& app, const tui::KeyEvent& key) {
  LauncherState& form = *app.agent_launcher;
  // While the spawn is pending every key is swallowed; Esc only explains, since the daemon's
  // answer closes the form.
  if (form.waiting_for_spawn) {
    if (key.code.type() == Type::kEsc) {
      app.status =
          i18n::pick(app.look.language_korean,
                     {.ko = "agent 생성 요청을 기다리는 중입니다 · 완료되면 새 탭으로 이동합니다",
                      .en = "Waiting for agent creation · the new tab opens when ready"});
    }
    return std::nullopt;
  }
  if (form.directory_picker) {
    directory_picker::handle_key(form, app.status, key, app.look.language_korean);
    return std::nullopt;
  }
  // Only Ctrl on its own counts: Ctrl+Shift+P neither opens the picker nor is typed, because
  // typed_character decides on it.
  const bool ctrl = key.modifiers.bits == tui::KeyModifiers::kCtrl;
  switch (key.code.type()) {
    case Type::kBackspace:
      pop_character(field(form));
      return std::nullopt;
    case Type::kEnter:
      // Enter submits from any field.
      return submit(form, app.status, app.has_capability(proto::Capability::WorkspaceHierarchyV1),
                    app.look.language_korean);
    case Type::kUp:
    case Type::kDown:
      change_profile(app, key.code.type() == Type::kDown);
      return std::nullopt;
    case Type::kTab:
      if (key.modifiers.has(tui::KeyModifiers::kShift)) {
        move_focus(form, true);
      } else if (form.focus == LauncherField::kCwd) {
        directory_picker::open(form, app.snapshot, app.settings.zoxide_folders, true);
      } else {
        move_focus(form, false);
      }
      return std::nullopt;
    case Type::kBackTab:
      move_focus(form, true);
      return std::nullopt;
    case Type::kEsc:
      app.agent_launcher.reset();
      app.status = i18n::pick(app.look.language_korean,
                              {.ko = "agent launcher 취소", .en = "Agent launcher canceled"});
      return std::nullopt;
    case Type::kChar:
      // Ctrl+P opens the picker from any field; Ctrl+U empties the focused field.
      if (ctrl && key.code.character() == U'p') {
        directory_picker::open(form, app.snapshot, app.settings.zoxide_folders, false);
      } else if (ctrl && key.code.character() == U'u') {
        field(form).clear();
      } else if (auto c = typed_character(key)) {
        std::string typed;
        base::append_utf8(typed, *c);
        text_field_insert(field(form), typed, limit(form.focus));
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

void type_text(LauncherState& form, std::string_view text) {
  if (form.waiting_for_spawn) return;
  if (form.directory_picker) {
    directory_picker::type_text(*form.directory_picker, text);
    return;
  }
  text_field_insert(field(form), text, limit(form.focus));
}

std::optional<proto::Command> submit(LauncherState& form, std::string& status,
                                     bool workspace_placement, bool korean) {
  // An out-of-range profile index returns nothing and sets no error.
  if (form.profile_index >= form.profiles.size()) return std::nullopt;
  const std::string name(base::trim_unicode_whitespace(form.name));
  if (name.empty()) {
    form.error = std::string(i18n::pick(korean, {.ko = "name을 입력하세요", .en = "Enter a name"}));
    return std::nullopt;
  }
  // A relative folder is resolved against the base folder. A blank field is refused even if its
  // resolved path is an existing directory.
  const std::filesystem::path folder = directory_picker::resolve_path(form.cwd, form.base_folder);
  std::error_code ec;
  if (base::trim_unicode_whitespace(form.cwd).empty() ||
      !std::filesystem::is_directory(folder, ec)) {
    form.error = std::string(
        i18n::pick(korean, {.ko = "작업 폴더를 확인하세요 · Ctrl+P로 폴더 찾기",
                            .en = "Check the working folder · Ctrl+P to find a folder"}));
    return std::nullopt;
  }
  const AgentProfile& profile = form.profiles[form.profile_index];
  proto::AgentSpawnSpec spec;
  spec.name = name;
  spec.kind = profile.kind;
  spec.program = profile.program;
  spec.args = profile.args;
  spec.cwd = folder.string();
  // The agent learns the interface language through the TOLVO_LANGUAGE environment variable.
  spec.env = {{"TOLVO_LANGUAGE", korean ? "ko" : "en"}};
  proto::placement::NewTab placement;
  placement.tab_name = name;
  // Without the capability the placement carries no workspace id.
  if (workspace_placement) placement.workspace_id = form.workspace_id;
  spec.placement = std::move(placement);
  spec.task.title = name;
  const std::string slug(base::trim_unicode_whitespace(form.dax_slug));
  // A blank slug leaves dax_slug unset rather than empty.
  if (!slug.empty()) spec.task.dax_slug = slug;
  // Marked as waiting before returning, so later keys and pastes are ignored until the daemon
  // answers.
  form.waiting_for_spawn = true;
  form.error.reset();
  status = i18n::pick(korean, {.ko = "agent 생성 요청 중 · supervisor 응답 대기",
                               .en = "Creating agent · waiting for supervisor"});
  return proto::Command{proto::command::SpawnAgent{std::move(spec)}};
}

std::string unique_name(const proto::SessionSnapshot& snapshot, std::string_view base) {
  // Each probe walks every pane and every queued spawn, comparing names exactly.
  auto in_use = [&](std::string_view name) {
    bool used = false;
    ui_state::for_each_pane(snapshot.session.workspaces, [&](const proto::Pane& pane) {
      if (pane.agent.name == name) used = true;
    });
    for (const proto::SpawnQueueRecord& queued : snapshot.spawn_queue)
      if (queued.name == name) used = true;
    return used;
  };
  if (!in_use(base)) return std::string(base);
  // Example: with "agent" and "agent-2" taken, the result is "agent-3". The "-new" fallback is not
  // checked for use.
  for (int n = 2; n <= 999; ++n) {
    std::string candidate = fmt::format("{}-{}", base, n);
    if (!in_use(candidate)) return candidate;
  }
  return fmt::format("{}-new", base);
}

std::string base_folder(const App& app) {
  // An open form keeps the base it was opened with, so relative folders do not shift when the
  // focused pane changes.
  if (app.agent_launcher) return app.agent_launcher->base_folder;
  const proto::Pane* pane =
      ui_state::find_pane(app.snapshot.session.workspaces, current_pane_id(app));
  // Only an absolute pane folder serves as a base; a relative or empty one falls back to the
  // process directory.
  if (pane != nullptr && pane->working_dir.starts_with('/')) return pane->working_dir;
  return process_directory();
}

}  // namespace tolvo::ui::launcher

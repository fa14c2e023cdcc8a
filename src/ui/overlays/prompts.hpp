#pragma once

// The small modal prompts: renaming a workspace or a tab, and confirming the closing of a tab.
// Each takes every key while it is open (the records are App::prompts).
//
//   auto command = prompts::rename_tab_key(app.prompts.rename_tab, app.status, key, korean);

#include <optional>
#include <string>

#include "proto/client_message.hpp"
#include "tui/input.hpp"

namespace tolvo::ui {

struct CloseTabConfirm;
struct RenamePrompt;

namespace prompts {

// Backspace, Esc, Enter (a name left after trimming renames; an empty one keeps the prompt with
// its notice in `status`) and typed characters, up to 32 of them. Nothing while the prompt is
// closed.
std::optional<proto::Command> rename_workspace_key(std::optional<RenamePrompt>& prompt,
                                                   std::string& status, const tui::KeyEvent& key,
                                                   bool korean);
std::optional<proto::Command> rename_tab_key(std::optional<RenamePrompt>& prompt,
                                             std::string& status, const tui::KeyEvent& key,
                                             bool korean);
// "y" closes the tab; "n" and Esc keep it.
std::optional<proto::Command> close_tab_confirm_key(std::optional<CloseTabConfirm>& confirm,
                                                    const tui::KeyEvent& key);

}  // namespace prompts
}  // namespace tolvo::ui

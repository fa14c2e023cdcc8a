#pragma once

// The small modal prompts: renaming a workspace or a tab, and confirming the closing of a tab.
// Each takes every key while it is open (the records are App::prompts).

#include <optional>

#include "proto/client_message.hpp"
#include "tui/input.hpp"

namespace tolvo::ui {

struct App;
struct CloseTabConfirm;

namespace prompts {

// Backspace, Esc, Enter (a name left after trimming renames; an empty one keeps the prompt with
// its notice) and typed characters, up to 32 of them.
std::optional<proto::Command> rename_workspace_key(App& app, const tui::KeyEvent& key);
std::optional<proto::Command> rename_tab_key(App& app, const tui::KeyEvent& key);
// "y" closes the tab; "n" and Esc keep it.
std::optional<proto::Command> close_tab_confirm_key(std::optional<CloseTabConfirm>& confirm,
                                                    const tui::KeyEvent& key);

}  // namespace prompts
}  // namespace tolvo::ui

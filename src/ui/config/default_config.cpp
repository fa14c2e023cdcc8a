/*
 * Holds the built-in configuration text, which also serves as a commented template of every
 * section the strict reader knows.
 */
#include "ui/config/default_config.hpp"

namespace tolvo::ui::config {

// Each start without a configuration file loads this text through the strict reader, so every key
// here must be one that reader accepts, or start-up fails. The shell agent leaves out `program`,
// which stays unset. The top `language` line is the value the language saver replaces in place.
// The `toml` delimiter lets the text contain `)"`.
const std::string_view kDefaultConfig = R"toml(# tolvo user configuration
language = "auto" # auto, en, ko; --language or TOLVO_LANGUAGE overrides this
# A `prefix+...` value means: press the prefix, release it, then press the key.
# An empty value disables that action. Changes apply the next time tolvo opens.
[theme]
name = "tokyo-night" # tokyo-night, nocturne, porcelain, tide, ember, paper

# Optional overrides; keep your existing keys, agents and verification sections.
# [theme.colors]
# accent = "#f2bc94"
# background = "terminal" # Preserve the terminal canvas, or use #RRGGBB.

[keys]
prefix = "ctrl+b"
quit = "ctrl+q"
new_workspace = "prefix+n"
new_tab = "prefix+c"
top_tab_next = "alt+n"
top_tab_previous = "alt+p"
sidebar_next = "prefix+ctrl+j"
sidebar_previous = "prefix+ctrl+k"
pane_left = "prefix+h"
pane_down = "prefix+j"
pane_up = "prefix+k"
pane_right = "prefix+l"
split_vertical = "prefix+v"
split_horizontal = "prefix+s"
close_pane = "prefix+x"
rename_workspace = "prefix+r"
rename_tab = "prefix+comma"
close_tab = "prefix+ampersand"
inbox = "prefix+i"
tasks = "prefix+t"
toggle_sidebar = "prefix+b"
zoom = "prefix+z"
help = "prefix+question"
agent_launcher = "prefix+a"
agent_list = "prefix+e"
command_palette = "prefix+p"
overview = "prefix+w"
remote_settings = "prefix+m"

[verification]
mode = "ask-when-needed"
auto_run_budget_seconds = 15

[agents.codex]
kind = "codex"
program = "codex"
args = []

[agents.claude]
kind = "claude"
program = "claude"
args = []

[agents.shell]
kind = "shell"
# Omit program to use your $SHELL. Login mode loads your usual shell environment.
args = ["-l"]
)toml";

}  // namespace tolvo::ui::config

#pragma once

// The agents list's rows (every pane in which a coding agent runs) and the short texts that
// name the agent of a pane: its icon word, its row label with the model read from its screen,
// and the display names of the agent kinds.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/session_snapshot.hpp"

namespace tolvo::ui::agent_list {

struct AgentListRow {
  const proto::Pane* pane;
  const proto::Workspace* workspace;
  std::size_t workspace_index;
  std::size_t tab_index;
  std::size_t pane_index;
};

// Whether a pane runs a coding agent: a managed agent (kind other than shell, with a name), or
// a shell whose foreground job is not known to be idle and whose screen shows an agent.
// `screen` is the text read for it (the pane's own screen unless given).
bool is_agent_pane(const proto::Pane& pane, std::string_view screen);
inline bool is_agent_pane(const proto::Pane& pane) {
  return is_agent_pane(pane, pane.terminal.contents);
}

// The panes whose process has not exited and that run an agent, in workspace, tab and pane
// order. The rows point into `workspaces`.
std::vector<AgentListRow> entries(const std::vector<proto::Workspace>& workspaces);

// "◈ Codex", "✳ Claude", "✦ Gemini", "◇ zep" or "◇ Agent": the word for the agent running in
// the pane; none for a plain shell or a nameless agent.
std::optional<std::string> icon(const proto::Pane& pane);

// The model name the agent's screen shows ("model: gpt-5" or the "… context … % left" footer),
// when it looks like one: gpt-, o1, o3, o4, claude- or gemini-, letters, digits, "-", "." and
// "_" only, 2 to 80 bytes.
std::optional<std::string> model_name(std::string_view screen);

// The pane as one short text: the icon word and the model ("◈ Codex · gpt-5"); for a plain
// shell its own title or folder; for other panes the agent's name and what it is busy with.
std::string row_label(bool korean, const proto::Pane& pane);

}  // namespace tolvo::ui::agent_list

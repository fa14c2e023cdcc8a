/*
 * Builds the agents list and the short texts that name a pane's agent from the session snapshot. A
 * pane counts as an agent either by its managed kind and name or, for a shell, by an agent
 * recognised on its screen through agent_screen::agent_kind. entries walks every workspace, tab
 * and pane with that test. icon maps the kind or the detected name to a word. row_label joins that
 * word with a model read by model_name, or falls back to a title, a folder or an activity text.
 */
#include "ui/state/agent_labels.hpp"

#include <algorithm>

#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/text.hpp"

namespace tolvo::ui::agent_list {

namespace {

std::string_view trimmed(std::string_view text) {
  return base::trim_unicode_whitespace(text);
}

// The agent named on a shell pane's screen while a job runs in it.
std::optional<DetectedAgent> shell_agent(const proto::Pane& pane) {
  // Only a foreground job reported as not running ends the check here; otherwise the screen
  // decides.
  if (pane.runtime.foreground_job_running == false) return std::nullopt;
  return agent_screen::agent_kind(pane.terminal.contents);
}

std::string icon_for_name(std::string_view name) {
  // The match ignores case, so "Codex" and "CODEX" both give "◈ Codex"; any other name, a custom
  // agent's included, gives the generic word.
  const std::string lower = base::to_lowercase(name);
  if (lower == "zep") return "◇ zep";
  if (lower == "codex") return "◈ Codex";
  if (lower == "claude") return "✳ Claude";
  if (lower == "gemini") return "✦ Gemini";
  return "◇ Agent";
}

// The candidate without "(", ")" and "," at either end.
std::string_view strip_punctuation(std::string_view candidate) {
  // Only the ends are trimmed, one character at a time: "(gpt-5)," gives "gpt-5", and punctuation
  // inside the text is kept.
  auto punct = [](char c) { return c == '(' || c == ')' || c == ','; };
  while (!candidate.empty() && punct(candidate.front()))
    candidate.remove_prefix(1);
  while (!candidate.empty() && punct(candidate.back()))
    candidate.remove_suffix(1);
  return candidate;
}

bool acceptable_model(std::string_view candidate) {
  // The length is in bytes and is tested first: "o" is too short, while "o1" passes both this test
  // and the prefix test.
  if (candidate.size() > 80 || candidate.size() < 2) return false;
  const std::string lower = base::ascii_lowercase(candidate);
  // The prefixes are tested on the lowercased text, so "GPT-4o" qualifies; the character test
  // below accepts both cases but ASCII only.
  static constexpr std::string_view kPrefixes[] = {"gpt-", "o1", "o3", "o4", "claude-", "gemini-"};
  if (std::none_of(std::begin(kPrefixes), std::end(kPrefixes),
                   [&](std::string_view p) { return lower.starts_with(p); })) {
    return false;
  }
  return std::all_of(candidate.begin(), candidate.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
  });
}

bool generic_shell_title(std::string_view title, std::string_view agent) {
  // A title that says nothing beyond the shell or the agent itself: empty, equal to the agent name
  // or to a shell name ignoring case, or beginning with "interactive shell " (18 bytes, hence the
  // size test).
  if (title.empty() || base::equal_ignoring_ascii_case(title, agent)) return true;
  for (std::string_view shell : {"sh", "zsh", "bash", "fish", "shell"})
    if (base::equal_ignoring_ascii_case(title, shell)) return true;
  return title.size() > 17 &&
         base::ascii_lowercase(title.substr(0, 18)) == std::string_view("interactive shell ");
}

}  // namespace

bool is_agent_pane(const proto::Pane& pane, std::string_view screen) {
  // Any kind other than shell counts once it has a non-blank name, whatever its screen shows; a
  // shell needs a job not reported idle and an agent recognised in `screen`.
  if (pane.agent.kind != proto::AgentKind::Shell) return !trimmed(pane.agent.name).empty();
  return pane.runtime.foreground_job_running != false &&
         agent_screen::agent_kind(screen).has_value();
}

std::vector<AgentListRow> entries(const std::vector<proto::Workspace>& workspaces) {
  std::vector<AgentListRow> rows;
  for (std::size_t w = 0; w < workspaces.size(); ++w) {
    const auto& tabs = workspaces[w].tabs;
    for (std::size_t t = 0; t < tabs.size(); ++t) {
      const auto& panes = tabs[t].panes;
      for (std::size_t p = 0; p < panes.size(); ++p) {
        // Exited panes are dropped before the agent test. The pointers in a row stay valid only
        // while `workspaces` is not changed.
        if (panes[p].runtime.process_status == proto::ProcessStatus::Exited) continue;
        if (is_agent_pane(panes[p])) rows.push_back({&panes[p], &workspaces[w], w, t, p});
      }
    }
  }
  return rows;
}

std::optional<std::string> icon(const proto::Pane& pane) {
  switch (pane.agent.kind) {
    case proto::AgentKind::Codex:
      return "◈ Codex";
    case proto::AgentKind::Claude:
      return "✳ Claude";
    case proto::AgentKind::Gemini:
      return "✦ Gemini";
    case proto::AgentKind::Shell:
      // A shell gets an icon only when an agent is recognised on its live terminal contents.
      if (auto agent = shell_agent(pane)) return icon_for_name(agent_name(*agent));
      return std::nullopt;
    case proto::AgentKind::Custom:
    case proto::AgentKind::kCount:
      break;
  }
  const std::string_view name = trimmed(pane.agent.name);
  if (name.empty()) return std::nullopt;
  return icon_for_name(name);
}

std::optional<std::string> model_name(std::string_view screen) {
  for (std::string_view line : text::split_lines(screen)) {
    // Each line is trimmed and has its frame stripped by text::strip_frame before the tests.
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::strip_frame(trimmed(line));
    const std::string lower = base::ascii_lowercase(line);
    std::string_view candidate;
    if (lower.starts_with("model:")) {
      // The colon is looked up in the original line, which has the same byte positions as its
      // ASCII-lowercased copy: "Model: gpt-5" gives "gpt-5".
      candidate = trimmed(line.substr(line.find(':') + 1));
    } else if (lower.find("context") != std::string::npos &&
               lower.find("% left") != std::string::npos) {
      // The footer's first word is the candidate: "gpt-5 · context 40% left" gives "gpt-5".
      std::size_t end = 0;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t')
        ++end;
      candidate = line.substr(0, end);
    } else {
      continue;
    }
    candidate = strip_punctuation(candidate);
    // The first line whose candidate passes wins; later lines are not read.
    if (acceptable_model(candidate)) return std::string(candidate);
  }
  return std::nullopt;
}

std::string row_label(bool korean, const proto::Pane& pane) {
  const bool shell = pane.agent.kind == proto::AgentKind::Shell;
  const std::optional<DetectedAgent> named = shell ? shell_agent(pane) : std::nullopt;
  if (auto word = icon(pane)) {
    // For a shell, an icon always means an agent was detected; for a managed kind, a blank name
    // gives the bare word with no model, such as "◈ Codex".
    const bool has_name = shell ? named.has_value() : !trimmed(pane.agent.name).empty();
    if (!has_name) return *word;
    if (auto model = model_name(pane.terminal.contents)) return *word + " · " + *model;
    return *word;
  }
  const std::string_view title = trimmed(pane.title);
  if (shell && !named) {
    // A plain shell shows its own title unless that title is generic, then the last part of an
    // absolute working folder, then a fixed text.
    if (!generic_shell_title(title, trimmed(pane.agent.name))) return std::string(title);
    if (pane.working_dir.starts_with('/')) {
      if (auto folder = text::last_path_component(pane.working_dir)) return *folder;
    }
    return std::string(
        i18n::pick(korean, {.ko = "작업 위치 미확인", .en = "Working folder unknown"}));
  }
  const std::string name =
      named ? std::string(agent_name(*named)) : std::string(trimmed(pane.agent.name));
  std::string activity;
  if (auto label = pane_activity_label(korean, pane)) {
    activity = *label;
  } else {
    activity = std::string(title);
  }
  // The activity is dropped when it is empty or equals the name ignoring case, so an activity
  // "codex" beside the name "Codex" gives just "Codex".
  if (activity.empty() || base::equal_ignoring_ascii_case(activity, name)) return name;
  return name + " · " + activity;
}

}  // namespace tolvo::ui::agent_list

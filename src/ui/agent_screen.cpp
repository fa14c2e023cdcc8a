/*
 * Recognises which coding agent a pane's screen shows by searching its text for fixed substrings.
 * agent_kind lowercases ASCII letters once and hands the result to agent_kind_lower. Agents are
 * tested in a fixed order (zep, codex, claude, gemini), so a screen matching several is reported
 * as the first. The status refresh returns an empty list, and the completion upkeep does nothing.
 */
#include "ui/agent_screen.hpp"

#include <array>

#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "ui/text.hpp"

namespace tolvo::ui {

std::string_view agent_name(DetectedAgent agent) {
  static constexpr std::array<std::string_view, 4> kNames = {"zep", "codex", "claude", "gemini"};
  // The names follow the enumerator order, so the enum's value indexes the array directly.
  return kNames[static_cast<std::size_t>(agent)];
}

namespace agent_screen {

namespace {

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool is_blank(std::string_view line) {
  return base::trim_unicode_whitespace(line).empty();
}

}  // namespace

std::optional<std::string_view> zep_header_line(std::string_view screen) {
  int non_blank = 0;
  std::size_t pos = 0;
  // Only non-blank lines count toward the four, so leading empty rows do not push the header out
  // of reach.
  while (non_blank < 4) {
    const std::size_t end = screen.find('\n', pos);
    std::string_view line = screen.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (!is_blank(line)) {
      ++non_blank;
      std::string_view start = text::trim_start(line);
      if ((start.starts_with("zep · ") || start.starts_with("▚ zep ")) && has(start, "●")) {
        // The untrimmed line is returned, leading white space included.
        return line;
      }
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

std::optional<DetectedAgent> agent_kind_lower(std::string_view s) {
  // Either all three fixed substrings appear together, or a zep header line decides alone.
  if ((has(s, "enter 전송") && has(s, "ctrl+v 이미지") && has(s, "alt+s 방향 수정")) ||
      zep_header_line(s)) {
    return DetectedAgent::kZep;
  }
  // Codex matches on "context " with "% left" plus either "weekly " or "gpt-", or on either of its
  // name phrases.
  if ((has(s, "context ") && has(s, "% left") && (has(s, "weekly ") || has(s, "gpt-"))) ||
      has(s, "openai codex") || has(s, "codex cli")) {
    return DetectedAgent::kCodex;
  }
  if (has(s, "claude code") || has(s, "bypass permissions") || has(s, "accept edits on")) {
    return DetectedAgent::kClaude;
  }
  if (has(s, "gemini cli") || (has(s, "gemini-") && has(s, "type your message"))) {
    return DetectedAgent::kGemini;
  }
  return std::nullopt;
}

std::optional<DetectedAgent> agent_kind(std::string_view screen) {
  // Lowercasing once lets every test below use lower-case needles. The non-ASCII needles are
  // matched as written.
  return agent_kind_lower(base::ascii_lowercase(screen));
}

std::vector<PaneAgentStatus> refresh_pane_agents(const App&, std::uint64_t) {
  return {};
}

void completion_upkeep(App&) {}

}  // namespace agent_screen
}  // namespace tolvo::ui

/*
 * Builds the preview on each home-page card: the pane's screen is read as plain lines, and the
 * code decides whether an AI agent runs there. For such panes it strips the agent program's side
 * panel, composer and interface chrome, then looks for the latest response. preview_for first
 * tries the lines after the last response marker and otherwise falls back to the last non-chrome
 * lines; either way the result is capped at a line budget, and a plain pane just gets its last raw
 * lines with no label. draw_card paints the frame and the title, place and status rows, spends the
 * remaining rows on preview_for's result, and ends with a name-and-hint footer.
 */
#include "ui/render/ai_preview.hpp"

#include <algorithm>
#include <array>

#include "base/lowercase.hpp"
#include "base/text.hpp"
#include "tui/widgets.hpp"
#include "ui/config/i18n_pick.hpp"
#include "ui/config/theme.hpp"
#include "ui/render/cards.hpp"
#include "ui/render/pane_status.hpp"
#include "ui/state/agent_screen.hpp"
#include "ui/state/app.hpp"
#include "ui/state/text.hpp"
#include "ui/state/visits.hpp"

namespace tolvo::ui::ai_preview {

namespace {

using theme::ThemeColorKey;

using theme::color;

bool starts_with(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a prefix longer than the text compares unequal instead
  // of throwing.
  return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string_view trim(std::string_view text) {
  return base::trim_unicode_whitespace(text);
}

// The text without its trailing white space.
std::string_view trim_end(std::string_view text) {
  // kept is a view into text, so the pointer difference is the offset where the trimmed content
  // starts. Adding its size keeps leading white space and drops only the trailing part: "  ab  "
  // gives kept "ab" at offset 2 and returns "  ab". An all-blank line returns empty.
  const std::string_view kept = trim(text);
  if (kept.empty()) return {};
  return text.substr(0, static_cast<std::size_t>(kept.data() - text.data()) + kept.size());
}

// Trimmed, then "│", "┃" and blanks stripped from both ends, then trimmed again.
std::string clean(std::string_view line) {
  std::string_view s = trim(line);
  // Each lambda peels one edge token per call and reports whether it did, so the loops below can
  // remove repeated borders such as "│ │ text" down to "text".
  auto strip_front = [&] {
    for (std::string_view edge : {"│", "┃", " "}) {
      if (starts_with(s, edge)) {
        s.remove_prefix(edge.size());
        return true;
      }
    }
    return false;
  };
  auto strip_back = [&] {
    for (std::string_view edge : {"│", "┃", " "}) {
      if (s.size() >= edge.size() && s.substr(s.size() - edge.size()) == edge) {
        s.remove_suffix(edge.size());
        return true;
      }
    }
    return false;
  };
  // The front is fully stripped before the back; the final trim removes any white space other than
  // a plain blank that the tokens left behind.
  while (strip_front()) {
  }
  while (strip_back()) {
  }
  return std::string(trim(s));
}

// The display column where the last occurrence of `word` starts, when nothing but white space
// follows it.
std::optional<std::size_t> trailing_word_column(std::string_view line, std::string_view word) {
  // rfind picks the last occurrence. Its byte offset becomes a display column, so multi-byte or
  // wide characters before the word are measured by width, not bytes. For example, "abc SESSION  "
  // gives 4, while "SESSION x" gives nullopt.
  const std::size_t at = line.rfind(word);
  if (at == std::string_view::npos) return std::nullopt;
  if (!trim(line.substr(at + word.size())).empty()) return std::nullopt;
  return tui::display_width(line.substr(0, at));
}

// The line's first `columns` display columns.
std::string first_columns(std::string_view line, std::size_t columns) {
  std::size_t width = 0;
  std::size_t pos = 0;
  // Decodes one UTF-8 character per step and stops before any character whose width would pass the
  // limit, so a wide character straddling the boundary is dropped whole and never split
  // mid-sequence.
  while (pos < line.size()) {
    const base::Utf8Step step = base::decode_utf8(line, pos);
    const std::size_t w = tui::display_width(line.substr(pos, step.length));
    if (width + w > columns) break;
    width += w;
    pos += step.length;
  }
  return std::string(line.substr(0, pos));
}

bool is_composer_start(std::string_view line) {
  // Korean and English forms of the zep composer's first line; preview_for stops reading the
  // conversation when it meets one.
  return starts_with(line, "메시지 작성") || starts_with(line, "Write a message") ||
         starts_with(line, "입력 초안 보존") || starts_with(line, "Draft preserved");
}

bool is_conversation_header(std::string_view line) {
  // A header needs both the title word and a drag or scroll hint, so a content line that merely
  // begins with "Conversation" is kept.
  return (starts_with(line, "대화") && (contains(line, "드래그") || contains(line, "스크롤"))) ||
         (starts_with(line, "Conversation") &&
          (contains(line, "Drag") || contains(line, "Scroll")));
}

// The pane's screen lines, trailing blank lines dropped.
std::vector<std::string> screen_lines(const App& app, const proto::Pane& pane) {
  std::vector<std::string> lines;
  // Prefers the structured terminal rows, joining each row's styled spans into one string. It
  // falls back to splitting the agent_screen text only when the snapshot holds no rows.
  if (!pane.terminal.lines.empty()) {
    for (const auto& line : pane.terminal.lines) {
      std::string text;
      for (const auto& span : line.spans)
        text += span.text;
      lines.push_back(std::move(text));
    }
  } else {
    for (std::string_view line : text::split_lines(agent_screen::screen_text(app, pane)))
      lines.emplace_back(line);
  }
  // Dropping blank rows at the bottom keeps "the last budget lines" from being spent on empty
  // screen space.
  while (!lines.empty() && trim(lines.back()).empty())
    lines.pop_back();
  return lines;
}

bool is_ai_name(std::string_view name) {
  const std::string lower = base::to_lowercase(name);
  // Matches a known agent name exactly or followed by a hyphen suffix, ignoring case: "Claude-x"
  // matches, "claudette" does not.
  for (std::string_view agent : {"zep", "codex", "claude", "gemini"}) {
    if (lower == agent) return true;
    if (starts_with(lower, agent) && lower.size() > agent.size() && lower[agent.size()] == '-')
      return true;
  }
  return false;
}

// The agent's name as the card shows it: for a shell, the agent its screen names while a
// foreground job runs; else the agent's name trimmed.
std::string agent_display_name(const App& app, const proto::Pane& pane) {
  if (pane.agent.kind == proto::AgentKind::Shell) {
    // A shell with no foreground job yields an empty name, so is_ai_name rejects it and
    // draw_card's footer falls back to the pane's own name.
    if (!pane.runtime.foreground_job_running.value_or(false)) return {};
    const auto detected = agent_screen::agent_kind(agent_screen::screen_text(app, pane));
    return detected ? std::string(agent_name(*detected)) : std::string();
  }
  return std::string(trim(pane.agent.name));
}

bool is_ai_pane(const App& app, const proto::Pane& pane) {
  // Three tests in turn: an explicit agent kind, a zep header found on the screen, then the
  // display name from agent_display_name.
  switch (pane.agent.kind) {
    case proto::AgentKind::Codex:
    case proto::AgentKind::Claude:
    case proto::AgentKind::Gemini:
      return true;
    default:
      break;
  }
  if (agent_screen::zep_header_status(app.look.language_korean,
                                      agent_screen::screen_text(app, pane)))
    return true;
  return is_ai_name(agent_display_name(app, pane));
}

// Line starts treated as chrome by is_chrome_line, in both languages and in spacing variants; the
// array size must equal the initializer count.
constexpr std::array<std::string_view, 29> kChromePrefixes = {"Enter 전송",
                                                              "Enter  전송",
                                                              "Esc 중단",
                                                              "누적 ",
                                                              "문맥 ",
                                                              "메시지 작성",
                                                              "원하는 작업을 입력하세요",
                                                              "입력 초안 보존",
                                                              "선택 화면",
                                                              "Write a message",
                                                              "Draft preserved",
                                                              "Enter Send",
                                                              "Enter send",
                                                              "Enter  Send",
                                                              "Esc Stop",
                                                              "Esc cancel",
                                                              "Context ",
                                                              "Total ",
                                                              "Describe your task",
                                                              "Selection screen",
                                                              "Ctrl+P",
                                                              "ctrl+p",
                                                              "? for shortcuts",
                                                              "Context left",
                                                              "Tokens:",
                                                              "────────────────",
                                                              "━━━",
                                                              "╭",
                                                              "╰"};

}  // namespace

bool is_chrome_line(std::string_view line) {
  // Whole-line matches: the blank line, bare prompt glyphs, speaker labels and completion banners.
  for (std::string_view whole :
       {"", ">", "›", "❯", "ZEP", "YOU", "대화", "Conversation", "응답 완료", "✓ 응답 완료",
        "Response complete", "✓ Response complete"}) {
    if (line == whole) return true;
  }
  return std::any_of(kChromePrefixes.begin(), kChromePrefixes.end(),
                     [&](std::string_view prefix) { return starts_with(line, prefix); });
}

std::vector<std::string> output_lines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    // Besides chrome, drops zep status headers and task lines in either language.
    if (is_chrome_line(line) || starts_with(line, "zep · ") || contains(line, "▚ zep") ||
        starts_with(line, "작업 › ") || starts_with(line, "Task › ")) {
      continue;
    }
    out.push_back(line);
  }
  return out;
}

Preview preview_for(const App& app, const proto::Pane& pane, std::size_t budget) {
  const bool korean = app.look.language_korean;
  std::vector<std::string> raw = screen_lines(app, pane);
  Preview preview;
  if (!is_ai_pane(app, pane)) {
    const std::size_t from = raw.size() > budget ? raw.size() - budget : 0;
    preview.lines.assign(raw.begin() + static_cast<std::ptrdiff_t>(from), raw.end());
    return preview;
  }
  // 1. The zep screen's side panel and composer.
  const bool zep = std::any_of(raw.begin(), raw.end(), [](const std::string& line) {
    const std::string_view s = base::trim_unicode_whitespace(line);
    return starts_with(s, "▚ zep ") || starts_with(s, "zep · ");
  });
  std::vector<std::string> lines;
  if (zep) {
    // The side panel's left edge is a SESSION heading that ends its line past column 59 and whose
    // column equals a CONTEXT heading's on some line. If SESSION and CONTEXT both sit at column
    // 80, every line is cut to 80 columns; with no such pair, lines are kept whole.
    std::optional<std::size_t> cut;
    for (const auto& line : raw) {
      const auto column = trailing_word_column(line, "SESSION");
      if (!column || *column <= 59) continue;
      for (const auto& other : raw) {
        if (trailing_word_column(other, "CONTEXT") == column) cut = column;
      }
      if (cut) break;
    }
    for (const auto& line : raw) {
      std::string cleaned = clean(cut ? first_columns(line, *cut) : line);
      // Everything from the composer down is the input area, so the scan ends there rather than
      // skipping the line.
      if (is_composer_start(cleaned)) break;
      if (is_conversation_header(cleaned)) continue;
      lines.push_back(std::move(cleaned));
    }
  } else {
    // 2. Every line cleaned.
    for (const auto& line : raw)
      lines.push_back(clean(line));
  }
  // 3. The response marker, from the bottom.
  std::optional<std::size_t> marker;
  std::string first;
  // Scanning from the bottom finds the latest response. The i-- > 0 form visits size-1 down to 0
  // without unsigned wrap.
  for (std::size_t i = lines.size(); i-- > 0;) {
    const std::string& line = lines[i];
    // A bare speaker label starts the response on the next line, whereas a prefixed marker carries
    // the first response line after the prefix, which is saved in first.
    if (line == "ZEP" || line == "ASSISTANT" || line == "Assistant") {
      marker = i;
      break;
    }
    for (std::string_view prefix : {"agent › ", "assistant › ", "⏺ "}) {
      if (starts_with(line, prefix)) {
        marker = i;
        first = line.substr(prefix.size());
        break;
      }
    }
    // The inner break only leaves the prefix loop; this one ends the scan.
    if (marker) break;
  }
  // 4. The response after the marker.
  if (marker) {
    std::vector<std::string> held;
    // With a zero budget, held stays empty, so the code falls through to step 5 and returns no
    // lines but an output label.
    if (!first.empty() && budget > 0) held.push_back(first);
    for (std::size_t i = *marker + 1; i < lines.size() && held.size() < budget; ++i) {
      const std::string& line = lines[i];
      // The next user turn or the composer ends the response. Chrome lines inside it are skipped
      // without using the budget.
      if (line == "YOU" || is_composer_start(line) || starts_with(line, "you › ")) break;
      if (is_chrome_line(line)) continue;
      held.push_back(line);
    }
    // A marker with nothing usable after it falls through to the plain output view.
    if (!held.empty()) {
      preview.label = i18n::pick(korean, {.ko = "AI 최근 응답", .en = "Latest AI response"});
      preview.lines = std::move(held);
      return preview;
    }
  }
  // 5. The last lines of output.
  std::vector<std::string> out = output_lines(lines);
  // Keeps the last budget lines of the non-chrome output, as for a plain pane.
  const std::size_t from = out.size() > budget ? out.size() - budget : 0;
  preview.lines.assign(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
  preview.label = i18n::pick(korean, {.ko = "AI 최근 출력", .en = "Latest AI output"});
  return preview;
}

void draw_card(tui::Frame& frame, const App& app, const home::Card& card, tui::Rect rect,
               bool selected) {
  const bool korean = app.look.language_korean;
  const theme::ThemePalette& palette = app.look.theme_colors;
  if (rect.width < 5 || rect.height < 3) return;
  const proto::Pane& pane = *card.pane;
  // The whole card gets the panel colours first; the top row is then repainted as the title band.
  frame.render(tui::Block().with_style(tui::Style{}
                                           .with_fg(color(palette, ThemeColorKey::kText))
                                           .with_bg(color(palette, ThemeColorKey::kPanel))),
               rect);
  frame.render(tui::Block().with_style(tui::Style{}.with_bg(
                   color(palette, selected ? ThemeColorKey::kAccentSoft : ThemeColorKey::kRaised))),
               tui::Rect{rect.x, rect.y, rect.width, 1});
  // The left column is the card's edge: a solid accent block on every row when selected, a divider
  // glyph otherwise.
  for (std::uint16_t y = 0; y < rect.height; ++y) {
    const tui::Rect edge{rect.x, static_cast<std::uint16_t>(rect.y + y), 1, 1};
    if (selected) {
      frame.render(
          tui::Block().with_style(tui::Style{}.with_bg(color(palette, ThemeColorKey::kAccent))),
          edge);
    } else {
      cards::draw_line(frame, edge, "│", color(palette, ThemeColorKey::kDivider), false);
    }
  }
  // Rows begin two columns in, past the edge and a gap, and inset trims the right side. Because
  // the card is at least 5 columns wide, rect.width - inset cannot wrap for insets 3 and 4.
  auto row = [&](std::uint16_t y, std::uint16_t inset) {
    return tui::Rect{static_cast<std::uint16_t>(rect.x + 2), static_cast<std::uint16_t>(rect.y + y),
                     static_cast<std::uint16_t>(rect.width - inset), 1};
  };
  const std::string mark =
      visits::has_new_activity(app.home.visits, app.snapshot, pane) ? "• " : "";
  cards::draw_line(frame, row(0, 3), mark + home::card_title(korean, card),
                   color(palette, selected ? ThemeColorKey::kAccent : ThemeColorKey::kTextStrong),
                   true);
  // The task's own branch wins when the card has a task with a branch. card.pane, card.workspace
  // and card.tab are dereferenced unchecked, so a card must carry all three.
  std::string branch =
      card.task != nullptr && card.task->branch ? *card.task->branch : card.workspace->branch;
  std::string place = card.workspace->name + " / " + card.tab->name;
  if (!branch.empty()) place += " · " + branch;
  cards::draw_line(frame, row(1, 3), place, color(palette, ThemeColorKey::kDim), false);
  const PaneStatus status = render::status_for_pane(app, pane, app.now_ms());
  cards::draw_line(frame, row(2, 3), "● " + status.text, status.color, false);
  // Rows 0 to 2 are the header; a card under 6 rows gets no preview and no footer.
  if (rect.height < 6) return;

  // Rows 0 to 3 hold the header and label and the last row holds the footer. A 10-row card thus
  // asks for 4 lines, which land on rows 4 to 7 and leave row 8 empty above the footer.
  const std::size_t budget = rect.height > 6 ? rect.height - 6u : 0u;
  const Preview preview = preview_for(app, pane, budget);
  if (!preview.label.empty())
    cards::draw_line(frame, row(3, 4), preview.label,
                     color(palette, ThemeColorKey::kAccentSecondary), true);
  const std::uint16_t preview_width = static_cast<std::uint16_t>(rect.width - 4);
  if (preview.lines.empty()) {
    if (rect.height > 5)
      cards::draw_line(
          frame, row(4, 4),
          i18n::pick(korean, {.ko = "출력을 기다리고 있습니다", .en = "Waiting for output"}),
          color(palette, ThemeColorKey::kDim), false);
  } else {
    // 4 + i + 1 < rect.height keeps preview rows off the footer row, whatever the preview
    // returned.
    for (std::size_t i = 0; i < preview.lines.size() && 4 + i + 1 < rect.height; ++i) {
      // A row of a pane wider than the card is padded with blanks to the pane's width; they are
      // not text, and only text that does not fit is cut with "…".
      const std::string clean = text::sanitize(preview.lines[i]);
      const std::string line = text::truncate(trim_end(clean), preview_width);
      frame.render(tui::Paragraph(tui::Text(tui::Line(
                       line, tui::Style{}.with_fg(color(palette, ThemeColorKey::kText))))),
                   row(static_cast<std::uint16_t>(4 + i), 4));
    }
  }
  // The hint asks whether an agent is at work (for a shell, whether its screen names one); the
  // name is the agent's own, or the one its shell's screen names.
  const std::string detected = agent_display_name(app, pane);
  // An empty detected name, as for an idle shell, falls back to the pane's own trimmed name.
  const std::string name = detected.empty() ? std::string(trim(pane.agent.name)) : detected;
  // Selection takes precedence; otherwise a shell with no detected agent reads "Latest received
  // output", while any named agent pane reads "Recent AI activity".
  const std::string hint =
      selected ? std::string(i18n::pick(korean, {.ko = "Enter 집중 →", .en = "Enter Focus →"}))
      : !detected.empty()
          ? std::string(i18n::pick(korean, {.ko = "최근 AI 활동", .en = "Recent AI activity"}))
          : std::string(
                i18n::pick(korean, {.ko = "최근 수신 출력", .en = "Latest received output"}));
  // The footer is always the last row, drawn after the preview so it is never overwritten.
  cards::draw_line(
      frame, row(static_cast<std::uint16_t>(rect.height - 1), 3), name + "  ·  " + hint,
      color(palette, selected ? ThemeColorKey::kAccentSecondary : ThemeColorKey::kDim), false);
}

}  // namespace tolvo::ui::ai_preview

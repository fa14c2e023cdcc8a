#pragma once

// Reading what the agent in a pane is doing: which agent program the screen shows, the status
// of every agent pane from the daemon's records and the agent's own screen, the kind of work
// its recent output suggests, the completion notices kept from it, and the periodic read of a
// pane's screen text.
//
//   StatusLabel status = agent_screen::status_label(app, pane, app.now_ms());
//   // status.text: "~ Awaiting input · 1m ago", status.color: the palette slot kDim

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/client_message.hpp"
#include "proto/enums.hpp"
#include "proto/session_snapshot.hpp"
#include "ui/config/theme_names.hpp"
#include "ui/state/agent_status.hpp"

namespace tolvo::ui {

struct App;

// One pane's status as every view shows it; the renderer takes its colour from the client's
// palette (render/pane_status.hpp).
struct StatusLabel {
  std::string text;              // the label with its age, "~ " first when inferred
  theme::ThemeColorKey color{};  // the palette slot it is drawn in
  bool inferred = false;
  AgentStatusClass status_class = AgentStatusClass::kStatusUnknown;
};

// The agent programs recognised on a screen.
enum class DetectedAgent : std::uint8_t { kZep, kCodex, kClaude, kGemini };
// "zep", "codex", "claude", "gemini".
std::string_view agent_name(DetectedAgent agent);

// What the pane is busy with, in a few words: a managed agent's title or name; for a shell
// running an agent, the zep task line or prompt, or the pane's own title, or its folder (the
// words for an unknown folder in the language `korean` gives).
std::optional<std::string> pane_activity_label(bool korean, const proto::Pane& pane);

namespace agent_screen {

// ---- Which agent a screen shows ----

// The agent the screen text shows, from plain substring tests; ASCII letters are compared
// without case.
std::optional<DetectedAgent> agent_kind(std::string_view screen);
// The same on a text whose ASCII letters are already lower case.
std::optional<DetectedAgent> agent_kind_lower(std::string_view screen);
// Among the first four non-blank lines, the first that (after leading white space) starts with
// "zep · " or "▚ zep " and holds "●": the line as it stands, leading white space included.
std::optional<std::string_view> zep_header_line(std::string_view screen);

// ---- Building blocks of the screen readers ----

// A line the user typed rather than the agent wrote: it starts with "$", "%", ">" or "`", or
// with "you ›" or "assistant ›".
bool is_prompt_echo(std::string_view line);
// The last 16 lines that are not blank, in screen order, joined with "\n".
std::string recent_lines(std::string_view screen);
// Whether the agent's composer waits for the user's input.
bool composer_ready(std::string_view text);
// Key symbols as words ("⇧" shift+, "⌃" ctrl+, "⏎" enter, "⇥" tab), ASCII letters lower case.
std::string normalize_hint_text(std::string_view line);
// normalize_hint_text() with white-space runs as single blanks and no blank at either end.
std::string normalize_and_collapse(std::string_view line);

// The status word after "●" on a zep header, in Korean when `korean` is set, else translated;
// none without a header or a known word.
std::optional<std::string> zep_header_status(bool korean, std::string_view screen);
// The Korean source of an English status word the readers produce; other texts unchanged.
std::string_view status_word_ko(std::string_view label);
// The class a zep status word (or activity label) stands for: awaiting input 1, reply 2,
// approval 3, review 4, connection failed 9, connecting 13, anything else 0.
AgentStatusClass zep_status_class(std::string_view label);
// The label of the work the recent lines suggest (tests, a build, code edits, ...), or the
// awaiting-input label when the composer is ready, in the language `korean` gives; none when
// nothing matches.
std::optional<std::string> classify_activity(bool korean, std::string_view text);

// Reply needed read from a Codex screen (a question panel or the answer key hints): the label
// in the language `korean` gives, or none.
std::optional<std::string> codex_reply_needed(bool korean, std::string_view screen);

// ---- Pane status ----

// The screen text the readers look at: the held live screen while the pane is scrolled back,
// else the pane's own screen.
std::string_view screen_text(const App& app, const proto::Pane& pane);

// Whether a pane runs a coding agent: a managed agent (kind other than shell, with a name), or
// a shell whose foreground job is not known to be idle and whose screen names an agent.
bool is_agent_pane(const App& app, const proto::Pane& pane);

// The pane's status at `now_ms`, the text in the client's language.
StatusLabel status_label(const App& app, const proto::Pane& pane, std::uint64_t now_ms);

// One agent pane's status as snapshot folding records it.
struct PaneAgentStatus {
  std::string pane_id;
  bool inferred = false;
  AgentStatusClass status_class = AgentStatusClass::kStatusUnknown;
  proto::TaskState state = proto::TaskState::Idle;
};

// Every agent pane of the session (exited ones included), in workspace, tab and pane order,
// with its status class at `now_ms`. Needs no palette.
std::vector<PaneAgentStatus> refresh_pane_agents(const App& app, std::uint64_t now_ms);

// Marks the notice of the pane the user is looking at as seen and drops seen notices 2.4 s
// after their completion.
void completion_upkeep(App& app);

// ---- Screen-text poll ----

inline constexpr std::uint64_t kTextPollIntervalMs = 2400;

// The pane printed: its text is due for a read in the poll record.
void note_output(std::map<std::string, TextPoll>& polls, std::string_view pane_id);

// At most one read_pane_text per 2.4 s, for the pane with output since its last read that was
// read longest ago (never read first), itself not read in the last 2.4 s; none while an overlay
// or dialog is open, while the pane's copy-history read is outstanding, or when nothing is due.
// Records the request in the poll record; the caller sends the command.
std::optional<proto::Command> text_poll_due(App& app);

// Takes a pane_text reply when it answers a poll: the text becomes the pane's screen text for
// agent detection unless the pane printed since the request. False when no poll waits for it.
bool take_poll_reply(App& app, std::string_view pane_id, std::string&& contents);

// Takes an error that answers a poll: "unknown pane: {id}" while a read of that pane waits for
// its reply (the pane went as it was asked about). Nobody typed anything for it, so it is no
// error of the user's; false when it answers no poll.
bool take_poll_error(App& app, std::string_view message);

}  // namespace agent_screen
}  // namespace tolvo::ui

#pragma once

// Reading what the agent in a pane is doing from its screen text: which agent program the
// screen shows, the status class of every agent pane, and the completion notices kept from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proto/enums.hpp"

namespace tolvo::ui {

struct App;

// The status class of an agent pane. The numbers are stored in completion marks and compared.
enum class AgentStatusClass : std::uint8_t {
  kWorking = 0,
  kAwaitingInput = 1,
  kReplyNeeded = 2,
  kApprovalNeeded = 3,
  kReviewWanted = 4,
  kVerifying = 5,
  kVerified = 6,
  kReportedComplete = 7,
  kExceptionAccepted = 8,
  kNeedsAttention = 9,
  kFailureNeedsAttention = 10,
  kProcessExited = 11,
  kStatusUnknown = 12,
  kRunning = 13,
};

// A pane's unseen (or just seen) completion.
struct CompletionNotice {
  std::uint64_t at_ms = 0;
  bool unseen = true;
  bool verified = false;
  friend bool operator==(const CompletionNotice&, const CompletionNotice&) = default;
};

// The agent programs recognised on a screen.
enum class DetectedAgent : std::uint8_t { kZep, kCodex, kClaude, kGemini };
// "zep", "codex", "claude", "gemini".
std::string_view agent_name(DetectedAgent agent);

namespace agent_screen {

// The agent the screen text shows, from plain substring tests; ASCII letters are compared
// without case.
std::optional<DetectedAgent> agent_kind(std::string_view screen);
// The same on a text whose ASCII letters are already lower case.
std::optional<DetectedAgent> agent_kind_lower(std::string_view screen);
// Among the first four non-blank lines, the first that (after leading white space) starts with
// "zep · " or "▚ zep " and holds "●": the line as it stands, leading white space included.
std::optional<std::string_view> zep_header_line(std::string_view screen);

// One agent pane's status as snapshot folding records it.
struct PaneAgentStatus {
  std::string pane_id;
  bool inferred = false;
  AgentStatusClass status_class = AgentStatusClass::kStatusUnknown;
  proto::TaskState state = proto::TaskState::Idle;
};

// Every agent pane of the session, in workspace, tab and pane order, with its status at
// `now_ms`. The screen readers that decide the classes come with the pane drawing; until then
// no pane is reported.
std::vector<PaneAgentStatus> refresh_pane_agents(const App& app, std::uint64_t now_ms);

// Marks the notice of the pane the user is looking at as seen and drops seen notices 2.4 s
// after their completion. Comes with the pane drawing; until then it changes nothing.
void completion_upkeep(App& app);

}  // namespace agent_screen
}  // namespace tolvo::ui

#pragma once

// What the client keeps of each agent pane between snapshots: its status class, the completion
// notice it earned, and the record of the periodic read of its screen text.

#include <cstddef>
#include <cstdint>

namespace tolvo::ui {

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
  kCount,
};
inline constexpr std::size_t kAgentStatusClassCount =
    static_cast<std::size_t>(AgentStatusClass::kCount);

// A pane's unseen (or just seen) completion.
struct CompletionNotice {
  std::uint64_t at_ms = 0;
  bool unseen = true;
  bool verified = false;
  friend bool operator==(const CompletionNotice&, const CompletionNotice&) = default;
};

// The periodic read of one pane's screen text.
struct TextPoll {
  std::uint64_t requested_at_ms = 0;  // the last read_pane_text sent for it
  bool requested = false;             // one was ever sent
  bool awaiting_reply = false;        // its reply has not come yet
  // A read sent just before a reconnect's greeting was taken: its reply may still come on the
  // new connection, and must not be mistaken for one the user asked to see.
  bool reply_may_be_late = false;
  bool refresh_pending = false;  // the pane printed since its text was last read
  friend bool operator==(const TextPoll&, const TextPoll&) = default;
};

}  // namespace tolvo::ui

/*
 * Defines the protocol's enumerations, each closed by a kCount sentinel, and registers one wire
 * name per value through TOLVO_ENUM_NAMES. is_supervisor_owned classifies task states by their
 * position in TaskState. display_name and hyphenated_name derive display text and id segments from
 * the wire names rather than keeping lists of their own.
 */
#pragma once

// The enumerations of the daemon protocol, with their wire names in declaration order.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/enum_names.hpp"

namespace tolvo::proto {

// The supervisor-owned states must stay one contiguous run, AwaitingVerification through
// AcceptedWithException (indices 3 to 7), because is_supervisor_owned tests a range. A new state
// placed inside that run becomes supervisor-owned.
enum class TaskState : std::uint8_t {
  Idle,
  Working,
  Blocked,
  AwaitingVerification,
  Verifying,
  NeedsReview,
  Verified,
  AcceptedWithException,
  Failed,
  kCount,
};

// The states a client may not set itself: verification and acceptance belong to the daemon.
constexpr bool is_supervisor_owned(TaskState s) {
  // Compares by underlying order: Verifying (4) lies inside the range and is owned, while Blocked
  // (2) and Failed (8) fall outside and stay settable by the client.
  return s >= TaskState::AwaitingVerification && s <= TaskState::AcceptedWithException;
}

enum class VerifyStatus : std::uint8_t { Untracked, Pending, Passed, Failed, kCount };
enum class RequestKind : std::uint8_t { Approval, Question, Review, Evidence, kCount };
enum class RequestState : std::uint8_t { Pending, Approved, Rejected, Answered, kCount };
enum class AttentionKind : std::uint8_t {
  RequestOpened,
  NeedsReview,
  Failed,
  ProcessExited,
  kCount
};
enum class ProposalStatus : std::uint8_t {
  AwaitingSelection,
  Queued,
  Running,
  Ready,
  Failed,
  Cancelled,
  Stale,
  kCount,
};
enum class VerificationMode : std::uint8_t { AlwaysAsk, AskWhenNeeded, kCount };
enum class CheckMode : std::uint8_t { Automatic, Recheck, Manual, kCount };
enum class CheckState : std::uint8_t {
  Pending,
  AwaitingEvidence,
  Queued,
  Running,
  Passed,
  Failed,
  Skipped,
  kCount,
};
enum class AcceptanceOutcome : std::uint8_t { Verified, AcceptedWithException, Rejected, kCount };
enum class AgentKind : std::uint8_t { Codex, Claude, Gemini, Shell, Custom, kCount };
enum class SplitDirection : std::uint8_t { Vertical, Horizontal, kCount };
enum class PaneLayout : std::uint8_t { Single, Vertical, Horizontal, Grid, kCount };
enum class ProcessStatus : std::uint8_t { Running, Exited, Unknown, kCount };
enum class AgentStatus : std::uint8_t { Unreported, Running, Waiting, Stopped, kCount };
enum class MouseEncoding : std::uint8_t { Default, Utf8, Sgr, kCount };
// The last four values, RequestApproval to RequestEvidence, follow the same order as RequestKind's
// Approval, Question, Review and Evidence.
enum class AgentEventKind : std::uint8_t {
  Working,
  Stop,
  Blocked,
  RequestApproval,
  RequestQuestion,
  RequestReview,
  RequestEvidence,
  kCount,
};
enum class Capability : std::uint8_t {
  WorkspaceHierarchyV1,
  WorkspaceRenameV1,
  AdaptiveVerificationV1,
  ClaudeHookBridgeV1,
  AgentSpawnBudgetV1,
  GracefulShutdownV1,
  ScrollbackReadV1,
  AttentionReplayV1,
  kCount,
};

// Every enumeration ends with kCount, so a value added without its name fails to compile
// rather than read past the names.
#define TOLVO_ENUM_NAMES(Type, ...)                                                \
  TOLVO_JSON_ENUM_NAMES(Type, __VA_ARGS__)                                         \
  static_assert(tolvo_json_enum_names(static_cast<const Type*>(nullptr)).size() == \
                    static_cast<std::size_t>(Type::kCount),                        \
                "one name per value of " #Type)

// Each list must follow its enum's declaration order. The static_assert checks only the count, so
// two swapped names still compile and swap their wire meaning.
TOLVO_ENUM_NAMES(TaskState, "idle", "working", "blocked", "awaiting_verification", "verifying",
                 "needs_review", "verified", "accepted_with_exception", "failed");
TOLVO_ENUM_NAMES(VerifyStatus, "untracked", "pending", "passed", "failed");
TOLVO_ENUM_NAMES(RequestKind, "approval", "question", "review", "evidence");
TOLVO_ENUM_NAMES(RequestState, "pending", "approved", "rejected", "answered");
TOLVO_ENUM_NAMES(AttentionKind, "request_opened", "needs_review", "failed", "process_exited");
TOLVO_ENUM_NAMES(ProposalStatus, "awaiting_selection", "queued", "running", "ready", "failed",
                 "cancelled", "stale");
TOLVO_ENUM_NAMES(VerificationMode, "always_ask", "ask_when_needed");
TOLVO_ENUM_NAMES(CheckMode, "automatic", "recheck", "manual");
TOLVO_ENUM_NAMES(CheckState, "pending", "awaiting_evidence", "queued", "running", "passed",
                 "failed", "skipped");
TOLVO_ENUM_NAMES(AcceptanceOutcome, "verified", "accepted_with_exception", "rejected");
TOLVO_ENUM_NAMES(AgentKind, "codex", "claude", "gemini", "shell", "custom");
TOLVO_ENUM_NAMES(SplitDirection, "vertical", "horizontal");
TOLVO_ENUM_NAMES(PaneLayout, "single", "vertical", "horizontal", "grid");
TOLVO_ENUM_NAMES(ProcessStatus, "running", "exited", "unknown");
TOLVO_ENUM_NAMES(AgentStatus, "unreported", "running", "waiting", "stopped");
TOLVO_ENUM_NAMES(MouseEncoding, "default", "utf8", "sgr");
TOLVO_ENUM_NAMES(AgentEventKind, "working", "stop", "blocked", "request_approval",
                 "request_question", "request_review", "request_evidence");
TOLVO_ENUM_NAMES(Capability, "workspace_hierarchy_v1", "workspace_rename_v1",
                 "adaptive_verification_v1", "claude_hook_bridge_v1", "agent_spawn_budget_v1",
                 "graceful_shutdown_v1", "scrollback_read_v1", "attention_replay_v1");

#undef TOLVO_ENUM_NAMES

// A value's wire name as people read it, each word capitalised and joined:
// "awaiting_evidence" reads "AwaitingEvidence", "codex" reads "Codex".
template <json::NamedEnum E>
std::string display_name(E e) {
  std::string out;
  bool word_start = true;
  // Walks the wire name once, dropping every underscore and capitalising the first letter and each
  // letter after an underscore. "workspace_hierarchy_v1" reads "WorkspaceHierarchyV1", because the
  // digit after "v" is copied as it is.
  for (char c : json::enum_name(e)) {
    if (c == '_') {
      word_start = true;
      continue;
    }
    // Only ASCII a to z are shifted by the 'a'-to-'A' distance. A word that starts with a digit or
    // another character is copied unchanged, and doubled or trailing underscores leave no trace.
    out += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    word_start = false;
  }
  return out;
}

// A value's wire name as a segment of an id, with hyphens between its words:
// "request_opened" reads "request-opened".
template <json::NamedEnum E>
std::string hyphenated_name(E e) {
  // Copies the name and replaces each underscore with a hyphen in place, keeping case:
  // "graceful_shutdown_v1" becomes "graceful-shutdown-v1".
  std::string out(json::enum_name(e));
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

}  // namespace tolvo::proto

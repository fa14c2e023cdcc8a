#pragma once

// The enumerations of the daemon protocol, with their wire names in declaration order.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/enum_names.hpp"

namespace tolvo::proto {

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

}  // namespace tolvo::proto

namespace tolvo::json {

// Every enumeration ends with kCount, so a value added without its name fails to compile
// rather than read past the names.
#define TOLVO_ENUM_NAMES(Type, ...)                                       \
  template <>                                                             \
  struct EnumNames<Type> {                                                \
    static constexpr std::array names = {__VA_ARGS__};                    \
    static_assert(names.size() == static_cast<std::size_t>(Type::kCount), \
                  "one name per value of " #Type);                        \
  }

using namespace std::string_view_literals;

TOLVO_ENUM_NAMES(proto::TaskState, "idle"sv, "working"sv, "blocked"sv, "awaiting_verification"sv,
                 "verifying"sv, "needs_review"sv, "verified"sv, "accepted_with_exception"sv,
                 "failed"sv);
TOLVO_ENUM_NAMES(proto::VerifyStatus, "untracked"sv, "pending"sv, "passed"sv, "failed"sv);
TOLVO_ENUM_NAMES(proto::RequestKind, "approval"sv, "question"sv, "review"sv, "evidence"sv);
TOLVO_ENUM_NAMES(proto::RequestState, "pending"sv, "approved"sv, "rejected"sv, "answered"sv);
TOLVO_ENUM_NAMES(proto::AttentionKind, "request_opened"sv, "needs_review"sv, "failed"sv,
                 "process_exited"sv);
TOLVO_ENUM_NAMES(proto::ProposalStatus, "awaiting_selection"sv, "queued"sv, "running"sv, "ready"sv,
                 "failed"sv, "cancelled"sv, "stale"sv);
TOLVO_ENUM_NAMES(proto::VerificationMode, "always_ask"sv, "ask_when_needed"sv);
TOLVO_ENUM_NAMES(proto::CheckMode, "automatic"sv, "recheck"sv, "manual"sv);
TOLVO_ENUM_NAMES(proto::CheckState, "pending"sv, "awaiting_evidence"sv, "queued"sv, "running"sv,
                 "passed"sv, "failed"sv, "skipped"sv);
TOLVO_ENUM_NAMES(proto::AcceptanceOutcome, "verified"sv, "accepted_with_exception"sv, "rejected"sv);
TOLVO_ENUM_NAMES(proto::AgentKind, "codex"sv, "claude"sv, "gemini"sv, "shell"sv, "custom"sv);
TOLVO_ENUM_NAMES(proto::SplitDirection, "vertical"sv, "horizontal"sv);
TOLVO_ENUM_NAMES(proto::PaneLayout, "single"sv, "vertical"sv, "horizontal"sv, "grid"sv);
TOLVO_ENUM_NAMES(proto::ProcessStatus, "running"sv, "exited"sv, "unknown"sv);
TOLVO_ENUM_NAMES(proto::AgentStatus, "unreported"sv, "running"sv, "waiting"sv, "stopped"sv);
TOLVO_ENUM_NAMES(proto::MouseEncoding, "default"sv, "utf8"sv, "sgr"sv);
TOLVO_ENUM_NAMES(proto::AgentEventKind, "working"sv, "stop"sv, "blocked"sv, "request_approval"sv,
                 "request_question"sv, "request_review"sv, "request_evidence"sv);
TOLVO_ENUM_NAMES(proto::Capability, "workspace_hierarchy_v1"sv, "workspace_rename_v1"sv,
                 "adaptive_verification_v1"sv, "claude_hook_bridge_v1"sv, "agent_spawn_budget_v1"sv,
                 "graceful_shutdown_v1"sv, "scrollback_read_v1"sv, "attention_replay_v1"sv);

#undef TOLVO_ENUM_NAMES

}  // namespace tolvo::json

namespace tolvo::proto {

// A value's wire name as people read it, each word capitalised and joined:
// "awaiting_evidence" reads "AwaitingEvidence", "codex" reads "Codex".
template <json::NamedEnum E>
std::string display_name(E e) {
  std::string out;
  bool word_start = true;
  for (char c : json::enum_name(e)) {
    if (c == '_') {
      word_start = true;
      continue;
    }
    out += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    word_start = false;
  }
  return out;
}

// A value's wire name as a segment of an id, with hyphens between its words:
// "request_opened" reads "request-opened".
template <json::NamedEnum E>
std::string hyphenated_name(E e) {
  std::string out(json::enum_name(e));
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

}  // namespace tolvo::proto

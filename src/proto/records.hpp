/*
 * Plain value structs, each with defaulted equality, so two records compare member by member, with
 * presence of optional members included. A TaskRecord nests a VerifySummary and may hold a
 * VerificationProposal (its VerificationPolicy and VerificationCheck list) and an
 * AcceptanceRecord. An AgentSpawnSpec nests an AgentTaskSpec and a SpawnPlacement. Their JSON
 * forms are the tables in records_json.hpp.
 */
#pragma once

// The supervision records: tasks, requests, attention items, verification proposals,
// acceptance records and agent spawn records.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "proto/enums.hpp"

namespace tolvo::proto {

// Defaults to Untracked with both counts zero, which is also what a TaskRecord holds until its
// verify member is set.
struct VerifySummary {
  VerifyStatus status = VerifyStatus::Untracked;
  std::uint32_t proven = 0;
  std::uint32_t total = 0;
  friend bool operator==(const VerifySummary&, const VerifySummary&) = default;
};

// A default policy is AskWhenNeeded with a zero auto_run_budget_secs.
struct VerificationPolicy {
  VerificationMode mode = VerificationMode::AskWhenNeeded;
  std::uint64_t auto_run_budget_secs = 0;
  friend bool operator==(const VerificationPolicy&, const VerificationPolicy&) = default;
};

// A new check is Automatic, Pending and unselected, with none of its four optional results set;
// duration_ms and last_duration_ms are separate members, so setting one leaves the other
// unchanged.
struct VerificationCheck {
  std::string id;
  std::string description;
  CheckMode mode = CheckMode::Automatic;
  CheckState state = CheckState::Pending;
  bool selected = false;
  std::optional<std::uint64_t> last_duration_ms;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> evidence_sha256;
  std::optional<std::string> error;
  friend bool operator==(const VerificationCheck&, const VerificationCheck&) = default;
};

// A new proposal starts AwaitingSelection, with needs_picker false and no checks; its digest
// strings are required in JSON, while run_id, dax_slug, audit_sha256, total_duration_ms and error
// may be absent.
struct VerificationProposal {
  std::string id;
  std::optional<std::string> run_id;
  std::string task_id;
  std::string request_id;
  std::optional<std::string> dax_slug;
  std::string source_fingerprint;
  std::string check_set_digest;
  std::optional<std::string> audit_sha256;
  std::string digest;
  std::string packet_digest;
  ProposalStatus status = ProposalStatus::AwaitingSelection;
  bool needs_picker = false;
  VerificationPolicy policy;
  std::vector<VerificationCheck> checks;
  std::optional<std::uint64_t> total_duration_ms;
  std::optional<std::string> error;
  friend bool operator==(const VerificationProposal&, const VerificationProposal&) = default;
};

// outcome defaults to Verified and accepted_at_ms to zero; equality compares the three string
// lists element by element and in order.
struct AcceptanceRecord {
  std::string task_id;
  std::string request_id;
  AcceptanceOutcome outcome = AcceptanceOutcome::Verified;
  std::uint64_t accepted_at_ms = 0;
  std::string proposal_digest;
  std::string packet_digest;
  std::string source_fingerprint;
  std::vector<std::string> selected_checks;
  std::vector<std::string> skipped_checks;
  std::vector<std::string> evidence_sha256;
  std::optional<std::string> audit_sha256;
  std::optional<std::uint64_t> total_duration_ms;
  std::optional<std::string> waiver_reason;
  friend bool operator==(const AcceptanceRecord&, const AcceptanceRecord&) = default;
};

// verification and acceptance are independent optionals, so a task can hold either, both or
// neither; completion_claimed starts false.
struct TaskRecord {
  std::string id;
  std::string title;
  TaskState state = TaskState::Idle;
  std::optional<std::string> pane_id;
  std::optional<std::string> branch;
  std::uint64_t elapsed_secs = 0;
  VerifySummary verify;
  std::optional<std::string> dax_slug;
  bool completion_claimed = false;
  std::optional<VerificationProposal> verification;
  std::optional<AcceptanceRecord> acceptance;
  friend bool operator==(const TaskRecord&, const TaskRecord&) = default;
};

// Starts as a Pending Approval request with no response; unlike pane_id, task_id may be unset.
struct RequestRecord {
  std::string id;
  std::string pane_id;
  std::optional<std::string> task_id;
  RequestKind kind = RequestKind::Approval;
  std::string body;
  std::uint64_t created_at_ms = 0;
  RequestState status = RequestState::Pending;
  std::optional<std::string> response;
  friend bool operator==(const RequestRecord&, const RequestRecord&) = default;
};

struct AttentionEvent {
  std::string id;
  std::uint64_t revision = 0;
  AttentionKind kind = AttentionKind::RequestOpened;
  std::string pane_id;
  std::string workspace;
  std::string tab;
  std::string agent;
  std::optional<std::string> task_id;
  std::optional<std::string> request_id;
  friend bool operator==(const AttentionEvent&, const AttentionEvent&) = default;
};

struct AgentTaskSpec {
  std::optional<std::string> id;
  std::string title;
  std::optional<std::string> branch;
  std::optional<std::string> dax_slug;
  friend bool operator==(const AgentTaskSpec&, const AgentTaskSpec&) = default;
};

namespace placement {
// Both members are optional, so an empty NewTab is a complete placement; it is also what a
// default-constructed SpawnPlacement holds, because it is the variant's first alternative.
struct NewTab {
  std::optional<std::string> tab_name;
  std::optional<std::string> workspace_id;
  friend bool operator==(const NewTab&, const NewTab&) = default;
};
// Names the pane to split; direction defaults to Vertical.
struct Split {
  std::string pane_id;
  SplitDirection direction = SplitDirection::Vertical;
  friend bool operator==(const Split&, const Split&) = default;
};
}  // namespace placement
using SpawnPlacement = std::variant<placement::NewTab, placement::Split>;

// env is a std::map, so each variable name appears at most once and entries iterate in sorted key
// order; a default spec has kind Codex and a NewTab placement.
struct AgentSpawnSpec {
  std::string name;
  AgentKind kind = AgentKind::Codex;
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::map<std::string, std::string> env;
  SpawnPlacement placement;
  AgentTaskSpec task;
  friend bool operator==(const AgentSpawnSpec&, const AgentSpawnSpec&) = default;
};

struct SpawnQueueRecord {
  std::string id;
  std::string name;
  AgentKind kind = AgentKind::Codex;
  std::string task_title;
  std::string workspace_id;
  std::uint64_t queued_at_ms = 0;
  friend bool operator==(const SpawnQueueRecord&, const SpawnQueueRecord&) = default;
};

struct SpawnBudgetSnapshot {
  std::uint64_t max_active_agents = 0;
  std::uint64_t max_agents_per_workspace = 0;
  std::uint64_t max_queued_agents = 0;
  std::uint64_t active_agents = 0;
  std::uint64_t queued_agents = 0;
  bool frozen = false;
  friend bool operator==(const SpawnBudgetSnapshot&, const SpawnBudgetSnapshot&) = default;
};

// The failures of a check selection or of a review packet; the text is the whole message.
enum class ReviewSelectionError : std::uint8_t {
  EmptySelection,
  DuplicateCheck,
  UnknownCheck,
  MissingPacketDigest,
  StalePacket,
  WaiverRequired,
};
// check_id appears only in the DuplicateCheck and UnknownCheck messages; the other four errors
// ignore it, so it may be left empty for them.
std::string review_selection_message(ReviewSelectionError error, std::string_view check_id = {});

}  // namespace tolvo::proto

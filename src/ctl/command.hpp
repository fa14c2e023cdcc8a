/*
 * Plain records with defaulted equality, nested in variants: CtlCommand holds leaf records and
 * family variants, and each family variant holds one record per subcommand, with session adding a
 * nested mardo-cutover variant. Runners branch on them with std::visit, as the agent family does.
 * Enumerator order matters outside this file: agent spawn casts CtlAgentKind and CtlSplitDirection
 * to protocol enumerations by number, and wait_state_holds indexes a table from
 * AgentWaitState::Idle.
 */
#pragma once

// What one tolvoctl command line parses into: the socket it names and one CtlCommand, a
// record per command with every value the runners read already resolved (defaults and
// environment fallbacks applied, lists in command-line order with duplicates kept).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tolvo::ctl {

// ---- value words ------------------------------------------------------------------------
// Each enumeration's words, in variant order, are what the command line accepts and lists.

enum class CtlAgentKind : std::uint8_t { Codex, Claude, Gemini, Shell, Custom };
enum class CtlDecision : std::uint8_t { Approve, Reject, Reply, ReviewApprove, ReviewReject };
// Cast by number to proto::SplitDirection when a split placement is built.
enum class CtlSplitDirection : std::uint8_t { Vertical, Horizontal };
enum class CtlEventKind : std::uint8_t {
  Working,
  Stop,
  Blocked,
  RequestApproval,
  RequestQuestion,
  RequestReview,
  RequestEvidence,
};
enum class CtlTaskState : std::uint8_t { Idle, Working, Blocked, Failed };
enum class ProofFormat : std::uint8_t { Json, Markdown };
// Running to Exited are read from a pane's runtime. Idle onward are task states, and their order
// must match the table in wait_state_holds.
enum class AgentWaitState : std::uint8_t {
  Running,
  Waiting,
  Stopped,
  Exited,
  Idle,
  Working,
  Blocked,
  NeedsReview,
  Verified,
  AwaitingVerification,
  Verifying,
  AcceptedWithException,
  Failed,
};

std::vector<std::string> agent_kind_values();
std::vector<std::string> decision_values();
std::vector<std::string> split_direction_values();
std::vector<std::string> event_kind_values();
std::vector<std::string> task_state_values();
std::vector<std::string> proof_format_values();
std::vector<std::string> agent_wait_state_values();

// One "KEY=VALUE" entry of --env or --evidence.
struct EnvEntry {
  std::string key;
  std::string value;
  friend bool operator==(const EnvEntry&, const EnvEntry&) = default;
};

// Splits at the first "=": the key before it (not empty), the value after it (may be empty,
// may hold more "="). The error text otherwise.
std::variant<EnvEntry, std::string> parse_env_entry(std::string_view text);

// ---- leaf commands ----------------------------------------------------------------------

struct Doctor {
  bool json = false;
  friend bool operator==(const Doctor&, const Doctor&) = default;
};
struct Cleanup {
  bool stale = false;
  // Without apply, stale sockets are only listed and no lock file is opened or created.
  bool apply = false;
  // Chooses pretty JSON plus a newline over the text form.
  bool json = false;
  friend bool operator==(const Cleanup&, const Cleanup&) = default;
};
struct Snapshot {
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};
struct Input {
  std::string pane;
  std::string data;
  friend bool operator==(const Input&, const Input&) = default;
};
struct Event {
  std::string pane;
  CtlEventKind kind = CtlEventKind::Working;
  std::string body;
  friend bool operator==(const Event&, const Event&) = default;
};
struct Hook {
  std::string pane;
  CtlEventKind kind = CtlEventKind::Working;
  bool claude = false;
  std::uint64_t timeout = 0;  // seconds
  std::optional<std::string> payload;
  friend bool operator==(const Hook&, const Hook&) = default;
};
struct Request {
  std::string id;
  CtlDecision decision = CtlDecision::Approve;
  std::optional<std::string> body;
  std::optional<std::string> packet_digest;
  std::optional<std::string> waiver;
  std::optional<std::string> reason;
  friend bool operator==(const Request&, const Request&) = default;
};
struct Watch {
  bool once = false;
  bool json = false;
  friend bool operator==(const Watch&, const Watch&) = default;
};

// ---- families ---------------------------------------------------------------------------

struct DaemonStop {
  bool force = false;
  friend bool operator==(const DaemonStop&, const DaemonStop&) = default;
};
using CtlDaemonCommand = std::variant<DaemonStop>;

struct TaskUpsert {
  std::string id;
  std::string title;
  CtlTaskState state = CtlTaskState::Idle;
  std::optional<std::string> pane;
  std::optional<std::string> branch;
  std::optional<std::string> dax_slug;
  friend bool operator==(const TaskUpsert&, const TaskUpsert&) = default;
};
struct TaskPrepare {
  std::string request;
  friend bool operator==(const TaskPrepare&, const TaskPrepare&) = default;
};
struct TaskRun {
  std::string request;
  std::string proposal_digest;
  std::vector<std::string> checks;
  std::vector<EnvEntry> evidence;
  friend bool operator==(const TaskRun&, const TaskRun&) = default;
};
struct TaskCancel {
  std::string id;
  friend bool operator==(const TaskCancel&, const TaskCancel&) = default;
};
struct TaskProof {
  std::string id;
  ProofFormat format = ProofFormat::Json;
  friend bool operator==(const TaskProof&, const TaskProof&) = default;
};
using CtlTaskCommand = std::variant<TaskUpsert, TaskPrepare, TaskRun, TaskCancel, TaskProof>;

struct TabCreate {
  friend bool operator==(const TabCreate&, const TabCreate&) = default;
};
struct TabActivate {
  std::string id;
  friend bool operator==(const TabActivate&, const TabActivate&) = default;
};
struct TabRename {
  std::string id;
  std::string name;
  friend bool operator==(const TabRename&, const TabRename&) = default;
};
struct TabClose {
  std::string id;
  friend bool operator==(const TabClose&, const TabClose&) = default;
};
struct TabFocus {
  std::string pane;
  friend bool operator==(const TabFocus&, const TabFocus&) = default;
};
using CtlTabCommand = std::variant<TabCreate, TabActivate, TabRename, TabClose, TabFocus>;

struct PaneClose {
  std::string id;
  friend bool operator==(const PaneClose&, const PaneClose&) = default;
};
struct PaneRead {
  std::string id;
  std::uint16_t lines = 0;
  friend bool operator==(const PaneRead&, const PaneRead&) = default;
};
using CtlPaneCommand = std::variant<PaneClose, PaneRead>;

struct AttentionList {
  std::uint64_t after = 0;
  std::uint64_t limit = 0;
  bool json = false;
  friend bool operator==(const AttentionList&, const AttentionList&) = default;
};
using CtlAttentionCommand = std::variant<AttentionList>;

struct WorktreeList {
  std::optional<std::filesystem::path> repository;
  friend bool operator==(const WorktreeList&, const WorktreeList&) = default;
};
struct WorktreeRemove {
  std::filesystem::path path;
  std::optional<std::filesystem::path> repository;
  bool allow_dirty = false;
  bool allow_dax_evidence = false;
  friend bool operator==(const WorktreeRemove&, const WorktreeRemove&) = default;
};
using CtlWorktreeCommand = std::variant<WorktreeList, WorktreeRemove>;

// -- agent

struct AgentSpawnArgs {
  // Also the task title when --title is absent.
  std::string name;
  // Cast by number to proto::AgentKind; Custom requires --program.
  CtlAgentKind kind = CtlAgentKind::Codex;
  // When set, replaces the kind's default program; for Custom it must hold more than white space.
  std::optional<std::string> program;
  std::vector<std::string> args;
  // Defaults to the folder tolvoctl runs in and is ignored when --worktree is given.
  std::optional<std::filesystem::path> cwd;
  // Merged into the spawn environment; a TOLVO_LANGUAGE entry here decides the language but is
  // replaced by "ko" or "en".
  std::vector<EnvEntry> env;
  // Used only when split_pane is absent.
  std::optional<std::string> tab_name;
  // When set, the agent splits this pane in `direction` instead of opening a tab.
  std::optional<std::string> split_pane;
  CtlSplitDirection direction = CtlSplitDirection::Vertical;
  std::optional<std::string> task_id;
  std::optional<std::string> title;
  // Replaced by worktree_branch when a worktree is made.
  std::optional<std::string> branch;
  // Required with --brief and checked as a slug only then. It becomes the task's dax slug either
  // way.
  std::optional<std::string> dax_slug;
  // Must be absolute and must not exist; it becomes the agent's working folder.
  std::optional<std::filesystem::path> worktree;
  // Defaults to the current folder and is canonicalised before git runs in it.
  std::optional<std::filesystem::path> repository;
  // Required with --worktree and checked by validate_git_value.
  std::optional<std::string> worktree_branch;
  // Checked like the branch; appended last to git worktree add.
  std::optional<std::string> base;
  // Resolved against the current folder and must name a regular file; it requires dax_slug and at
  // least one require or forbid clause.
  std::optional<std::filesystem::path> brief;
  // Adds --audit to dax plan init.
  bool audit = false;
  // Each clause is passed as its own --require pair, in order.
  std::vector<std::string> require;
  std::vector<std::string> forbid;
  // A bare name is passed unchanged; a name containing "/" is joined to the current folder before
  // dax runs inside the worktree.
  std::filesystem::path dax_bin;
  friend bool operator==(const AgentSpawnArgs&, const AgentSpawnArgs&) = default;
};
struct AgentList {
  friend bool operator==(const AgentList&, const AgentList&) = default;
};
struct AgentBudget {
  friend bool operator==(const AgentBudget&, const AgentBudget&) = default;
};
struct AgentFreeze {
  friend bool operator==(const AgentFreeze&, const AgentFreeze&) = default;
};
struct AgentUnfreeze {
  friend bool operator==(const AgentUnfreeze&, const AgentUnfreeze&) = default;
};
struct AgentGet {
  std::string target;
  friend bool operator==(const AgentGet&, const AgentGet&) = default;
};
struct AgentRead {
  std::string target;
  std::uint16_t lines = 0;
  friend bool operator==(const AgentRead&, const AgentRead&) = default;
};
struct AgentSend {
  std::string target;
  // Used when read_stdin is false; absent then, send fails with "data or --stdin is required".
  std::optional<std::string> data;
  // Reads stdin up to one byte past the line limit instead of using `data`.
  bool read_stdin = false;  // --stdin
  bool enter = false;
  friend bool operator==(const AgentSend&, const AgentSend&) = default;
};
struct AgentFocus {
  std::string target;
  friend bool operator==(const AgentFocus&, const AgentFocus&) = default;
};
struct AgentWait {
  std::string target;
  AgentWaitState state = AgentWaitState::Running;
  // 0 still looks once; values above 3,000,000,000 wait without limit.
  std::uint64_t timeout = 0;  // seconds
  friend bool operator==(const AgentWait&, const AgentWait&) = default;
};
struct AgentStop {
  std::string target;
  friend bool operator==(const AgentStop&, const AgentStop&) = default;
};
using CtlAgentCommand =
    std::variant<AgentSpawnArgs, AgentList, AgentBudget, AgentFreeze, AgentUnfreeze, AgentGet,
                 AgentRead, AgentSend, AgentFocus, AgentWait, AgentStop>;

// -- session

struct SessionList {
  bool json = false;
  friend bool operator==(const SessionList&, const SessionList&) = default;
};
struct SessionInspect {
  std::filesystem::path file;
  bool json = false;
  friend bool operator==(const SessionInspect&, const SessionInspect&) = default;
};
struct SessionMigrateMardo {
  std::filesystem::path input;
  std::filesystem::path output;
  bool apply = false;
  bool json = false;
  friend bool operator==(const SessionMigrateMardo&, const SessionMigrateMardo&) = default;
};
struct SessionInstall {
  std::filesystem::path candidate;
  std::filesystem::path destination;
  std::filesystem::path backup;
  bool replace_with_backup = false;
  bool json = false;
  friend bool operator==(const SessionInstall&, const SessionInstall&) = default;
};
struct SessionCutoverStatus {
  std::filesystem::path mardo_session;
  std::filesystem::path manifest;
  std::filesystem::path acknowledgement;
  bool json = false;
  friend bool operator==(const SessionCutoverStatus&, const SessionCutoverStatus&) = default;
};
struct SessionCutoverAcknowledge {
  std::filesystem::path mardo_session;
  std::filesystem::path manifest;
  std::filesystem::path acknowledgement;
  bool smoke_tested = false;
  bool json = false;
  friend bool operator==(const SessionCutoverAcknowledge&,
                         const SessionCutoverAcknowledge&) = default;
};

// The shared options of every `session mardo-cutover` action.
struct MardoCutoverOptions {
  std::optional<std::filesystem::path> mardo_session;
  std::optional<std::filesystem::path> state_dir;
  bool json = false;
  friend bool operator==(const MardoCutoverOptions&, const MardoCutoverOptions&) = default;
};
struct MardoStatus {
  MardoCutoverOptions options;
  friend bool operator==(const MardoStatus&, const MardoStatus&) = default;
};
struct MardoPrepare {
  MardoCutoverOptions options;
  friend bool operator==(const MardoPrepare&, const MardoPrepare&) = default;
};
struct MardoAcknowledge {
  MardoCutoverOptions options;
  bool smoke_tested = false;
  friend bool operator==(const MardoAcknowledge&, const MardoAcknowledge&) = default;
};
struct MardoSmokeTest {
  MardoCutoverOptions options;
  friend bool operator==(const MardoSmokeTest&, const MardoSmokeTest&) = default;
};
struct MardoInstall {
  MardoCutoverOptions options;
  bool replace_default_session = false;
  friend bool operator==(const MardoInstall&, const MardoInstall&) = default;
};
struct MardoRollback {
  MardoCutoverOptions options;
  bool restore_backup = false;
  friend bool operator==(const MardoRollback&, const MardoRollback&) = default;
};
using MardoCutoverCommand = std::variant<MardoStatus, MardoPrepare, MardoAcknowledge,
                                         MardoSmokeTest, MardoInstall, MardoRollback>;
using CtlSessionCommand =
    std::variant<SessionList, SessionInspect, SessionMigrateMardo, SessionInstall,
                 SessionCutoverStatus, SessionCutoverAcknowledge, MardoCutoverCommand>;

// ---- the whole command ------------------------------------------------------------------

using CtlCommand =
    std::variant<Doctor, Cleanup, CtlDaemonCommand, Snapshot, Input, Event, Hook, Request,
                 CtlTaskCommand, CtlTabCommand, CtlPaneCommand, CtlSessionCommand,
                 CtlAttentionCommand, CtlAgentCommand, Watch, CtlWorktreeCommand>;

struct Args {
  // --socket, else TOLVO_SOCKET; absent: the default socket path applies.
  std::optional<std::filesystem::path> socket;
  CtlCommand command;
  friend bool operator==(const Args&, const Args&) = default;
};

}  // namespace tolvo::ctl

#pragma once

// The client state record: everything the full-screen client knows and shows. One instance,
// owned by the main loop; every change happens on the main thread, between two frames.
//
//   App app = App::make(korean);            // the start-up state, "Connecting to supervisor"
//   app.apply_server_message(std::move(m));  // each message the link delivers
//   if (auto command = app.close_pane_request()) client::send_request(link, *command);
//
// The daemon's snapshot is authoritative for workspaces, tabs, panes, requests and focus; the
// client keeps only the last snapshot and per-pane view state keyed by pane id, pruned when a
// pane disappears.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "proto/client_message.hpp"
#include "proto/enums.hpp"
#include "proto/records.hpp"
#include "proto/server_message.hpp"
#include "proto/session_snapshot.hpp"
#include "proto/terminal_snapshot.hpp"
#include "tui/input.hpp"
#include "ui/config/agent_profile.hpp"
#include "ui/config/i18n.hpp"
#include "ui/config/key_action.hpp"
#include "ui/config/keymap.hpp"
#include "ui/state/agent_status.hpp"
#include "ui/state/done_gate_state.hpp"
#include "ui/state/key_guard.hpp"
#include "ui/state/look.hpp"
#include "ui/state/overlays.hpp"
#include "ui/state/remote_settings_state.hpp"
#include "ui/state/selection_snapshot.hpp"
#include "ui/state/task_queue_filter.hpp"
#include "ui/state/text_viewer.hpp"
#include "ui/state/visit_history.hpp"

namespace tolvo::ui {

// What owns input right now; the main loop lets a paste reach the pane only on kCanvas and
// kCompactPane, and matches repeated keys and clicks by it. Done Gate pages are 0 to 4.
enum class ScreenCode : std::uint8_t {
  kCanvas = 5,
  kPrefixPending = 6,
  kCompactList = 7,
  kCompactPane = 8,
  kInbox = 9,
  kReplyPrompt = 10,
  kTaskQueue = 11,
  kTextViewer = 12,
  kRenameWorkspace = 13,
  kRenameTab = 14,
  kCloseTabConfirm = 15,
  kAgentLauncher = 16,
  kDirectoryPicker = 17,
  kExitedPane = 18,
  kAgentList = 19,
  kCommandPalette = 20,
  kHomePage = 21,
  kRemoteSettings = 23,
};

// A request the last snapshots showed decided, as the client held it while pending.
struct ResolvedRequest {
  proto::RequestRecord request;
  std::uint64_t seen_at_ms = 0;
  friend bool operator==(const ResolvedRequest&, const ResolvedRequest&) = default;
};

// A notice of the focused pane's view put in the status: its scroll into the history, or
// (history false) its return to the live screen.
struct ScrollNotice {
  std::string text;
  bool history = true;
};

// A command this keyboard sent: when (wall clock, milliseconds), and its number on the
// connection. The daemon answers every command once, in the order sent, so the command numbered
// n is answered once n answers have come (App::answered_or_late).
struct SentCommand {
  std::uint64_t at_ms = 0;
  std::uint64_t number = 0;
};

// A pane this client asked the daemon to focus (or to close), and the command that asked.
struct PendingFocus {
  std::string pane_id;
  SentCommand sent;
};

// A pane this client asked the daemon to make (a new tab, a split), and the input typed after
// the key that asked: it belongs to that pane, so it waits, in order, until the daemon shows the
// pane, and goes nowhere when none comes.
struct PaneHold {
  std::set<std::string> known_panes;     // every pane of the session when it was asked for
  std::optional<std::string> workspace;  // the workspace it is made in, when the command names it
  SentCommand sent;
  std::deque<tui::Event> held;
  std::size_t held_bytes = 0;  // the pasted bytes held
  bool overflowed = false;     // more came than the bound: none of it is sent
};

// Agent completion tracking of one session.
struct CompletionMarks {
  std::string session_id;
  // Status class and task state of each agent pane at the previous snapshot.
  std::map<std::string, std::pair<AgentStatusClass, proto::TaskState>> last_status;
  std::map<std::string, CompletionNotice> notices;
  friend bool operator==(const CompletionMarks&, const CompletionMarks&) = default;
};

struct RenamePrompt {
  std::string target;  // the workspace or tab id
  std::string text;    // being edited; starts as the current name
  friend bool operator==(const RenamePrompt&, const RenamePrompt&) = default;
};

struct CloseTabConfirm {
  std::string tab_id;
  std::string tab_name;
  std::uint64_t pane_count = 0;
  friend bool operator==(const CloseTabConfirm&, const CloseTabConfirm&) = default;
};

struct VerificationSettings {
  proto::VerificationMode mode = proto::VerificationMode::AskWhenNeeded;
  std::uint64_t auto_run_budget_seconds = 15;
};

// The last key pressed, for telling a held key's repeats from new presses.
struct HeldKey {
  tui::KeyCode code;
  tui::KeyModifiers modifiers;
  ScreenCode screen = ScreenCode::kCanvas;
};

// Something that changed a moment ago, shown briefly.
struct RecentChange {
  std::string key;
  std::uint64_t at_ms = 0;
};

// The home page: whether it is shown, its selection and search, the review panel beside it,
// and what the user has seen of each pane.
struct HomeState {
  bool open = false;  // the home page is shown instead of the canvas
  bool focus_mode = false;
  std::optional<std::string> selected_card;     // a pane id
  std::optional<std::string> selected_project;  // a workspace id; none: all projects
  std::string search;                           // the home page's search field
  bool search_active = false;                   // typed characters go into the search
  std::uint16_t review_panel_scroll = 0;
  bool review_panel_focus = false;
  VisitHistory visits;
  std::optional<std::filesystem::path> visit_history_path;
};

// The sidebar, the narrow task list beside it, and the zoom of the focused pane.
struct SidebarState {
  bool collapsed = false;
  std::optional<std::string> peek;  // a workspace id drawn at full width for a moment
  std::uint8_t peek_countdown = 0;
  bool zoomed = false;
  std::size_t compact_selection = 0;  // the selected task of the narrow task list
  std::set<std::uint8_t> collapsed_task_groups;
};

// The selection and filter of the inbox and the task queue pages.
struct QueuePages {
  std::size_t inbox_selection = 0;  // clamped to the last entry before use
  // The request this client last answered from the inbox: when it leaves the list, the
  // selection moves on as the user expects, without a notice.
  std::optional<std::string> inbox_answered;
  TaskQueueFilter task_queue_filter;
  std::size_t task_queue_selection = 0;  // a row of task_queue::rows, clamped before use
};

// The rename and close-tab prompts; at most one is open.
struct Prompts {
  std::optional<RenamePrompt> rename_workspace;
  std::optional<RenamePrompt> rename_tab;
  std::optional<CloseTabConfirm> close_tab_confirm;
};

// What the link asks the user to notice.
struct LinkNotices {
  // The lower-case SHA-256 of the daemon executable found beside the client, when known.
  std::optional<std::string> expected_daemon_digest;
  bool bell_pending = false;         // ring once
  std::uint8_t attention_flash = 0;  // lowered by one per pass; flashes on even values
};

// The main loop's own: short-lived labels, the spinner, the held key, quitting and copying.
struct LoopState {
  std::optional<std::string> transient_label;
  std::uint8_t transient_label_countdown = 0;
  std::vector<RecentChange> recent_changes;
  std::uint8_t spinner_phase = 0;
  std::uint8_t spinner_subtick = 0;
  std::uint16_t last_frame_width = 0;
  std::optional<HeldKey> held_key;
  bool quit_requested = false;
  std::optional<std::string> pending_copy_text;
  std::optional<ScreenCode> last_click_screen;
};

// The terminal's size at the last frame and whether the narrow layout shows a pane.
struct LayoutState {
  std::uint16_t terminal_width = 120;
  std::uint16_t terminal_height = 40;
  bool compact_pane_open = false;
};

// What the configuration gave, and what the user chose since.
struct Settings {
  keymap::Keymap keymap;
  i18n::LanguagePreference language = i18n::LanguagePreference::kAuto;
  std::optional<std::filesystem::path> config_path;
  std::vector<AgentProfile> agent_profiles;
  std::size_t last_launcher_profile = 0;  // the launcher proposes it again, clamped
  VerificationSettings verification;
  std::vector<std::string> zoxide_folders;
};

// What this keyboard asked of the daemon (a focus, a close, a pane) is awaited until the daemon
// has answered the command, however busy it is; this long at most, for a daemon that never
// answers.
inline constexpr std::uint64_t kAnswerWaitMs = 30000;
// What the daemon answers on a new connection before any command of ours: the snapshot it
// sends after its greeting, the answers to the link's hello and to its snapshot request.
inline constexpr std::uint64_t kLinesBeforeCommands = 3;
// How many focus moves on their way to the daemon are kept; older ones are forgotten.
inline constexpr std::size_t kFocusMovesHeld = 64;
// How much input waits for a pane asked for: events, pasted bytes.
inline constexpr std::size_t kPaneHoldEvents = 4096;
inline constexpr std::size_t kPaneHoldBytes = 4 * 1024 * 1024;
struct App {
  // ---- The session as the daemon last sent it ----
  proto::SessionSnapshot snapshot;
  std::string focused_pane = "pane-1";
  // The focus moves asked for and not yet seen in a snapshot, oldest first. Snapshots the
  // daemon built before it took them still name an earlier focus; until one shows the oldest
  // (or its pane goes, the connection changes, or its command is answered without it) it stays,
  // and while any stays the focus is the latest asked for, so that keys typed right after a
  // click or a tab or pane move by key reach the pane it shows. Moves typed ahead are matched one
  // by one: a snapshot that shows the second of two moves back and forth does not end the fourth.
  std::deque<PendingFocus> pending_focus;
  // The panes this client asked the daemon to close (by themselves or with their tab), and when:
  // the focus the daemon moves off them is this keyboard's doing.
  std::deque<PendingFocus> closes_asked;
  // A new tab or split asked for and not yet shown, with the input typed after it.
  std::optional<PaneHold> pane_hold;
  // Input whose pane has come: the main loop hands it on, in order, before reading more.
  std::deque<tui::Event> released_input;
  std::vector<proto::Capability> capabilities;
  std::string status;
  // The scroll or live-screen notice put in `status`: the status line shows such a notice only
  // while it is true of the focused pane (ui_state::shown_notice).
  std::optional<ScrollNotice> scroll_notice;
  bool connected = false;
  // The commands sent on the current connection and the daemon's answers taken, counted from
  // its greeting. Events answer nothing; a catch-up snapshot looks like an answer and is counted
  // as one, which can only end a wait early.
  std::uint64_t commands_sent = 0;
  std::uint64_t answers_taken = 0;
  // The connections whose first snapshot has been applied, counted. A new count tells the main
  // loop that the daemon now listening knows none of the pane sizes sent before.
  std::uint64_t connections = 0;
  bool greeted = false;  // a greeting came; its connection's first snapshot has not yet
  // The daemon that greeted last: its instance id, or a token of our own for one that gave
  // none. Requests belong to their daemon, and a new one numbers its own from 1 again: a reply
  // prompt holds the daemon it was opened under and answers nothing under another.
  std::string daemon_instance;
  std::vector<ResolvedRequest> resolved_requests;
  // The offset each pane is scrolled back to, as the user asked for it (non-zero: scrolled
  // back). Only the keys and the wheel move it; the answer to the newest viewport request brings
  // it within the pane's history.
  std::map<std::string, std::uint16_t> scrollback_offsets;
  // Per pane, the viewport requests sent and not answered yet. The daemon answers them in order;
  // all but the answer to the newest are for offsets the user has since left.
  std::map<std::string, std::uint32_t> viewport_requests;
  // The newest live screen of a scrolled-back pane, kept aside.
  std::map<std::string, proto::TerminalSnapshot> held_screens;
  // The panes whose record shows their history, with its offset: that of the viewport answer
  // shown last, which the offset asked for may have moved past while newer answers are on their
  // way. A pane leaves it when its live screen comes back.
  std::map<std::string, std::uint16_t> shown_offsets;
  // Panes put back on their live screen by input; a viewport reply still on its way for one of
  // them is ignored. Scrolling a pane back takes it out again.
  std::set<std::string> history_views;
  // The pane whose read_pane_text for the selection is outstanding.
  std::optional<std::string> text_request_pane;
  std::optional<CompletionMarks> completion_marks;
  // A review request whose Done Gate waits for the task's verification proposal.
  std::optional<std::string> done_gate_request;
  // The screen-text poll record, by pane id, and when the last poll was sent.
  std::map<std::string, TextPoll> text_polls;
  std::optional<std::uint64_t> last_text_poll_ms;

  // ---- Overlays and pages ----
  std::optional<TextViewer> text_viewer;
  std::optional<AgentListSelection> agent_list;  // none: closed
  std::optional<RemoteSettingsState> remote_settings;
  std::optional<CommandPaletteState> command_palette;
  std::optional<LauncherState> agent_launcher;
  std::optional<DoneGateState> done_gate;
  std::optional<ReplyPrompt> reply_prompt;
  std::optional<SelectionSnapshot> selection;
  bool prefix_pending = false;
  ViewMode view_mode = ViewMode::kCanvas;
  ViewMode previous_view_mode = ViewMode::kCanvas;
  Prompts prompts;
  HomeState home;
  QueuePages pages;
  SidebarState sidebar;

  // ---- Layout, look and settings ----
  LayoutState layout;
  Look look;
  Settings settings;

  LinkNotices notices;
  LoopState loop;
  // Holds back the keys typed on after a view changed by itself.
  KeyGuard key_guard;

  // The wall clock (milliseconds since the Unix epoch) that agent states, ages and notices are
  // read at; tests put a fixed time here.
  std::function<std::uint64_t()> wall_clock;
  std::uint64_t now_ms() const;

  // The start-up state in the language `korean` gives: the empty "disconnected" snapshot,
  // "pane-1" focused, the status "supervisor 연결 중" in that language, the tokyo-night palette
  // and the key map of the built-in configuration.
  static App make(bool korean);

  bool has_capability(proto::Capability capability) const;

  // ---- Server messages and snapshots ----

  // Applies one daemon message: folds its snapshot, opens or closes overlays, and sets the
  // status in the record's language; then checks where the next key goes (key_target::check).
  // Never fails.
  void apply_server_message(proto::ServerMessage message);
  // Folds a snapshot into the record, then checks where the next key goes. `event` is true only
  // for a snapshot_changed event, whose revision the caller has already found newer.
  void apply_snapshot(proto::SessionSnapshot next, bool event);
  // The folding alone: a message that carries a snapshot is checked once, after all it does.
  void fold_snapshot(proto::SessionSnapshot next, bool event);

  // Notes a command on its way to the daemon and numbers it: a focus it asks for (a pane, or
  // the pane a tab shows) is held against snapshots built before the daemon took it. (One the
  // link then refuses leaves the count one ahead only until the next connection's greeting.)
  void note_command_sent(const proto::Command& command);
  // Whether the daemon has answered `sent`, or kAnswerWaitMs have passed (or the clock went
  // back) without its answer.
  bool answered_or_late(const SentCommand& sent) const;

  // While a pane asked for has not come, a key or a paste waits for it: true when `event` was
  // taken (kept in order, or dropped past the bound, or dropped with the rest of a burst whose
  // pane did not come).
  bool hold_for_new_pane(const tui::Event& event);
  // The pane asked for will not come (`reason`: the daemon's refusal, a lost connection, a
  // click elsewhere): the input held for it is dropped, and the status says so. Unless the user
  // led elsewhere (`burst_goes` false: a click), the rest of the burst is dropped too.
  void drop_pane_hold(std::string_view reason, bool burst_goes = true);
  // Drops the hold once its command is answered without the pane, or is late.
  void expire_pane_hold();

  // ---- Actions (each changes only the record and returns the command to send, if any) ----

  std::optional<proto::Command> close_pane_request();
  void begin_rename_workspace();
  void begin_rename_tab();
  void begin_close_tab();
  void open_agent_list();
  ScreenCode active_screen() const;
};

// ---- Shared by the actions, the palette, the help page and workspace cycling ----

// The help page's key list: one line per (action, description) whose action is bound, the
// label padded to 18 columns, one space and the description; then the closing line, once.
class HelpBindingLines {
 public:
  HelpBindingLines(const keymap::Keymap& keymap,
                   std::vector<std::pair<KeyAction, std::string>> table,
                   std::optional<std::string> closing = std::nullopt)
      : keymap_(&keymap), table_(std::move(table)), closing_(std::move(closing)) {}
  // help_binding_lines_next: the next line, or none at the end.
  std::optional<std::string> next();

 private:
  const keymap::Keymap* keymap_;
  std::vector<std::pair<KeyAction, std::string>> table_;
  std::optional<std::string> closing_;
  std::size_t index_ = 0;
};

// For each workspace with a pane to show, in order: (workspace id, pane id) of its active tab's
// focused pane (falling back to the first tab and the first pane).
class WorkspaceFocusPairs {
 public:
  explicit WorkspaceFocusPairs(const proto::SessionSnapshot& snapshot)
      : workspaces_(&snapshot.session.workspaces) {}
  // workspace_focus_pairs_next: the next pair, or none at the end.
  std::optional<std::pair<std::string, std::string>> next();

 private:
  const std::vector<proto::Workspace>* workspaces_;
  std::size_t index_ = 0;
};

// One row of the command palette.
struct PaletteEntry {
  std::string label;
  std::string description;  // the search text matched besides the label
  std::string hint{};       // the key, "✓" on the configured language, a pane's place
  PaletteTarget target = KeyAction::kOverview;
  std::string detail{};  // drawn after the label
};

// Whether every white-space-separated word of the (already lower-cased) query occurs in the
// entry's label and search text joined by a space, lower-cased. An empty query matches.
bool palette_entry_matches(std::string_view query_lower, const PaletteEntry& entry);

// The completion marks after one snapshot of `session_id`, given each agent pane's
// (inferred, class, state) at `now_ms`: a verified (6) or reported-complete (7) pane gets an
// unseen notice when it has just become so, other classes lose theirs.
void update_completion_marks(
    std::optional<CompletionMarks>& marks, const std::string& session_id,
    const std::map<std::string, std::tuple<bool, AgentStatusClass, proto::TaskState>>& statuses,
    std::uint64_t now_ms);

// The proof bundle as indented JSON, members in record order, absent values as null.
std::string proof_text(const proto::ProofBundle& bundle);

}  // namespace tolvo::ui
